// Triangle scan conversion: the vertices ordered top to bottom, the long edge
// and the two short edges walked with steppers, one span per row.
#include <utility>

#include "raster.h"

namespace {

struct Vertex {
    std::int16_t x, y, z, c;  // column, row (grows downward), depth, colour
};

// One edge's current column, depth and colour, each with its own stepper
// whose count is the edge's height in rows.
struct Edge {
    std::int16_t x, z, c;
    Stepper step_x, step_z, step_c;
};

// Exactly these comparisons, so vertices on equal rows are ordered by them:
// with all three rows equal the top is the third vertex given, the middle the
// first and the bottom the second.
void order_vertices(Vertex& p, Vertex& q, Vertex& r) {
    if (q.y <= p.y) {
        if (r.y <= q.y)
            std::swap(p, r);
        else
            std::swap(p, q);
    } else if (r.y <= p.y) {
        std::swap(p, r);
    }
    if (r.y <= q.y) std::swap(q, r);
}

// Starts at `from` and steps toward `to`; an edge of height 0 gets zero
// steppers and never moves. Flat triangles need no colour stepper.
template <bool smooth>
Edge start_edge(const Vertex& from, const Vertex& to) {
    const auto height = static_cast<std::int16_t>(to.y - from.y);
    Edge edge{from.x, from.z, from.c, {}, {}, {}};
    edge.step_x = stepper_setup(static_cast<std::int16_t>(to.x - from.x), height);
    edge.step_z = stepper_setup(static_cast<std::int16_t>(to.z - from.z), height);
    if constexpr (smooth) edge.step_c = stepper_setup(static_cast<std::int16_t>(to.c - from.c), height);
    return edge;
}

template <bool smooth, CarryRule rule>
[[gnu::always_inline]] inline void advance_edge(Edge& edge) {
    edge.x = stepper_step<rule>(edge.step_x, edge.x);
    edge.z = stepper_step<rule>(edge.step_z, edge.z);
    if constexpr (smooth) edge.c = stepper_step<rule>(edge.step_c, edge.c);
}

// The short edge gives the span's first endpoint, so a one-pixel row takes
// the short edge's depth and colour.
template <bool smooth>
void draw_row(const Edge& short_edge, const Edge& long_edge, std::int16_t row, std::int16_t color) {
    if constexpr (smooth)
        span_smooth(short_edge.x, short_edge.z, short_edge.c, long_edge.x, long_edge.z, long_edge.c, row);
    else
        span_flat(short_edge.x, short_edge.z, long_edge.x, long_edge.z, color, row);
}

// Smooth triangles step their edges by the strict rule and stop above the
// bottom row; flat triangles step by the inclusive rule and draw the bottom
// row too. Both halves run at least once, so the top row always holds the top
// vertex's pixel alone. The long edge keeps its values and error terms from
// the upper half into the lower one.
template <bool smooth>
void fill_triangle(Vertex top, Vertex middle, Vertex bottom, std::int16_t color) {
    constexpr CarryRule rule = smooth ? CarryRule::strict : CarryRule::inclusive;
    order_vertices(top, middle, bottom);
    Edge long_edge = start_edge<smooth>(top, bottom);
    Edge short_edge = start_edge<smooth>(top, middle);
    std::int16_t row = top.y;
    do {
        draw_row<smooth>(short_edge, long_edge, row, color);
        advance_edge<smooth, rule>(short_edge);
        advance_edge<smooth, rule>(long_edge);
        ++row;
    } while (row < middle.y);
    // When top and middle share a row, this half starts one row below the
    // middle vertex, from the middle vertex's values.
    short_edge = start_edge<smooth>(middle, bottom);
    do {
        draw_row<smooth>(short_edge, long_edge, row, color);
        advance_edge<smooth, rule>(short_edge);
        advance_edge<smooth, rule>(long_edge);
        ++row;
    } while (smooth ? row < bottom.y : row <= bottom.y);
}

}  // namespace

void fill_triangle_smooth(std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t c0, std::int16_t x1,
                          std::int16_t y1, std::int16_t z1, std::int16_t c1, std::int16_t x2, std::int16_t y2,
                          std::int16_t z2, std::int16_t c2) {
    fill_triangle<true>({x0, y0, z0, c0}, {x1, y1, z1, c1}, {x2, y2, z2, c2}, 0);
}

void fill_triangle_flat(std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t x1, std::int16_t y1,
                        std::int16_t z1, std::int16_t x2, std::int16_t y2, std::int16_t z2, std::int16_t color) {
    fill_triangle<false>({x0, y0, z0, 0}, {x1, y1, z1, 0}, {x2, y2, z2, 0}, color);
}
