// The drawn viewport pixels made into the thumbnail: cut to their box and
// scaled to the size asked for, with the shape kelver's screen gives them.
//
// Each output pixel is the mean of the viewport area it covers, every
// viewport pixel counted by the share of it that lies inside: enlarged,
// kelver's pixels stay sharp squares of grey with only their borders
// blended; reduced, they average as a camera would see them. Whether a
// pixel was drawn is its depth (depth_clear lies behind everything drawn);
// an undrawn pixel adds nothing, so the border of the model fades to
// transparent and its colour stays the model's grey.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "raster/raster.h"
#include "thumbnail.h"

namespace {

// A pixel of the 320x200 screen showed 5 wide to 6 tall on a 4:3 monitor.
constexpr double pixel_height_to_width = 6.0 / 5.0;

struct DrawnBox {
    int x_min, y_min, x_max, y_max;  // viewport pixels, both ends included
};

bool is_drawn(int x, int y) { return depth_buffer[y][x] != depth_clear; }

bool find_drawn_box(DrawnBox& box) {
    box = {viewport_width, viewport_height, -1, -1};
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x)
            if (is_drawn(x, y)) {
                box.x_min = x < box.x_min ? x : box.x_min;
                box.x_max = x > box.x_max ? x : box.x_max;
                box.y_min = y < box.y_min ? y : box.y_min;
                box.y_max = y > box.y_max ? y : box.y_max;
            }
    return box.x_max >= 0;
}

// One source pixel's share of an output pixel.
struct Tap {
    int source;     // 0..in - 1
    double weight;  // the shares of one output pixel add up to 1
};

// For each of out pixels along an axis, the in source pixels under it: the
// output pixel o covers the source span [o, o + 1) * in / out.
std::vector<std::vector<Tap>> taps_along(int in, int out) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(out));
    const double step = static_cast<double>(in) / static_cast<double>(out);
    for (int o = 0; o < out; ++o) {
        const double begin = o * step, end = (o + 1) * step;
        for (int s = static_cast<int>(begin); s < in && s < end; ++s) {
            const double covered = std::fmin(end, s + 1.0) - std::fmax(begin, static_cast<double>(s));
            if (covered > 0.0) taps[static_cast<std::size_t>(o)].push_back({s, covered / step});
        }
    }
    return taps;
}

// The mean of the drawn share (alpha) and of the grey over the drawn share.
void fill_pixel(const DrawnBox& box, const std::vector<Tap>& across, const std::vector<Tap>& down,
                std::uint8_t* rgba) {
    double drawn = 0.0, grey = 0.0;
    for (const Tap& row : down)
        for (const Tap& column : across) {
            const int x = box.x_min + column.source, y = box.y_min + row.source;
            if (!is_drawn(x, y)) continue;
            const double weight = row.weight * column.weight;
            drawn += weight;
            grey += weight * grey_of_palette_entry(color_buffer[y * viewport_width + x]);
        }
    const auto value = static_cast<std::uint8_t>(drawn > 0.0 ? std::lround(grey / drawn) : 0);
    rgba[0] = rgba[1] = rgba[2] = value;
    rgba[3] = static_cast<std::uint8_t>(std::lround(std::fmin(drawn, 1.0) * 255.0));
}

}  // namespace

std::uint8_t grey_of_palette_entry(std::uint8_t entry) {
    const std::uint8_t* rgb = dac_table() + entry * 3;
    const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];  // 0..63
    return static_cast<std::uint8_t>(std::lround(luma * 255.0 / 63.0));
}

bool shape_thumbnail(int size, RgbaImage& image) {
    DrawnBox box{};
    if (!find_drawn_box(box)) return false;
    const int columns = box.x_max - box.x_min + 1, rows = box.y_max - box.y_min + 1;
    const double shown_width = columns, shown_height = rows * pixel_height_to_width;
    const double factor = size / std::fmax(shown_width, shown_height);
    image.width = std::max(1, static_cast<int>(std::lround(shown_width * factor)));
    image.height = std::max(1, static_cast<int>(std::lround(shown_height * factor)));
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4, 0);
    const auto across = taps_along(columns, image.width);
    const auto down = taps_along(rows, image.height);
    std::uint8_t* out = image.pixels.data();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x, out += 4)
            fill_pixel(box, across[static_cast<std::size_t>(x)], down[static_cast<std::size_t>(y)], out);
    return true;
}
