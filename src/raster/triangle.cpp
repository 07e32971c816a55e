// Triangle scan conversion: the vertices ordered top to bottom, the long edge
// and the two short edges walked with steppers, one span per row.
#include <cstdint>

#include "lanes.h"
#include "raster.h"

namespace {

struct Vertex {
    std::int16_t x, y, z, c;  // column, row (grows downward), depth, colour
};

// ---- Vertex order -----------------------------------------------------------

// A vertex as one 64-bit word (column, row, depth and colour from the low 16
// bits up), so an exchange is a selection between words, made by masks:
// which exchange happens is as good as random per triangle. The words are
// put together and taken apart in registers; a vertex assembled in memory
// from its four parts and read back whole would wait for the stores.
using PackedVertex = std::uint64_t;

PackedVertex pack(std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t c) {
    return static_cast<PackedVertex>(static_cast<std::uint16_t>(x)) |
           static_cast<PackedVertex>(static_cast<std::uint16_t>(y)) << 16 |
           static_cast<PackedVertex>(static_cast<std::uint16_t>(z)) << 32 |
           static_cast<PackedVertex>(static_cast<std::uint16_t>(c)) << 48;
}

Vertex unpack(PackedVertex v) {
    return {static_cast<std::int16_t>(v), static_cast<std::int16_t>(v >> 16), static_cast<std::int16_t>(v >> 32),
            static_cast<std::int16_t>(v >> 48)};
}

PackedVertex pick(bool which, PackedVertex if_true, PackedVertex if_false) {
    return if_false ^ ((if_true ^ if_false) & -static_cast<PackedVertex>(which));
}

std::int16_t row_of(PackedVertex v) { return static_cast<std::int16_t>(v >> 16); }

// Exactly these comparisons, so vertices on equal rows are ordered by them:
// if Q's row <= P's, exchange P with R when R's row <= Q's, else P with Q;
// otherwise exchange P with R when R's row <= P's; then exchange Q with R
// when R's row <= Q's. With all three rows equal the top is the third vertex
// given, the middle the first and the bottom the second.
void order_vertices(PackedVertex p, PackedVertex q, PackedVertex r, Vertex& top, Vertex& middle, Vertex& bottom) {
    const bool q_above = row_of(q) <= row_of(p);
    const bool swap_pr = q_above ? row_of(r) <= row_of(q) : row_of(r) <= row_of(p);
    const bool swap_pq = q_above && !swap_pr;
    const PackedVertex p1 = pick(swap_pr, r, pick(swap_pq, q, p));
    const PackedVertex q1 = pick(swap_pq, p, q);
    const PackedVertex r1 = pick(swap_pr, p, r);
    const bool swap_qr = row_of(r1) <= row_of(q1);
    top = unpack(p1);
    middle = unpack(pick(swap_qr, r1, q1));
    bottom = unpack(pick(swap_qr, q1, r1));
}

// ---- Triangles of at most sixteen rows, in lanes ------------------------------

void put_lanes(std::int16_t* to, Lanes lanes) { __builtin_memcpy(to, &lanes, sizeof lanes); }

// The nine edge steppers of a triangle, set up in lanes: columns, depths and
// colours of the long edge (top to bottom), the upper edge (top to middle)
// and the lower edge (middle to bottom). The lower edge's colour, used by
// smooth triangles only, is set up on its own.
constexpr int long_x = 0, long_z = 1, upper_x = 2, upper_z = 3, lower_x = 4, lower_z = 5, long_c = 6, upper_c = 7;

struct EdgeSteppers {
    Lanes start;
    LaneSetups steps;
    int lower_c_start, lower_c_quotient, lower_c_row;
    int upper_rows;  // rows of the upper half, at least one
};

template <bool smooth>
[[gnu::always_inline]] inline EdgeSteppers set_up_edges(const Vertex& t, const Vertex& m, const Vertex& b, int upper_rows) {
    const auto long_height = static_cast<std::int16_t>(b.y - t.y);
    const auto upper_height = static_cast<std::int16_t>(m.y - t.y);
    const auto lower_height = static_cast<std::int16_t>(b.y - m.y);
    const Lanes start = {t.x, t.z, t.x, t.z, m.x, m.z, t.c, t.c};
    const Lanes delta = wrapping_sub(Lanes{b.x, b.z, m.x, m.z, b.x, b.z, b.c, m.c}, start);
    const Lanes count = {long_height, long_height, upper_height, upper_height,
                         lower_height, lower_height, long_height, upper_height};
    const auto& r = small_reciprocals;
    const std::uint16_t r_long = r[long_height], r_upper = r[upper_height], r_lower = r[lower_height];
    const UnsignedLanes reciprocal = {r_long, r_long, r_upper, r_upper, r_lower, r_lower, r_long, r_upper};
    EdgeSteppers e{start, set_up_lanes(count, delta, reciprocal), m.c, 0, 0, upper_rows};
    if constexpr (smooth) {
        const OneSetup c = set_up_one(static_cast<std::int16_t>(b.c - m.c), lower_height);
        e.lower_c_quotient = c.quotient;
        e.lower_c_row = c.row;
    }
    return e;
}

// Each row's span put in order and its steppers set up, eight rows at a
// time: the leftmost column, the pixel count less one, the depth and colour
// at the left end and their changes to the right end, and those changes'
// quotients and carry-table rows. A row whose long end lies left of its
// short end is turned round; equal columns keep the short end first.
struct RowSpans {
    std::int16_t left[table_steps], n[table_steps], z[table_steps], z_delta[table_steps];
    std::int16_t c[table_steps], c_delta[table_steps];
    std::int16_t z_quotient[table_steps], z_row[table_steps];
    std::int16_t c_quotient[table_steps], c_row[table_steps];
};

// Rows first..first+7 of one quantity: the long edge's values, and the short
// edge's, which are the upper edge's for the upper half's rows and the lower
// edge's, from its step 0, for the rows after.
template <CarryRule rule>
[[gnu::always_inline]] inline void edge_rows(const EdgeSteppers& e, int long_lane, int upper_lane, int lower_lane,
                                             int first, Lanes& long_end, Lanes& short_end) {
    const LaneSetups& s = e.steps;
    long_end = stepped_lanes<rule>(e.start[long_lane], s.quotient[long_lane], s.row[long_lane], first);
    const Lanes upper = stepped_lanes<rule>(e.start[upper_lane], s.quotient[upper_lane], s.row[upper_lane], first);
    const Lanes lower =
        stepped_lanes<rule>(e.start[lower_lane], s.quotient[lower_lane], s.row[lower_lane], first - e.upper_rows);
    const Lanes in_upper = lane_index + static_cast<std::int16_t>(first) < static_cast<std::int16_t>(e.upper_rows);
    short_end = (upper & in_upper) | (lower & ~in_upper);
}

// The span of each row in order, its ends given by swap (all ones where the
// long end is the left one): the left end's value and the change to the
// right end.
[[gnu::always_inline]] inline void put_in_order(Lanes short_end, Lanes long_end, Lanes swap, std::int16_t* value,
                                                std::int16_t* change) {
    put_lanes(value, (long_end & swap) | (short_end & ~swap));
    put_lanes(change, negated_where(wrapping_sub(long_end, short_end), swap));
}

template <bool smooth>
[[gnu::always_inline]] inline void set_up_rows(const EdgeSteppers& e, RowSpans& spans, int first) {
    constexpr CarryRule rule = smooth ? CarryRule::strict : CarryRule::inclusive;
    Lanes lx, sx, lz, sz;
    edge_rows<rule>(e, long_x, upper_x, lower_x, first, lx, sx);
    edge_rows<rule>(e, long_z, upper_z, lower_z, first, lz, sz);
    const Lanes swap = lx < sx;
    const Lanes n = negated_where(wrapping_sub(lx, sx), swap);
    put_lanes(spans.left + first, (lx & swap) | (sx & ~swap));
    put_lanes(spans.n + first, n);
    const UnsignedLanes reciprocal = reciprocals_of(n);
    const Lanes z_delta = negated_where(wrapping_sub(lz, sz), swap);
    put_in_order(sz, lz, swap, spans.z + first, spans.z_delta + first);
    const LaneSetups z = set_up_lanes(n, z_delta, reciprocal);
    put_lanes(spans.z_quotient + first, z.quotient);
    put_lanes(spans.z_row + first, z.row);
    if constexpr (smooth) {
        const LaneSetups& s = e.steps;
        const Lanes lc = stepped_lanes<rule>(e.start[long_c], s.quotient[long_c], s.row[long_c], first);
        const Lanes upper = stepped_lanes<rule>(e.start[upper_c], s.quotient[upper_c], s.row[upper_c], first);
        const Lanes lower = stepped_lanes<rule>(e.lower_c_start, e.lower_c_quotient, e.lower_c_row, first - e.upper_rows);
        const Lanes in_upper = lane_index + static_cast<std::int16_t>(first) < static_cast<std::int16_t>(e.upper_rows);
        const Lanes sc = (upper & in_upper) | (lower & ~in_upper);
        const Lanes c_delta = negated_where(wrapping_sub(lc, sc), swap);
        put_in_order(sc, lc, swap, spans.c + first, spans.c_delta + first);
        const LaneSetups c = set_up_lanes(n, c_delta, reciprocal);
        put_lanes(spans.c_quotient + first, c.quotient);
        put_lanes(spans.c_row + first, c.row);
    }
}

template <bool smooth>
[[gnu::always_inline]] inline void draw_row(const RowSpans& spans, int r, int y, std::int16_t color) {
    const int left = spans.left[r];
    const int n = spans.n[r];
    const int c = smooth ? spans.c[r] : color;
    if (!fits_lanes(left, n)) [[unlikely]] {
        draw_long_span<smooth>(left, n, spans.z[r], spans.z_delta[r], c, smooth ? spans.c_delta[r] : 0, y);
        return;
    }
    draw_lanes_span<smooth>(depth_buffer[y] + left, color_buffer + y * viewport_width + left, n, spans.z[r],
                            spans.z_quotient[r], spans.z_row[r], c, smooth ? spans.c_quotient[r] : 0,
                            smooth ? spans.c_row[r] : 0);
}

// The rows a triangle draws: the upper half at least one, from the top row;
// the lower half, from the row below it, down to the row above the bottom
// (smooth) or the bottom row itself (flat), and at least one.
struct RowCount {
    int upper, all;
};

template <bool smooth>
RowCount rows_of(const Vertex& t, const Vertex& m, const Vertex& b) {
    const int upper = m.y - t.y > 0 ? m.y - t.y : 1;
    const int lower = b.y - t.y - upper + (smooth ? 0 : 1);
    return {upper, upper + (lower > 0 ? lower : 1)};
}

// A triangle at most sixteen rows tall, the common case; tall when it has
// more than eight rows. Row r of the long edge holds its values after r
// steps, of the short edge the upper edge's after r steps or the lower
// edge's after r - upper steps.
// Only the rows inside the band are set up and drawn.
template <bool smooth, bool tall>
void fill_lanes_triangle(const Vertex& t, const Vertex& m, const Vertex& b, RowCount rows, std::int16_t color,
                         RowBand band) {
    const int first = band.first > t.y ? band.first - t.y : 0;
    const int end = band.last - t.y + 1 < rows.all ? band.last - t.y + 1 : rows.all;
    if (first >= end) return;
    const EdgeSteppers edges = set_up_edges<smooth>(t, m, b, rows.upper);
    RowSpans spans;
    if (first < lane_count) set_up_rows<smooth>(edges, spans, 0);
    if constexpr (tall)
        if (end > lane_count) set_up_rows<smooth>(edges, spans, lane_count);
    for (int r = first; r < end; ++r) draw_row<smooth>(spans, r, t.y + r, color);
}

// ---- Taller triangles, edge by edge -------------------------------------------

// One edge's current column, depth and colour, each with its own stepper
// whose count is the edge's height in rows.
template <CarryRule rule>
struct Edge {
    int x, z, c;
    LoopStepper<rule> step_x, step_z, step_c;
};

// Starts at `from` and steps toward `to`; an edge of height 0 gets zero
// steppers and never moves. Flat triangles need no colour stepper.
template <bool smooth, CarryRule rule>
Edge<rule> start_edge(const Vertex& from, const Vertex& to) {
    const auto height = static_cast<std::int16_t>(to.y - from.y);
    Edge<rule> edge{from.x, from.z, from.c, {}, {}, {}};
    edge.step_x = loop_stepper<rule>(static_cast<std::int16_t>(to.x - from.x), height);
    edge.step_z = loop_stepper<rule>(static_cast<std::int16_t>(to.z - from.z), height);
    if constexpr (smooth) edge.step_c = loop_stepper<rule>(static_cast<std::int16_t>(to.c - from.c), height);
    return edge;
}

template <bool smooth, CarryRule rule>
void advance_edge(Edge<rule>& edge) {
    edge.x = loop_step(edge.step_x, edge.x);
    edge.z = loop_step(edge.step_z, edge.z);
    if constexpr (smooth) edge.c = loop_step(edge.step_c, edge.c);
}

// The short edge gives the span's first endpoint, so a one-pixel row takes
// the short edge's depth and colour.
template <bool smooth, CarryRule rule>
void draw_edge_row(const Edge<rule>& short_edge, const Edge<rule>& long_edge, std::int16_t row, std::int16_t color,
                   RowBand band) {
    if (row < band.first || row > band.last) return;
    if constexpr (smooth)
        span_smooth(short_edge.x, short_edge.z, short_edge.c, long_edge.x, long_edge.z, long_edge.c, row);
    else
        span_flat(short_edge.x, short_edge.z, long_edge.x, long_edge.z, color, row);
}

// Both halves run at least once, so the top row always holds the top
// vertex's pixel alone. The long edge keeps its values and error terms from
// the upper half into the lower one.
// Rows outside the band are walked but not drawn, and the walk ends below
// the band.
template <bool smooth>
void fill_edge_triangle(const Vertex& top, const Vertex& middle, const Vertex& bottom, std::int16_t color,
                        RowBand band) {
    constexpr CarryRule rule = smooth ? CarryRule::strict : CarryRule::inclusive;
    Edge<rule> long_edge = start_edge<smooth, rule>(top, bottom);
    Edge<rule> short_edge = start_edge<smooth, rule>(top, middle);
    std::int16_t row = top.y;
    do {
        draw_edge_row<smooth, rule>(short_edge, long_edge, row, color, band);
        advance_edge<smooth, rule>(short_edge);
        advance_edge<smooth, rule>(long_edge);
        ++row;
    } while (row < middle.y);
    if (row > band.last) return;
    // When top and middle share a row, this half starts one row below the
    // middle vertex, from the middle vertex's values.
    short_edge = start_edge<smooth, rule>(middle, bottom);
    do {
        draw_edge_row<smooth, rule>(short_edge, long_edge, row, color, band);
        advance_edge<smooth, rule>(short_edge);
        advance_edge<smooth, rule>(long_edge);
        ++row;
    } while (row <= band.last && (smooth ? row < bottom.y : row <= bottom.y));
}

// Smooth triangles step their edges by the strict rule and stop above the
// bottom row; flat triangles step by the inclusive rule and draw the bottom
// row too.
template <bool smooth>
void fill_triangle(PackedVertex p, PackedVertex q, PackedVertex r, std::int16_t color, RowBand band) {
    Vertex top, middle, bottom;
    order_vertices(p, q, r, top, middle, bottom);
    if (bottom.y - top.y > table_count_limit) [[unlikely]] {
        fill_edge_triangle<smooth>(top, middle, bottom, color, band);
        return;
    }
    const RowCount rows = rows_of<smooth>(top, middle, bottom);
    if (rows.all > lane_count)
        fill_lanes_triangle<smooth, true>(top, middle, bottom, rows, color, band);
    else
        fill_lanes_triangle<smooth, false>(top, middle, bottom, rows, color, band);
}

}  // namespace

