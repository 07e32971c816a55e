// The PC keyboard's codes, as read_key hands keys to the core: a key with a
// character gives its code; a key without one gives key_extended (0) and
// then its scan code on the next call. The driver's key handling reads these
// and the back-ends that make them (window_keys.cpp, terminal_keys.cpp)
// write them, so both sides spell them from here; the page's script
// (web/page.js) lists the same numbers.
#pragma once

#include <cstdint>

constexpr std::uint8_t key_extended = 0;  // the scan code follows

// Character codes of keys that type none in text input.
constexpr std::uint8_t key_backspace = 8;
constexpr std::uint8_t key_tab = 9;
constexpr std::uint8_t key_enter = 13;
constexpr std::uint8_t key_escape = 27;
// Ctrl with a letter types the letter's place in the alphabet (Ctrl+A 1).
constexpr std::uint8_t key_ctrl_a = 1;
constexpr std::uint8_t key_ctrl_s = 19;

// Scan codes of the cursor, editing and keypad keys, alone.
constexpr std::uint8_t scan_home = 71;
constexpr std::uint8_t scan_up = 72;
constexpr std::uint8_t scan_page_up = 73;
constexpr std::uint8_t scan_left = 75;
constexpr std::uint8_t scan_keypad_5 = 76;
constexpr std::uint8_t scan_right = 77;
constexpr std::uint8_t scan_end = 79;
constexpr std::uint8_t scan_down = 80;
constexpr std::uint8_t scan_page_down = 81;
constexpr std::uint8_t scan_insert = 82;
constexpr std::uint8_t scan_delete = 83;
constexpr std::uint8_t scan_shift_tab = 15;
constexpr std::uint8_t scan_ctrl_2 = 3;  // Ctrl+2, the NUL key

// The same keys with Ctrl, and with Alt (Shift leaves them as they are).
constexpr std::uint8_t scan_ctrl_left = 115;
constexpr std::uint8_t scan_ctrl_right = 116;
constexpr std::uint8_t scan_ctrl_end = 117;
constexpr std::uint8_t scan_ctrl_page_down = 118;
constexpr std::uint8_t scan_ctrl_home = 119;
constexpr std::uint8_t scan_ctrl_page_up = 132;
constexpr std::uint8_t scan_ctrl_up = 141;
constexpr std::uint8_t scan_ctrl_down = 145;
constexpr std::uint8_t scan_ctrl_insert = 146;
constexpr std::uint8_t scan_ctrl_delete = 147;
constexpr std::uint8_t scan_alt_home = 151;
constexpr std::uint8_t scan_alt_up = 152;
constexpr std::uint8_t scan_alt_page_up = 153;
constexpr std::uint8_t scan_alt_left = 155;
constexpr std::uint8_t scan_alt_right = 157;
constexpr std::uint8_t scan_alt_end = 159;
constexpr std::uint8_t scan_alt_down = 160;
constexpr std::uint8_t scan_alt_page_down = 161;
constexpr std::uint8_t scan_alt_insert = 162;
constexpr std::uint8_t scan_alt_delete = 163;

// F1..F10 run from these, one apart: alone, with Shift, Ctrl and Alt. F11
// and F12 came later and sit apart, two apart from each other's variants.
constexpr std::uint8_t scan_f1 = 59;
constexpr std::uint8_t scan_shift_f1 = 84;
constexpr std::uint8_t scan_ctrl_f1 = 94;
constexpr std::uint8_t scan_alt_f1 = 104;
constexpr std::uint8_t scan_f11 = 133;
constexpr std::uint8_t scan_f12 = 134;
constexpr std::uint8_t scan_shift_f11 = 135;
constexpr std::uint8_t scan_shift_f12 = 136;
constexpr std::uint8_t scan_ctrl_f11 = 137;
constexpr std::uint8_t scan_ctrl_f12 = 138;
constexpr std::uint8_t scan_alt_f11 = 139;
constexpr std::uint8_t scan_alt_f12 = 140;
