// The terminal picture: the 320x200 screen fitted to the terminal in 4:3,
// averaged into cells through the DAC in the colours the terminal has, and
// the escape output that redraws only the cells that changed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform.h"
#include "terminal.h"

namespace {

// The picture is 4 units wide to 3 tall. A cell is two square halves high,
// so a picture of r rows takes 8r/3 columns.
constexpr int shape_width = 4;
constexpr int shape_height = 3;
constexpr int halves_per_cell = 2;
constexpr int dac_max = 63;     // a 6-bit DAC component
constexpr int colour_max = 255;  // an 8-bit terminal component

// The greys of the 256-colour palette: the cube's diagonal (16 + 43k, levels
// 0, 95, 135, ..., 255) and the ramp 232..255 (8, 18, ..., 238).
constexpr int cube_levels[] = {0, 95, 135, 175, 215, 255};
constexpr int cube_first = 16;
constexpr int cube_grey_stride = 43;  // 36 + 6 + 1: one step on each axis
constexpr int ramp_first = 232;
constexpr int ramp_count = 24;

constexpr char upper_half_block[] = "\xE2\x96\x80";  // U+2580 in UTF-8

// Rounds the sum of count 6-bit components to one 8-bit component.
int average_component(long sum, long count) {
    long denominator = count * dac_max;
    return static_cast<int>((sum * colour_max * 2 + denominator) / (denominator * 2));
}

// A 4x4 ordered dither's thresholds, 0..15, spread so that every level
// between two greys is an even pattern of both.
constexpr int dither_matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr std::uint32_t greys_8[] = {0, 7};            // black, white
constexpr std::uint32_t greys_16[] = {0, 8, 7, 15};    // and bright black between, bright white above

// The average colour of the screen pixels in [x0, x1) x [y0, y1), at half
// (x, y) of the picture for a dither.
std::uint32_t average_colour(const std::uint8_t* screen, const std::uint8_t* dac, int x0, int x1, int y0, int y1,
                             CellColours colours, int x, int y) {
    long red = 0, green = 0, blue = 0;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = screen + y * screen_width;
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* entry = dac + row[x] * 3;
            red += entry[0];
            green += entry[1];
            blue += entry[2];
        }
    }
    long count = static_cast<long>(x1 - x0) * (y1 - y0);
    int r = average_component(red, count), g = average_component(green, count), b = average_component(blue, count);
    if (colours == colours_true) return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
    // Rec. 601 weights in thousandths, rounded.
    const int luminance = (299 * r + 587 * g + 114 * b + 500) / 1000;
    if (colours == colours_256) return nearest_palette_grey(luminance);
    return dithered_grey(luminance, x, y, colours);
}

// The source pixels [first, last) that picture unit i of n covers along an
// axis of size pixels; at least one when the picture is larger than the screen.
void source_span(int i, int n, int size, int& first, int& last) {
    first = i * size / n;
    last = (i + 1) * size / n;
    if (last <= first) last = first + 1;
}


// One colour code for whichever of the pen's colours must change.
void set_pen(CellScreen& state, std::uint32_t foreground, std::uint32_t background, std::string& out) {
    bool new_foreground = state.foreground != foreground;
    bool new_background = state.background != background;
    if (!new_foreground && !new_background) return;
    out += "\x1b[";
    if (new_foreground) out += colour_code(true, foreground, state.style.colours);
    if (new_foreground && new_background) out += ';';
    if (new_background) out += colour_code(false, background, state.style.colours);
    out += 'm';
    state.foreground = foreground;
    state.background = background;
}

// A cell whose halves match is a blank in the background colour, which
// needs at most one colour change; others are an upper half block.
void paint_cell(CellScreen& state, std::uint32_t upper, std::uint32_t lower, std::string& out) {
    if (upper == lower) {
        set_pen(state, state.foreground, lower, out);
        out += ' ';
        return;
    }
    set_pen(state, upper, lower, out);
    out += upper_half_block;
}

// Moves the cursor from (row, column) to (to_row, to_column), 0-based; a
// negative row means its place is not known.
void move_cursor(int row, int column, int to_row, int to_column, std::string& out) {
    char text[32];
    if (row == to_row && column == to_column) return;
    if (row == to_row && row >= 0 && column < to_column)
        std::snprintf(text, sizeof text, "\x1b[%dC", to_column - column);
    else
        std::snprintf(text, sizeof text, "\x1b[%d;%dH", to_row + 1, to_column + 1);
    out += text;
}

}  // namespace

CellLayout fit_picture(int terminal_columns, int terminal_rows) {
    CellLayout layout {terminal_columns, terminal_rows, 0, 0, 0, 0};
    if (terminal_columns <= 0 || terminal_rows <= 0) return layout;
    int width_per_rows = shape_width * halves_per_cell;  // columns per 3 rows
    int rows = terminal_columns * shape_height / width_per_rows;
    if (rows > terminal_rows) rows = terminal_rows;
    if (rows < 1) rows = 1;
    int columns = (rows * width_per_rows + shape_height / 2) / shape_height;
    if (columns > terminal_columns) columns = terminal_columns;
    if (columns < 1) columns = 1;
    layout.columns = columns;
    layout.rows = rows;
    layout.left = (terminal_columns - columns) / 2;
    layout.top = (terminal_rows - rows) / 2;
    return layout;
}

// The panel's columns stay the terminal's; the picture is centred in the rest.
CellLayout fit_picture_beside(int terminal_columns, int terminal_rows, int panel_columns) {
    const int rest = terminal_columns - panel_columns;
    if (panel_columns <= 0 || rest < terminal_columns / 4 || rest < 1)
        return fit_picture(terminal_columns, terminal_rows);
    CellLayout layout = fit_picture(rest, terminal_rows);
    layout.terminal_columns = terminal_columns;
    layout.left += panel_columns;
    return layout;
}

