// The reference rasteriser: what kelver's raster draws, written pixel by
// pixel from the steppers of raster.h and nothing else, as plainly as it can
// be. The raster's four fast paths (span_smooth, span_flat,
// fill_triangles_smooth_rows and fill_triangles_flat_rows, in every build of
// the drawing: baseline, v3, v4) must leave the colour and depth buffers
// exactly as this does, bit for bit; tests/raster/lanes_test.cpp holds them
// to it.
//
// A span runs from its left end to its right end, both drawn; depth and
// colour start at the left end's and step by a strict stepper over the
// span's length. A pixel is written when the stored depth is greater than or
// equal to the new one (smaller is nearer, and the later write wins a tie),
// and only the colour's low 8 bits are kept.
//
// A triangle's corners are put in order top to bottom (p, q, r). Its long
// edge runs from p to r, its short edges from p to q and then from q to r,
// each stepping column, depth and colour row by row; each row draws the span
// between the short edge and the long edge. The upper half is drawn from p's
// row up to q's (at least one row), the lower half from q's row to r's,
// r's own row drawn by a flat triangle only. A smooth triangle steps by the
// strict carry rule; a flat one is a smooth one whose corners share one
// colour, stepped by the inclusive rule.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "raster/raster.h"

// The reference's own colour and depth buffers, row after row.
struct Buffers {
    std::vector<std::uint8_t> color = std::vector<std::uint8_t>(color_buffer_bytes);
    std::vector<std::int16_t> depth = std::vector<std::int16_t>(viewport_width * viewport_height);
};

// One span on row y, its ends in either order.
inline void plain_span(Buffers& b, int x0, int z0, int c0, int x1, int z1, int c1, int y) {
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(z0, z1);
        std::swap(c0, c1);
    }
    const auto n = static_cast<std::int16_t>(x1 - x0);
    Stepper dz = stepper_setup(static_cast<std::int16_t>(z1 - z0), n);
    Stepper dc = stepper_setup(static_cast<std::int16_t>(c1 - c0), n);
    auto z = static_cast<std::int16_t>(z0);
    auto c = static_cast<std::int16_t>(c0);
    for (int x = x0; x <= x1; ++x) {
        std::int16_t& stored = b.depth[y * viewport_width + x];
        if (stored >= z) {
            stored = z;
            b.color[y * viewport_width + x] = static_cast<std::uint8_t>(c);
        }
        z = stepper_advance(dz, z, CarryRule::strict);
        c = stepper_advance(dc, c, CarryRule::strict);
    }
}

// A corner of a triangle: viewport column, row, depth and colour.
struct Corner {
    int x, y, z, c;
};

// An edge being stepped down its rows.
struct PlainEdge {
    int x, z, c;
    Stepper sx, sz, sc;
};

inline PlainEdge plain_edge(const Corner& from, const Corner& to) {
    const auto h = static_cast<std::int16_t>(to.y - from.y);
    return {from.x, from.z, from.c, stepper_setup(static_cast<std::int16_t>(to.x - from.x), h),
            stepper_setup(static_cast<std::int16_t>(to.z - from.z), h),
            stepper_setup(static_cast<std::int16_t>(to.c - from.c), h)};
}

inline void advance(PlainEdge& e, CarryRule rule) {
    e.x = stepper_advance(e.sx, static_cast<std::int16_t>(e.x), rule);
    e.z = stepper_advance(e.sz, static_cast<std::int16_t>(e.z), rule);
    e.c = stepper_advance(e.sc, static_cast<std::int16_t>(e.c), rule);
}

// The vertex order, the two halves and the carry rules of the rasteriser, as
// plainly as they can be written; a flat triangle is a smooth one whose
// corners share one colour, stepped by the inclusive rule down to the bottom
// row.
inline void plain_triangle(Buffers& b, Corner p, Corner q, Corner r, bool smooth) {
    if (q.y <= p.y) {
        if (r.y <= q.y) std::swap(p, r);
        else std::swap(p, q);
    } else if (r.y <= p.y) {
        std::swap(p, r);
    }
    if (r.y <= q.y) std::swap(q, r);
    const CarryRule rule = smooth ? CarryRule::strict : CarryRule::inclusive;
    PlainEdge long_edge = plain_edge(p, r);
    PlainEdge short_edge = plain_edge(p, q);
    int row = p.y;
    do {
        plain_span(b, short_edge.x, short_edge.z, short_edge.c, long_edge.x, long_edge.z, long_edge.c, row);
        advance(short_edge, rule);
        advance(long_edge, rule);
        ++row;
    } while (row < q.y);
    short_edge = plain_edge(q, r);
    do {
        plain_span(b, short_edge.x, short_edge.z, short_edge.c, long_edge.x, long_edge.z, long_edge.c, row);
        advance(short_edge, rule);
        advance(long_edge, rule);
        ++row;
    } while (smooth ? row < r.y : row <= r.y);
}
