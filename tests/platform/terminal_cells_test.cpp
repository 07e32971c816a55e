// The terminal picture: fitting, averaging into half-block cells, and the
// output that redraws only what changed, read back through a small terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/terminal.h"
#include "platform/terminal_emulator.h"

namespace {

struct Picture {
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(screen_bytes, 0);
    std::uint8_t dac[dac_entries * 3] = {};
};

// Entry e is the grey 63 * e / 255 in all three components, like a ramp.
Picture grey_ramp_picture() {
    Picture p;
    for (int e = 0; e < dac_entries; ++e)
        for (int c = 0; c < 3; ++c) p.dac[e * 3 + c] = static_cast<std::uint8_t>(e * 63 / 255);
    return p;
}

void fill(Picture& p, int x0, int y0, int x1, int y1, std::uint8_t colour) {
    for (int y = y0; y < y1; ++y) std::memset(&p.screen[y * screen_width + x0], colour, x1 - x0);
}

// A shaded disc on black, like a lit solid in the viewport.
Picture disc_picture() {
    Picture p = grey_ramp_picture();
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x) {
            int dx = x - 160, dy = y - 100;
            if (dx * dx + dy * dy < 90 * 90) p.screen[y * screen_width + x] = static_cast<std::uint8_t>(60 + (x + y) / 3);
        }
    return p;
}

TEST(TerminalCells, PictureIsTheLargestCentred4By3Fit) {
    struct Row {
        const char* name;
        int columns, rows;
        CellLayout expected;
    };
    // A picture of r rows is 2r square halves tall, so 8r/3 columns wide.
    const Row cases[] = {
        {"80x24: rows limit", 80, 24, {80, 24, 8, 0, 64, 24}},
        {"200x60: rows limit", 200, 60, {200, 60, 20, 0, 160, 60}},
        {"80x50: columns limit", 80, 50, {80, 50, 0, 10, 80, 30}},
        {"larger than the screen", 320, 100, {320, 100, 26, 0, 267, 100}},
        {"one cell", 1, 1, {1, 1, 0, 0, 1, 1}},
        {"no cells", 0, 24, {0, 24, 0, 0, 0, 0}},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        CellLayout got = fit_picture(row.columns, row.rows);
        EXPECT_EQ(got.terminal_columns, row.expected.terminal_columns);
        EXPECT_EQ(got.terminal_rows, row.expected.terminal_rows);
        EXPECT_EQ(got.left, row.expected.left);
        EXPECT_EQ(got.top, row.expected.top);
        EXPECT_EQ(got.columns, row.expected.columns);
        EXPECT_EQ(got.rows, row.expected.rows);
    }
}

TEST(TerminalCells, NearestPaletteGreyComesFromTheRampOrTheCube) {
    struct Row {
        int luminance;
        std::uint32_t index;
    };
    // Ramp 232 + i is 8 + 10 i; the cube's greys are 16 (0), 59 (95), ..., 231 (255).
    const Row cases[] = {{0, 16}, {3, 16}, {8, 232}, {102, 241}, {95, 59}, {238, 255}, {250, 231}, {255, 231}};
    for (const Row& row : cases) {
        SCOPED_TRACE(row.luminance);
        EXPECT_EQ(nearest_palette_grey(row.luminance), row.index);
    }
}

TEST(TerminalCells, EachHalfAveragesThePixelsItCoversThroughTheDac) {
    // At 80x24 the picture is 64x24: a cell is 5 pixels wide, and the first
    // two halves cover rows 0..3 and 4..7 (200 rows over 48 halves).
    Picture p;
    p.dac[1 * 3 + 0] = p.dac[1 * 3 + 1] = p.dac[1 * 3 + 2] = 63;  // white
    p.dac[2 * 3 + 0] = 63;                                          // red
    fill(p, 0, 0, 5, 4, 1);   // cell (0,0) upper half: white
    fill(p, 5, 0, 7, 8, 1);   // cell (0,1): 2 of 5 columns white, both halves
    fill(p, 10, 4, 15, 8, 2); // cell (0,2) lower half: red
    CellLayout layout = fit_picture(80, 24);
    std::vector<std::uint32_t> cells;
    screen_to_cells(p.screen.data(), p.dac, layout, true_colour_cells, cells);
    ASSERT_EQ(cells.size(), 64u * 24u * 2u);
    EXPECT_EQ(cells[0], 0xFFFFFFu);
    EXPECT_EQ(cells[1], 0x000000u);
    EXPECT_EQ(cells[2], 0x666666u) << "2/5 of 255 is 102";
    EXPECT_EQ(cells[3], 0x666666u);
    EXPECT_EQ(cells[4], 0x000000u);
    EXPECT_EQ(cells[5], 0xFF0000u);

    screen_to_cells(p.screen.data(), p.dac, layout, palette_cells, cells);
    EXPECT_EQ(cells[0], 231u);
    EXPECT_EQ(cells[1], 16u);
    EXPECT_EQ(cells[2], 241u) << "102 is nearest the ramp's 98";
    EXPECT_EQ(cells[5], 239u) << "red's luminance 76 is nearest the ramp's 78";
}