std::uint32_t nearest_palette_grey(int luminance) {
    std::uint32_t best = cube_first;
    int best_distance = colour_max + 1;
    for (int k = 0; k < 6; ++k) {
        int distance = std::abs(cube_levels[k] - luminance);
        if (distance < best_distance) best_distance = distance, best = static_cast<std::uint32_t>(cube_first + k * cube_grey_stride);
    }
    for (int i = 0; i < ramp_count; ++i) {
        int distance = std::abs(8 + 10 * i - luminance);
        if (distance < best_distance) best_distance = distance, best = static_cast<std::uint32_t>(ramp_first + i);
    }
    return best;
}

// A cell's halves, or with plain cells its whole, each averaged over the
// screen pixels it covers.
void screen_to_cells(const std::uint8_t* screen, const std::uint8_t* dac, const CellLayout& layout, CellStyle style,
                     std::vector<std::uint32_t>& cells) {
    int halves = layout.rows * halves_per_cell;
    cells.resize(static_cast<std::size_t>(layout.columns) * static_cast<std::size_t>(halves));
    std::size_t next = 0;
    for (int row = 0; row < layout.rows; ++row) {
        int upper_y0, upper_y1, lower_y0, lower_y1;
        source_span(row * 2, halves, screen_height, upper_y0, upper_y1);
        source_span(row * 2 + 1, halves, screen_height, lower_y0, lower_y1);
        for (int column = 0; column < layout.columns; ++column) {
            int x0, x1;
            source_span(column, layout.columns, screen_width, x0, x1);
            if (!style.half_blocks) {
                const std::uint32_t whole =
                    average_colour(screen, dac, x0, x1, upper_y0, lower_y1, style.colours, column, row);
                cells[next++] = whole;
                cells[next++] = whole;
                continue;
            }
            cells[next++] = average_colour(screen, dac, x0, x1, upper_y0, upper_y1, style.colours, column, row * 2);
            cells[next++] = average_colour(screen, dac, x0, x1, lower_y0, lower_y1, style.colours, column, row * 2 + 1);
        }
    }
}

// The luminance's place between two neighbouring greys picks the upper one
// where it passes the pattern's threshold.
std::uint32_t dithered_grey(int luminance, int x, int y, CellColours colours) {
    const bool sixteen = colours == colours_16;
    const int steps = sixteen ? 3 : 1;  // spaces between the greys
    const int scaled = std::clamp(luminance, 0, colour_max) * steps;
    int level = scaled / colour_max;
    const int rest = scaled % colour_max;  // 0..254 of the way to the next grey
    const int threshold = dither_matrix[y & 3][x & 3];
    if (rest * 32 > (2 * threshold + 1) * colour_max) ++level;
    return sixteen ? greys_16[level] : greys_8[level];
}

// 8 colours: 30..37 and 40..47; the bright ones of 16: 90..97 and 100..107.
std::string colour_code(bool foreground, std::uint32_t colour, CellColours colours) {
    char text[32];
    const int base = foreground ? 38 : 48;
    if (colours == colours_true)
        std::snprintf(text, sizeof text, "%d;2;%u;%u;%u", base, colour >> 16 & 255u, colour >> 8 & 255u,
                      colour & 255u);
    else if (colours == colours_256)
        std::snprintf(text, sizeof text, "%d;5;%u", base, colour);
    else
        std::snprintf(text, sizeof text, "%u", (foreground ? 30u : 40u) + (colour >= 8 ? 60u + colour - 8 : colour));
    return text;
}

void reset_cell_screen(CellScreen& state, const CellLayout& layout, CellStyle style) {
    state.layout = layout;
    state.style = style;
    state.shown.assign(static_cast<std::size_t>(layout.columns) * static_cast<std::size_t>(layout.rows) * 2,
                       cell_colour_unknown);
    state.foreground = cell_colour_unknown;
    state.background = cell_colour_unknown;
    state.resume = 0;
}

// The cursor's place is taken as unknown at the start, so output that came
// between two frames cannot misplace a cell. A frame cut short by the limit
// leaves the rest of its cells as they were shown, so they count as changed
// next time, and the next frame begins where this one stopped: on a slow
// terminal every part of the picture takes its turn.
void write_cell_changes(CellScreen& state, const std::vector<std::uint32_t>& cells, std::string& out,
                        std::size_t limit) {
    const CellLayout& layout = state.layout;
    const std::size_t count = state.shown.size() / 2;
    const std::size_t first = limit == unlimited_output ? 0 : state.resume % std::max<std::size_t>(count, 1);
    const std::size_t start_size = out.size();
    int cursor_row = -1, cursor_column = -1;
    state.resume = 0;
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t cell = (first + step) % count, index = cell * 2;
        std::uint32_t upper = cells[index], lower = cells[index + 1];
        if (state.shown[index] == upper && state.shown[index + 1] == lower) continue;
        if (out.size() - start_size >= limit) {
            state.resume = cell;
            return;
        }
        int to_row = layout.top + static_cast<int>(cell) / layout.columns;
        int to_column = layout.left + static_cast<int>(cell) % layout.columns;
        move_cursor(cursor_row, cursor_column, to_row, to_column, out);
        paint_cell(state, upper, lower, out);
        state.shown[index] = upper;
        state.shown[index + 1] = lower;
        cursor_row = to_row;
        cursor_column = to_column + 1;
        // Without automatic wrap the cursor stays in the last column.
        if (cursor_column >= layout.terminal_columns) cursor_row = -1;
    }
}
