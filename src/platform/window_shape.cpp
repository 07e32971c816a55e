// The window's picture geometry: its default size, the 4:3 letterbox and the
// whole-factor enlargement that keeps pixels sharp.
#include <algorithm>

#include "window.h"

namespace {

// "Comfortably": the default window leaves a tenth of the desktop free on
// each side for panels and title bars.
constexpr int comfort_numerator = 9;
constexpr int comfort_denominator = 10;

}  // namespace

int default_window_scale(int desktop_w, int desktop_h) {
    int across = desktop_w * comfort_numerator / (comfort_denominator * picture_width);
    int down = desktop_h * comfort_numerator / (comfort_denominator * picture_height);
    return std::max(1, std::min(across, down));
}

// Sides are rounded to the nearest pixel; the rounding never takes the
// rectangle past the area because the limiting side is taken whole.
PictureRect letterbox_rect(int area_w, int area_h) {
    if (area_w <= 0 || area_h <= 0) return {0, 0, 0, 0};
    int w = area_w;
    int h = area_h;
    if (area_w * picture_height <= area_h * picture_width)
        h = (area_w * picture_height + picture_width / 2) / picture_width;
    else
        w = (area_h * picture_width + picture_height / 2) / picture_height;
    return {(area_w - w) / 2, (area_h - h) / 2, w, h};
}

int whole_factor_covering(int target, int source, int limit) {
    int factor = (target + source - 1) / source;
    int largest = std::max(1, limit / source);
    return std::clamp(factor, 1, largest);
}
