// Terminal key bytes to PC keys: the escape sequences of cursor, editing and
// function keys become 0 and the key's PC scan code; everything else passes
// as typed.
#include "pc_keys.h"
#include "terminal.h"

namespace {

constexpr int csi_introducer = '[';  // Esc [ : control sequence
constexpr int ss3_introducer = 'O';  // Esc O : single shift 3

// A PC key's scan codes: plain, with Shift, with Ctrl, with Alt. Shift leaves
// the cursor keys as they are.
struct PcKey {
    std::uint8_t plain, shift, ctrl, alt;
};

constexpr PcKey key_up {scan_up, scan_up, scan_ctrl_up, scan_alt_up};
constexpr PcKey key_down {scan_down, scan_down, scan_ctrl_down, scan_alt_down};
constexpr PcKey key_right {scan_right, scan_right, scan_ctrl_right, scan_alt_right};
constexpr PcKey key_left {scan_left, scan_left, scan_ctrl_left, scan_alt_left};
constexpr PcKey key_home {scan_home, scan_home, scan_ctrl_home, scan_alt_home};
constexpr PcKey key_end {scan_end, scan_end, scan_ctrl_end, scan_alt_end};
constexpr PcKey key_page_up {scan_page_up, scan_page_up, scan_ctrl_page_up, scan_alt_page_up};
constexpr PcKey key_page_down {scan_page_down, scan_page_down, scan_ctrl_page_down, scan_alt_page_down};
constexpr PcKey key_insert {scan_insert, scan_insert, scan_ctrl_insert, scan_alt_insert};
constexpr PcKey key_delete {scan_delete, scan_delete, scan_ctrl_delete, scan_alt_delete};
constexpr PcKey key_shift_tab {scan_shift_tab, scan_shift_tab, scan_shift_tab, scan_shift_tab};
constexpr PcKey no_key {0, 0, 0, 0};

// F1..F10 run on from F1's codes; F11 and F12 came later and sit apart.
PcKey function_key(int number) {
    if (number == 11) return {scan_f11, scan_shift_f11, scan_ctrl_f11, scan_alt_f11};
    if (number == 12) return {scan_f12, scan_shift_f12, scan_ctrl_f12, scan_alt_f12};
    auto code = [number](int first) { return static_cast<std::uint8_t>(first + number - 1); };
    return {code(scan_f1), code(scan_shift_f1), code(scan_ctrl_f1), code(scan_alt_f1)};
}

// Keys named by the number of an Esc [ n ~ sequence (xterm, VT220, rxvt).
PcKey tilde_key(int number) {
    switch (number) {
    case 1: case 7: return key_home;
    case 2: return key_insert;
    case 3: return key_delete;
    case 4: case 8: return key_end;
    case 5: return key_page_up;
    case 6: return key_page_down;
    case 11: case 12: case 13: case 14: case 15: return function_key(number - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(number - 11);
    case 23: case 24: return function_key(number - 12);
    default: return no_key;
    }
}

// Keys named by the final letter of Esc [ or Esc O.
PcKey letter_key(int final) {
    switch (final) {
    case 'A': return key_up;
    case 'B': return key_down;
    case 'C': return key_right;
    case 'D': return key_left;
    case 'H': return key_home;
    case 'F': return key_end;
    case 'P': case 'Q': case 'R': case 'S': return function_key(final - 'P' + 1);
    case 'Z': return key_shift_tab;
    default: return no_key;
    }
}

// The first two numbers of a parameter string "n;m"; absent ones are 1.
// The modifier m is 1 + (1 Shift, 2 Alt, 4 Ctrl).
void read_parameters(const std::uint8_t* text, int length, int& number, int& modifier) {
    int values[2] = {0, 0};
    bool given[2] = {false, false};
    int field = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] == ';') {
            if (++field == 2) break;
        } else if (text[i] >= '0' && text[i] <= '9' && values[field] < 1000) {
            values[field] = values[field] * 10 + (text[i] - '0');
            given[field] = true;
        }
    }
    number = given[0] ? values[0] : 1;
    modifier = given[1] ? values[1] : 1;
}

