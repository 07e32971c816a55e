// What the terminal back-end takes a terminal to understand: compiled
// terminfo entries as the system has them, the locale, TERM and COLORTERM,
// and the greys of 8 and 16 colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/terminal.h"
#include "support/run_program.h"

namespace {

// Looks names up in the terminfo entries installed on the machine. A colour count of -1 stands
// both for an entry that gives none (dumb, vt100) and for no entry at all, so found is what tells
// the two apart. Names that start with a dot or hold a slash must come back as not found.
TEST(TerminalKind, ReadsTheSystemsCompiledEntries) {
    struct Row {
        const char* name;
        bool found;
        int colours;
        bool cursor_addressing, alternate_screen;
    };
    // Debian's ncurses-base has these (an essential package).
    const Row rows[] = {
        {"xterm-256color", true, 256, true, true},
        {"xterm", true, 8, true, true},
        {"linux", true, 8, true, false},
        {"dumb", true, -1, false, false},
        {"vt100", true, -1, true, false},
        {"kelver-nonesuch", false, -1, false, false},
        {"../l/linux", false, -1, false, false},
        {".hidden", false, -1, false, false},
    };
    // Both variables can point the lookup at other directories, so a value set in the developer's
    // shell could change what these rows find.
    unsetenv("TERMINFO");
    unsetenv("TERMINFO_DIRS");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TerminfoEntry entry = find_terminfo(row.name);
        EXPECT_EQ(entry.found, row.found);
        EXPECT_EQ(entry.colours, row.colours);
        EXPECT_EQ(entry.cursor_addressing, row.cursor_addressing);
        EXPECT_EQ(entry.alternate_screen, row.alternate_screen);
    }
}

// The binary cases pass their lengths explicitly: built from a plain literal, the last one would
// stop at its first zero byte and hold 3 bytes instead of 12.
TEST(TerminalKind, RefusesWhatIsNoEntry) {
    TerminfoEntry entry {};
    // Nothing; zeros; a negative count; counts that reach past the end.
    const std::string cases[] = {std::string(), std::string(12, '\0'),
                                 std::string("\x1a\x01\xff\xff", 4) + std::string(8, '\0'),
                                 std::string("\x1a\x01\x10\x00\x00\x00\x20\x00\x00\x00\x00\x00", 12)};
    for (const std::string& bytes : cases) {
        EXPECT_FALSE(parse_terminfo(bytes, entry));
        EXPECT_FALSE(entry.found);
    }
}

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides alone: LC_ALL=C gives
// false although LANG names UTF-8, while empty strings are passed over. Both spellings, UTF-8 and
// utf8, count.
TEST(TerminalKind, TheLocaleSaysWhetherHalfBlocksCanBeWritten) {
    struct Row {
        const char *lc_all, *lc_ctype, *lang;
        bool utf8;
    };
    const Row rows[] = {
        {nullptr, nullptr, "C.UTF-8", true},     {nullptr, nullptr, "en_GB.utf8", true},
        {"C", nullptr, "en_GB.UTF-8", false},    {"", "", "de_DE.UTF-8", true},
        {nullptr, "POSIX", "en_US.UTF-8", false}, {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "en_GB.ISO-8859-1", false},
    };
    for (const Row& row : rows) {
        // A null pointer must not reach std::string, so unset variables are shown as a dash.
        SCOPED_TRACE(std::string(row.lc_all ? row.lc_all : "-") + " " + (row.lc_ctype ? row.lc_ctype : "-") + " " +
                     (row.lang ? row.lang : "-"));
        EXPECT_EQ(utf8_locale(row.lc_all, row.lc_ctype, row.lang), row.utf8);
    }
}

