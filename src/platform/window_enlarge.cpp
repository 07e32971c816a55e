// kelver's own enlargement of the screen into a picture of window pixels, for
// a window drawn by the processor: the same picture the texture path gives
// (whole factors with nearest sampling, then a linear scale to the picture),
// worked out column by column and row by row. Each picture column is one
// screen column or a blend of two neighbours, and so is each row; only rows
// the screen changed in are worked out again.
#include <cstring>

#include "window.h"

namespace {

// A bigger side than any display has, so the surface path is never limited
// the way a texture is.
constexpr int no_texture_limit = 1 << 15;

// The taps of one side: picture pixel i of size samples the whole-factor
// enlargement of source pixels at its centre, linearly between the two
// nearest enlarged pixels, as a linear texture scale does. Weights are in
// 256ths, the enlarged side's position in fixed point with 8 fraction bits.
void plan_side(ResampleTap* taps, int size, int source) {
    const long factor = whole_factor_covering(size, source, no_texture_limit);
    const long enlarged = factor * source;
    for (int i = 0; i < size; ++i) {
        // Rounded to 256ths; enlarged pixel centres lie at whole numbers.
        long at = ((2L * i + 1) * enlarged * 256 + size) / (2L * size) - 128;
        if (at < 0) at = 0;
        long near = at >> 8;
        long fraction = at & 255;
        if (near >= enlarged - 1) {
            near = enlarged - 1;
            fraction = 0;
        }
        const long from = near / factor;
        const bool across = (near + 1) / factor != from && fraction != 0;  // the two enlarged pixels differ
        taps[i] = {static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(across ? fraction : 0)};
    }
}

// Each byte of the two pixels (colour channels and the unused or alpha
// byte) is mixed on its own, two at a time in 16-bit lanes, and rounded:
// 255 * 256 + 128 still fits a lane.
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
    constexpr std::uint32_t lanes = 0x00FF00FFu;
    constexpr std::uint32_t half = 0x00800080u;
    const std::uint32_t keep = 256 - weight;
    const std::uint32_t even = (((a & lanes) * keep + (b & lanes) * weight + half) >> 8) & lanes;
    const std::uint32_t odd = ((((a >> 8) & lanes) * keep + ((b >> 8) & lanes) * weight + half) >> 8) & lanes;
    return even | (odd << 8);
}

}  // namespace

void plan_enlargement(Enlargement& plan, int w, int h) {
    plan.w = w > 0 ? w : 0;
    plan.h = h > 0 ? h : 0;
    plan.columns.resize(static_cast<std::size_t>(plan.w));
    plan.rows.resize(static_cast<std::size_t>(plan.h));
    plan.wide.assign(static_cast<std::size_t>(plan.w) * screen_height, 0);
    plan_side(plan.columns.data(), plan.w, screen_width);
    plan_side(plan.rows.data(), plan.h, screen_height);
}

void widen_rows(Enlargement& plan, const std::uint8_t* screen, const std::uint32_t* palette, int first, int last) {
    for (int y = first; y <= last; ++y) {
        const std::uint8_t* source = screen + y * screen_width;
        std::uint32_t* wide = plan.wide.data() + static_cast<std::size_t>(y) * plan.w;
        for (int x = 0; x < plan.w; ++x) {
            const ResampleTap tap = plan.columns[x];
            const std::uint32_t colour = palette[source[tap.first]];
            wide[x] = tap.weight ? blend(colour, palette[source[tap.first + 1]], tap.weight) : colour;
        }
    }
}

// A picture row depends on its tap's screen row, and on the next one when it
// blends the two.
PictureRows enlarge_rows(const Enlargement& plan, int first, int last, std::uint8_t* target, int pitch) {
    PictureRows written {plan.h, -1};
    for (int y = 0; y < plan.h; ++y) {
        const ResampleTap tap = plan.rows[y];
        const int reach = tap.weight ? tap.first + 1 : tap.first;
        if (reach < first || tap.first > last) continue;
        auto* row = reinterpret_cast<std::uint32_t*>(target + static_cast<long>(y) * pitch);
        const std::uint32_t* upper = plan.wide.data() + static_cast<std::size_t>(tap.first) * plan.w;
        if (!tap.weight) {
            std::memcpy(row, upper, static_cast<std::size_t>(plan.w) * sizeof *row);
        } else {
            const std::uint32_t* lower = upper + plan.w;
            for (int x = 0; x < plan.w; ++x) row[x] = blend(upper[x], lower[x], tap.weight);
        }
        if (written.first > y) written.first = y;
        written.last = y;
    }
    return written;
}