std::uint8_t modified_code(const PcKey& key, int modifier) {
    int bits = modifier - 1;
    if (bits & 4) return key.ctrl;
    if (bits & 2) return key.alt;
    if (bits & 1) return key.shift;
    return key.plain;
}

// The status answers: 0 "in good order", 3 "out of order"; either says the
// terminal has shown everything written before the query.
bool is_status_answer(const KeyDecoder& decoder) {
    const std::uint8_t* bytes = decoder.pending;
    return decoder.length == 4 && bytes[1] == csi_introducer && (bytes[2] == '0' || bytes[2] == '3') &&
           bytes[3] == 'n';
}

// A whole sequence: Esc, the introducer, parameters, the final byte last.
// Sequences of no PC key (other reports, mouse, focus) are dropped.
void finish_sequence(KeyDecoder& decoder, std::string& out) {
    const std::uint8_t* bytes = decoder.pending;
    if (is_status_answer(decoder)) {
        ++decoder.status_answers;
        return;
    }
    int final = bytes[decoder.length - 1];
    PcKey key = no_key;
    int number = 1, modifier = 1;
    if (bytes[1] == csi_introducer && decoder.length == 4 && bytes[2] == '[') {
        // The Linux console's F1..F5: Esc [ [ A..E
        if (final >= 'A' && final <= 'E') key = function_key(final - 'A' + 1);
    } else {
        read_parameters(bytes + 2, decoder.length - 3, number, modifier);
        // Esc O takes no key number: a lone parameter there is the modifier.
        if (bytes[1] == ss3_introducer && decoder.length > 3) modifier = number;
        key = final == '~' && bytes[1] == csi_introducer ? tilde_key(number) : letter_key(final);
    }
    if (key.plain == 0) return;
    out += static_cast<char>(key_extended);
    out += static_cast<char>(modified_code(key, modifier));
}

bool is_parameter_byte(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool is_final_byte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// Appends byte to the sequence under way; false when it cannot belong there.
bool extend_sequence(KeyDecoder& decoder, std::uint8_t byte, std::string& out) {
    std::uint8_t* pending = decoder.pending;
    int capacity = static_cast<int>(sizeof decoder.pending);
    bool linux_console = decoder.length >= 2 && pending[1] == csi_introducer &&
                         (decoder.length == 2 ? byte == '[' : pending[2] == '[');
    if (decoder.length == 1) {
        if (byte != csi_introducer && byte != ss3_introducer) return false;
    } else if (linux_console && decoder.length == 3) {
        if (byte < 'A' || byte > 'E') return false;
    } else if (!linux_console && !is_final_byte(byte)) {
        if (!is_parameter_byte(byte) || decoder.length >= capacity - 1) return false;
    }
    pending[decoder.length++] = byte;
    bool complete = decoder.length >= 3 && (linux_console ? decoder.length == 4 : is_final_byte(byte));
    if (complete) {
        finish_sequence(decoder, out);
        decoder.length = 0;
    }
    return true;
}

}  // namespace

void decode_key_pause(KeyDecoder& decoder, std::string& out) {
    for (int i = 0; i < decoder.length; ++i) out += static_cast<char>(decoder.pending[i]);
    decoder.length = 0;
}

void decode_key_byte(KeyDecoder& decoder, std::uint8_t byte, std::string& out) {
    if (decoder.length == 0) {
        if (byte == key_escape) {
            decoder.pending[decoder.length++] = byte;
        } else if (byte == 0) {
            // Ctrl+@ (Ctrl+2) sends NUL. A bare 0 would take the next key for
            // its scan code; the PC gives that key 0 and scan code 3.
            out += static_cast<char>(key_extended);
            out += static_cast<char>(scan_ctrl_2);
        } else {
            out += static_cast<char>(byte);
        }
        return;
    }
    if (extend_sequence(decoder, byte, out)) return;
    // Esc with an ordinary byte, or a broken sequence: what came so far was
    // typed as it stands, and the byte starts afresh.
    decode_key_pause(decoder, out);
    decode_key_byte(decoder, byte, out);
}
