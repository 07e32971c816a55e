// A tiny terminal for the tests: it understands the part of the escape
// language the terminal back-end writes (cursor moves, colours, clears, half
// blocks and blanks) and keeps what each cell shows as its upper and lower
// colour, in the back-end's colour numbering.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal.h"

constexpr std::uint32_t emulated_default = 0xFFFFFFFEu;  // the terminal's own colour

struct EmulatedTerminal {
    int columns, rows;
    int row, column;  // cursor, 0-based
    std::uint32_t foreground, background;
    std::vector<std::uint32_t> halves;  // upper, lower per cell, row by row
    int glyphs;                         // cells written so far
    bool alternate;                     // on the alternate screen
    bool cursor_hidden;
};

inline EmulatedTerminal make_emulated_terminal(int columns, int rows) {
    EmulatedTerminal t {columns, rows, 0, 0, emulated_default, emulated_default, {}, 0, false, false};
    t.halves.assign(static_cast<std::size_t>(columns) * rows * 2, emulated_default);
    return t;
}

inline std::vector<int> emulated_numbers(const std::string& text) {
    std::vector<int> numbers;
    int value = 0;
    bool any = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            numbers.push_back(any ? value : 0);
            value = 0;
            any = false;
        }
    }
    numbers.push_back(any ? value : 0);
    return numbers;
}

inline void emulate_colours(EmulatedTerminal& t, const std::vector<int>& n) {
    for (std::size_t i = 0; i < n.size(); ++i) {
        if (n[i] == 0) {
            t.foreground = t.background = emulated_default;
        } else if ((n[i] == 38 || n[i] == 48) && i + 2 < n.size() && n[i + 1] == 5) {
            (n[i] == 38 ? t.foreground : t.background) = static_cast<std::uint32_t>(n[i + 2]);
            i += 2;
        } else if ((n[i] == 38 || n[i] == 48) && i + 4 < n.size() && n[i + 1] == 2) {
            (n[i] == 38 ? t.foreground : t.background) =
                static_cast<std::uint32_t>(n[i + 2] << 16 | n[i + 3] << 8 | n[i + 4]);
            i += 4;
        } else if (n[i] >= 30 && n[i] <= 37) {  // the 8 colours, and the bright ones of 16
            t.foreground = static_cast<std::uint32_t>(n[i] - 30);
        } else if (n[i] >= 40 && n[i] <= 47) {
            t.background = static_cast<std::uint32_t>(n[i] - 40);
        } else if (n[i] >= 90 && n[i] <= 97) {
            t.foreground = static_cast<std::uint32_t>(n[i] - 90 + 8);
        } else if (n[i] >= 100 && n[i] <= 107) {
            t.background = static_cast<std::uint32_t>(n[i] - 100 + 8);
        }
    }
}

inline void emulate_sequence(EmulatedTerminal& t, const std::string& parameters, char final) {
    if (!parameters.empty() && parameters[0] == '?') {
        bool set = final == 'h';
        if (parameters == "?1049") t.alternate = set;
        if (parameters == "?25") t.cursor_hidden = !set;
        return;
    }
    std::vector<int> n = emulated_numbers(parameters);
    if (final == 'H') {
        t.row = (n[0] > 0 ? n[0] : 1) - 1;
        t.column = (n.size() > 1 && n[1] > 0 ? n[1] : 1) - 1;
    } else if (final == 'C') {
        t.column += n[0] > 0 ? n[0] : 1;
        if (t.column >= t.columns) t.column = t.columns - 1;
    } else if (final == 'm') {
        emulate_colours(t, n);
    } else if (final == 'J' && n[0] == 2) {
        t.halves.assign(t.halves.size(), t.background);
    }
}

// Without wrap, a glyph in the last column leaves the cursor there.
inline void emulate_glyph(EmulatedTerminal& t, std::uint32_t upper, std::uint32_t lower) {
    if (t.row >= 0 && t.row < t.rows && t.column >= 0 && t.column < t.columns) {
        std::size_t index = (static_cast<std::size_t>(t.row) * t.columns + t.column) * 2;
        t.halves[index] = upper;
        t.halves[index + 1] = lower;
    }
    ++t.glyphs;
    if (t.column < t.columns - 1) ++t.column;
}

// Returns false on a byte the back-end should never write.
inline bool emulate(EmulatedTerminal& t, const std::string& output) {
    std::size_t i = 0;
    while (i < output.size()) {
        unsigned char c = static_cast<unsigned char>(output[i]);
        if (c == 0x1B && i + 1 < output.size() && output[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < output.size() && !(output[end] >= 0x40 && output[end] <= 0x7E)) ++end;
            if (end >= output.size()) return false;
            emulate_sequence(t, output.substr(i + 2, end - i - 2), output[end]);
            i = end + 1;
        } else if (output.compare(i, 3, "\xE2\x96\x80") == 0) {
            emulate_glyph(t, t.foreground, t.background);
            i += 3;
        } else if (c == ' ') {
            emulate_glyph(t, t.background, t.background);
            ++i;
        } else if (c == 0x18) {
            ++i;  // cancel: ends nothing here
        } else {
            return false;
        }
    }
    return true;
}

// The halves of the picture area that layout places, in screen_to_cells order.
inline std::vector<std::uint32_t> emulated_picture(const EmulatedTerminal& t, const CellLayout& layout) {
    std::vector<std::uint32_t> picture;
    for (int row = 0; row < layout.rows; ++row)
        for (int column = 0; column < layout.columns; ++column) {
            std::size_t index = (static_cast<std::size_t>(layout.top + row) * t.columns + layout.left + column) * 2;
            picture.push_back(t.halves[index]);
            picture.push_back(t.halves[index + 1]);
        }
    return picture;
}