TEST(TerminalCells, APictureLargerThanTheScreenTakesWholePixels) {
    // Alternating black and white columns: no cell may mix them.
    Picture p;
    p.dac[3] = p.dac[4] = p.dac[5] = 63;
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x) p.screen[y * screen_width + x] = static_cast<std::uint8_t>(x & 1);
    std::vector<std::uint32_t> cells;
    screen_to_cells(p.screen.data(), p.dac, fit_picture(400, 150), true_colour_cells, cells);
    for (std::uint32_t c : cells) ASSERT_TRUE(c == 0u || c == 0xFFFFFFu) << std::hex << c;
}

// Draws cells onto a terminal from state, as one frame's output would.
std::string frame_output(CellScreen& state, const Picture& p) {
    std::vector<std::uint32_t> cells;
    screen_to_cells(p.screen.data(), p.dac, state.layout, state.style, cells);
    std::string out;
    write_cell_changes(state, cells, out);
    return out;
}

TEST(TerminalCells, ChangedCellsRedrawToTheNewPicture) {
    struct Row {
        const char* name;
        int columns, rows;
        CellStyle style;
    };
    const Row cases[] = {
        {"80x24 grey", 80, 24, palette_cells},
        {"200x60 true colour", 200, 60, true_colour_cells},
        {"80x24 16 colours", 80, 24, {colours_16, true}},
        {"80x24 8 colours", 80, 24, {colours_8, true}},
        {"80x24 plain cells", 80, 24, {colours_256, false}},
    };
    Picture first = disc_picture();
    Picture second = first;
    fill(second, 100, 40, 180, 120, 200);
    second.dac[200 * 3] = 63;  // a palette change shows everywhere the entry is used
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        CellScreen state {};
        CellLayout layout = fit_picture(row.columns, row.rows);
        reset_cell_screen(state, layout, row.style);
        EmulatedTerminal t = make_emulated_terminal(row.columns, row.rows);
        ASSERT_TRUE(emulate(t, frame_output(state, first)));
        EXPECT_EQ(t.glyphs, layout.columns * layout.rows) << "a fresh screen draws every cell";
        std::vector<std::uint32_t> expected;
        screen_to_cells(first.screen.data(), first.dac, layout, row.style, expected);
        EXPECT_EQ(emulated_picture(t, layout), expected);

        ASSERT_TRUE(emulate(t, frame_output(state, second)));
        screen_to_cells(second.screen.data(), second.dac, layout, row.style, expected);
        EXPECT_EQ(emulated_picture(t, layout), expected);
        EXPECT_EQ(frame_output(state, second), "") << "nothing changed, nothing written";
    }
}

TEST(TerminalCells, ColourCodesOnlyWhereThePenChanges) {
    // Every cell white over black: one colour code in all, one move per row,
    // one half block per cell.
    Picture p;
    p.dac[3] = p.dac[4] = p.dac[5] = 63;
    // Half h of 48 starts at row 200 h / 48, rounded down: the even ones white.
    for (int h = 0; h < 48; h += 2) fill(p, 0, h * screen_height / 48, screen_width, (h + 1) * screen_height / 48, 1);
    CellScreen state {};
    reset_cell_screen(state, fit_picture(80, 24), true_colour_cells);
    std::string out = frame_output(state, p);
    std::string row_text;
    for (int i = 0; i < 64; ++i) row_text += "\xE2\x96\x80";
    std::string expected = "\x1b[1;9H\x1b[38;2;255;255;255;48;2;0;0;0m" + row_text;
    for (int r = 2; r <= 24; ++r) expected += "\x1b[" + std::to_string(r) + ";9H" + row_text;
    EXPECT_EQ(out, expected);
}

TEST(TerminalCells, OutputStaysSmallWhenLittleChanges) {
    Picture first = disc_picture();
    Picture second = first;
    fill(second, 150, 90, 160, 100, 255);  // a 10x10 pixel patch
    CellScreen state {};
    reset_cell_screen(state, fit_picture(80, 24), true_colour_cells);
    std::size_t full = frame_output(state, first).size();
    std::string small = frame_output(state, second);
    // The patch spans at most 3 columns and 4 rows of cells; each costs at
    // most a move (8 bytes), one colour code for both halves (39) and a glyph (3).
    EXPECT_LE(small.size(), 12u * (8u + 39u + 3u));
    EXPECT_GT(small.size(), 0u);
    EXPECT_LT(small.size() * 20, full) << "full frame " << full << " bytes, small change " << small.size();
    EmulatedTerminal t = make_emulated_terminal(80, 24);
    emulate(t, small);
    EXPECT_LE(t.glyphs, 12);
}

}  // namespace