// An announced true colour outranks the entry's own count (the 24bit row has an entry of 8), but
// does not rescue a terminal without cursor addressing. A missing or empty TERM is refused even
// when a good entry is passed along.
TEST(TerminalKind, ChoosesTheColoursAndRefusesWhatCannotShowThePicture) {
    const TerminfoEntry palette {true, 256, true, true}, sixteen {true, 16, true, true}, eight {true, 8, true, false},
        direct {true, 1 << 24, true, true}, no_cursor {true, -1, false, false}, grey {true, -1, true, true},
        missing {false, -1, false, false};
    struct Row {
        const char* name;
        const char* term;
        const char* colour_term;
        TerminfoEntry entry;
        bool usable;
        // Compared only in usable rows; in refused rows the value is a filler.
        CellColours colours;
        std::string why;
    };
    const Row rows[] = {
        {"256 colours", "xterm-256color", "", palette, true, colours_256, ""},
        {"announced true colour", "xterm-256color", "truecolor", palette, true, colours_true, ""},
        {"announced 24 bit", "screen", "24bit", eight, true, colours_true, ""},
        {"a direct entry", "xterm-direct", nullptr, direct, true, colours_true, ""},
        {"16 colours", "kelver-16color", "", sixteen, true, colours_16, ""},
        {"8 colours", "linux", nullptr, eight, true, colours_8, ""},
        {"dumb", "dumb", "truecolor", no_cursor, false, colours_8, "TERM=dumb cannot show the picture"},
        {"no colour", "vt100", nullptr, grey, false, colours_8, "TERM=vt100 shows no colours"},
        {"unknown", "kelver-nonesuch", nullptr, missing, false, colours_8,
         "TERM=kelver-nonesuch is an unknown terminal (no terminfo entry)"},
        {"unset", nullptr, nullptr, missing, false, colours_8, "TERM is not set, so the terminal is unknown"},
        {"empty", "", nullptr, palette, false, colours_8, "TERM is not set, so the terminal is unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (bool utf8 : {true, false}) {
            // Both flags start as the opposite of what is expected, so a field that
            // choose_terminal_kind leaves unwritten fails the checks below.
            TerminalKind kind {{colours_8, !utf8}, !row.entry.alternate_screen};
            char why[256] = "";
            ASSERT_EQ(choose_terminal_kind(row.term, row.colour_term, utf8, row.entry, kind, why, sizeof why),
                      row.usable);
            // Usable rows expect an empty reason, so the buffer must stay untouched or be emptied
            // on success.
            EXPECT_EQ(why, row.why);
            if (!row.usable) continue;
            EXPECT_EQ(kind.style.colours, row.colours);
            EXPECT_EQ(kind.style.half_blocks, utf8);
            EXPECT_EQ(kind.alternate_screen, row.entry.alternate_screen);
        }
    }
}

TEST(TerminalKind, DitheredGreysKeepTheLuminanceOverAPattern) {
    // Over the 4x4 pattern the greys average to the luminance asked for
    // (within a step of 255/16 of the span between two greys), and run
    // from all black to all white.
    struct Row {
        CellColours colours;
        // Brightness of each grey from dark to light; only the first count values are used.
        int levels[4];
        int count;
    };
    const Row rows[] = {{colours_8, {0, 255}, 2}, {colours_16, {0, 85, 170, 255}, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        for (int luminance = 0; luminance <= 255; luminance += 5) {
            int sum = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const std::uint32_t grey = dithered_grey(luminance, x, y, row.colours);
                    // Colour numbers do not rise with brightness: among 16 colours, 8 is the dark
                    // grey (85) and 7 the lighter one (170). With 8 colours, 7 is the brightest
                    // and stands for 255.
                    const int index = grey == 0 ? 0 : grey == 8 ? 1 : grey == 7 ? (row.count == 2 ? 1 : 2) : 3;
                    // Any unexpected number has fallen through to index 3 above, so this must stop
                    // the test before the level is added.
                    ASSERT_TRUE(grey == 0 || grey == 7 || (row.count == 4 && (grey == 8 || grey == 15))) << grey;
                    sum += row.levels[index];
                }
            const int span = 255 / (row.count - 1);
            // With 16 colours the span is 85 and the tolerance about 6.3. For luminance 100, three
            // cells of 170 and thirteen of 85 sum to 1615, a mean of 100.9.
            EXPECT_NEAR(sum / 16.0, luminance, span / 16.0 + 1) << luminance;
        }
        // The ends are checked exactly because the tolerance is too wide for them: with 8 colours,
        // one white cell in a black pattern averages 15.9, within the 16.9 allowed.
        EXPECT_EQ(dithered_grey(0, 3, 3, row.colours), 0u);
        EXPECT_EQ(dithered_grey(255, 0, 0, row.colours), row.count == 4 ? 15u : 7u);
    }
}

}  // namespace
