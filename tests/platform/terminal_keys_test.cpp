// Terminal key bytes to the bytes the read-key operation hands out.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.h"

namespace {

using namespace std::string_literals;

// Feeds the bytes one by one; a pause after them (no further byte in time)
// when paused.
std::string decode(const std::string& bytes, bool paused = true) {
    // One decoder serves the whole string, since a sequence such as Esc [ A is spread over several
    // calls and its unfinished part has to survive between them.
    KeyDecoder decoder {};
    std::string keys;
    for (char c : bytes) decode_key_byte(decoder, static_cast<std::uint8_t>(c), keys);
    // Bytes still held as a possible sequence reach keys only through this call; with paused false
    // they stay in the decoder and are missing from the result.
    if (paused) decode_key_pause(decoder, keys);
    return keys;
}

// The s suffix keeps the leading zero byte; a plain "\0" literal would convert to an empty string.
// For example, extended(72) is the two bytes 0 and 72.
std::string extended(int scan_code) { return "\0"s + static_cast<char>(scan_code); }

// A plain literal in either string field ends at its first zero byte, so a row containing one
// needs the s suffix or extended().
struct KeyCase {
    const char* name;
    std::string bytes;
    std::string keys;
};

// The modifier parameter picks the code: Up gives 72 plain or with 2 (shift), but 141 with 5
// (ctrl). In the SS3 form the modifier is the only parameter, as in Esc O 5 C.
TEST(TerminalKeys, CursorAndEditingKeysInBothFormsBecomePcScanCodes) {
    // Up 72, Down 80, Right 77, Left 75, Home 71, End 79, Page Up 73, Page Down 81.
    const KeyCase cases[] = {
        {"up csi", "\x1b[A", extended(72)},        {"up ss3", "\x1bOA", extended(72)},
        {"down csi", "\x1b[B", extended(80)},      {"down ss3", "\x1bOB", extended(80)},
        {"right csi", "\x1b[C", extended(77)},     {"right ss3", "\x1bOC", extended(77)},
        {"left csi", "\x1b[D", extended(75)},      {"left ss3", "\x1bOD", extended(75)},
        {"home csi", "\x1b[H", extended(71)},      {"home ss3", "\x1bOH", extended(71)},
        {"home vt220", "\x1b[1~", extended(71)},   {"home rxvt", "\x1b[7~", extended(71)},
        {"end csi", "\x1b[F", extended(79)},       {"end ss3", "\x1bOF", extended(79)},
        {"end vt220", "\x1b[4~", extended(79)},    {"end rxvt", "\x1b[8~", extended(79)},
        {"page up", "\x1b[5~", extended(73)},      {"page down", "\x1b[6~", extended(81)},
        {"shift up", "\x1b[1;2A", extended(72)},   {"ctrl up", "\x1b[1;5A", extended(141)},
        {"alt left", "\x1b[1;3D", extended(155)},  {"ctrl page up", "\x1b[5;5~", extended(132)},
        {"ctrl right ss3", "\x1bO5C", extended(116)},
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.bytes), row.keys);
    }
}

// A dropped sequence must be consumed up to its final byte and no further: in Esc [ O q the O ends
// it, so q is still a key. The Linux console's second [ must not count as such an end, or the A
// after it would come out as a letter.
TEST(TerminalKeys, OtherKeySequencesGiveTheirPcCodesAndUnknownOnesAreDropped) {
    const KeyCase cases[] = {
        {"insert", "\x1b[2~", extended(82)},
        {"delete", "\x1b[3~", extended(83)},
        {"f1 ss3", "\x1bOP", extended(59)},
        {"f4 ss3", "\x1bOS", extended(62)},
        {"f1 linux console", "\x1b[[A", extended(59)},
        {"f5 linux console", "\x1b[[E", extended(63)},
        {"f5", "\x1b[15~", extended(63)},
        {"f6", "\x1b[17~", extended(64)},
        {"f10", "\x1b[21~", extended(68)},
        {"f11", "\x1b[23~", extended(133)},
        {"f12", "\x1b[24~", extended(134)},
        {"shift f1", "\x1b[1;2P", extended(84)},
        {"shift tab", "\x1b[Z", extended(15)},
        {"focus report", "\x1b[I", ""},
        {"device attributes reply", "\x1b[?1;2c", ""},
        {"paste start", "\x1b[200~", ""},
        {"unknown then a key", "\x1b[Oq", "q"},
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.bytes), row.keys);
    }
}