void fill_triangle_smooth(std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t c0, std::int16_t x1,
                          std::int16_t y1, std::int16_t z1, std::int16_t c1, std::int16_t x2, std::int16_t y2,
                          std::int16_t z2, std::int16_t c2) {
    fill_triangle<true>(pack(x0, y0, z0, c0), pack(x1, y1, z1, c1), pack(x2, y2, z2, c2), 0, all_rows);
}

void fill_triangle_flat(std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t x1, std::int16_t y1,
                        std::int16_t z1, std::int16_t x2, std::int16_t y2, std::int16_t z2, std::int16_t color) {
    fill_triangle<false>(pack(x0, y0, z0, 0), pack(x1, y1, z1, 0), pack(x2, y2, z2, 0), color, all_rows);
}

void fill_triangle_smooth_rows(RowBand band, std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t c0,
                               std::int16_t x1, std::int16_t y1, std::int16_t z1, std::int16_t c1, std::int16_t x2,
                               std::int16_t y2, std::int16_t z2, std::int16_t c2) {
    fill_triangle<true>(pack(x0, y0, z0, c0), pack(x1, y1, z1, c1), pack(x2, y2, z2, c2), 0, band);
}

void fill_triangle_flat_rows(RowBand band, std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t x1,
                             std::int16_t y1, std::int16_t z1, std::int16_t x2, std::int16_t y2, std::int16_t z2,
                             std::int16_t color) {
    fill_triangle<false>(pack(x0, y0, z0, 0), pack(x1, y1, z1, 0), pack(x2, y2, z2, 0), color, band);
}
