// The off-screen colour and depth buffers of the viewport, the three boxes of
// each frame, the buffers' one-time allocation, and the per-frame region clear
// and copy to the screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "raster.h"

ColorBuffer color_buffer = nullptr;
DepthBuffer depth_buffer = nullptr;

ScreenBox frame_box = empty_box;
ScreenBox prev_box = empty_box;
ScreenBox clear_box = empty_box;

// The table first, then each row as its own block, in row order. Neither is
// ever freed; the process exit releases them. A failure ends the run without
// a message.
DepthBuffer alloc_depth_rows(std::int16_t row_count, std::int16_t row_length) {
    auto rows = static_cast<DepthBuffer>(std::malloc(static_cast<std::size_t>(row_count) * sizeof(std::int16_t*)));
    if (!rows) std::exit(1);
    for (int y = 0; y < row_count; ++y) {
        rows[y] = static_cast<std::int16_t*>(std::malloc(static_cast<std::size_t>(row_length) * sizeof(std::int16_t)));
        if (!rows[y]) std::exit(1);
    }
    return rows;
}

ColorBuffer alloc_color_buffer() {
    auto buffer = static_cast<ColorBuffer>(std::malloc(color_buffer_bytes));
    if (!buffer) {
        std::fputs("malloc failed...\n", stderr);
        std::exit(1);
    }
    return buffer;
}

namespace {

// Columns in the box, x_min..x_max inclusive; a box with y_min > y_max covers
// no row, and one with x_min > x_max no column, so either clears nothing.
int box_width() { return clear_box.x_max - clear_box.x_min + 1; }

// The box's rows that lie in the band, as first and end (one past the last).
struct RowRange {
    int first, end;
};

RowRange box_rows_in(RowBand rows) {
    return {clear_box.y_min > rows.first ? clear_box.y_min : rows.first,
            (clear_box.y_max < rows.last ? clear_box.y_max : rows.last) + 1};
}

}  // namespace

void clear_color_region() { clear_color_rows(all_rows); }
void clear_depth_region() { clear_depth_rows(all_rows); }

// The status port is read once and its value ignored: the copy does not wait
// for the display's refresh.
void copy_region_to_screen() {
    (void)read_status_port();
    copy_rows_to_screen(all_rows);
}

void clear_color_rows(RowBand rows) {
    const int width = box_width();
    if (width <= 0) return;
    const RowRange range = box_rows_in(rows);
    std::uint8_t* row = color_buffer + range.first * viewport_width + clear_box.x_min;
    for (int y = range.first; y < range.end; ++y, row += viewport_width)
        std::memset(row, 0, static_cast<std::size_t>(width));
}

// Depth 0 lies behind everything drawn, and its bytes are all zero.
void clear_depth_rows(RowBand rows) {
    static_assert(depth_clear == 0);
    const int width = box_width();
    if (width <= 0) return;
    const RowRange range = box_rows_in(rows);
    for (int y = range.first; y < range.end; ++y)
        std::memset(depth_buffer[y] + clear_box.x_min, 0, static_cast<std::size_t>(width) * sizeof(std::int16_t));
}

void copy_rows_to_screen(RowBand rows) {
    const int width = box_width();
    if (width <= 0) return;
    const RowRange range = box_rows_in(rows);
    const std::uint8_t* from = color_buffer + range.first * viewport_width + clear_box.x_min;
    std::uint8_t* to = video_memory() + range.first * screen_width + clear_box.x_min + viewport_left;
    for (int y = range.first; y < range.end; ++y, from += viewport_width, to += screen_width)
        std::memcpy(to, from, static_cast<std::size_t>(width));
}