// Whatever cannot become a sequence comes out unchanged and in order. With Esc Esc [ A, the first
// Esc is released as a key while the second still begins Up, giving Esc, 0, 72.
TEST(TerminalKeys, EscapeAloneIsEscOnlyAfterAPause) {
    EXPECT_EQ(decode("\x1b", false), "") << "an Esc may still start a sequence";
    const KeyCase cases[] = {
        {"lone esc", "\x1b", "\x1b"},
        {"esc then a letter", "\x1bq", "\x1bq"},
        {"two escs", "\x1b\x1b", "\x1b\x1b"},
        {"esc before a sequence", "\x1b\x1b[A", "\x1b" + extended(72)},
        {"cut short by the pause", "\x1b[1", "\x1b[1"},
        {"esc o alone", "\x1bO", "\x1bO"},
        {"broken by a control byte", "\x1b[1\r", "\x1b[1\r"},
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.bytes), row.keys);
    }
}

TEST(TerminalKeys, PlainBytesPassAsTyped) {
    const KeyCase cases[] = {
        {"letters and signs", "fFqQ+-cst", "fFqQ+-cst"},
        {"controls", "\x13\x03\r\x7f", "\x13\x03\r\x7f"},
        {"utf-8", "\xc3\xa9", "\xc3\xa9"},
        // A bare 0 would swallow the next key as its scan code.
        {"ctrl+2 sends nul", "\0q"s, extended(3) + "q"},
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.bytes), row.keys);
    }
}

// Were the digits merely skipped, the final A would turn this into Up; instead all 43 bytes must
// come back, including those held before the limit was reached.
TEST(TerminalKeys, AnOverlongSequenceIsPassedAsTypedWithoutOverrun) {
    std::string bytes = "\x1b[" + std::string(40, '1') + "A";
    EXPECT_EQ(decode(bytes), bytes);
}

// Only the exact texts 0n and 3n count as answers. A report such as 00n is swallowed without
// counting, although its number is also zero, and an answer cut off by a pause comes out as typed
// bytes.
TEST(TerminalKeys, StatusAnswersAreCountedAndNeverTyped) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string keys;
        int answers;
    };
    const Row rows[] = {
        {"in good order", "\x1b[0n", "", 1},
        {"out of order", "\x1b[3n", "", 1},
        {"among keys", "f\x1b[0n\x1b[Aq\x1b[0n", "f" + extended(72) + "q", 2},
        {"other reports", "\x1b[5n\x1b[00n\x1b[?0n", "", 0},
        {"cut short by the pause", "\x1b[0", "\x1b[0", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The loop of decode() is repeated here because the test needs the decoder's count
        // afterwards. A fresh decoder for each row starts that count at zero.
        KeyDecoder decoder {};
        std::string keys;
        for (char c : row.bytes) decode_key_byte(decoder, static_cast<std::uint8_t>(c), keys);
        decode_key_pause(decoder, keys);
        EXPECT_EQ(keys, row.keys);
        EXPECT_EQ(decoder.status_answers, row.answers);
    }
}

// State left over from one sequence would spoil the next key, so CSI, SS3 and plain bytes
// alternate here without pauses between them. The 12 input bytes become 9: f, 0 72, 0 80, +, 0 81,
// q.
TEST(TerminalKeys, KeysArriveInOrderAcrossAMixedStream) {
    std::string bytes = "f\x1b[A\x1bOB+\x1b[6~q";
    EXPECT_EQ(decode(bytes), "f" + extended(72) + extended(80) + "+" + extended(81) + "q");
}

}  // namespace
