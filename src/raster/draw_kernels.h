// The raster's drawing, included once by each kernels_*.cpp and so compiled
// once for each instruction set: spans, and triangles set up sixteen at a
// time, one to a lane, then drawn one after another in the order given.
//
// The plain meaning is the steppers of raster.h: a triangle's vertices put
// in order top to bottom, its long edge (top to bottom) and short edges (top
// to middle, then middle to bottom) stepped row by row, and each row's span
// stepped pixel by pixel between the short end and the long end.
// tests/raster/plain_raster.h is the reference rasteriser written that way,
// and tests/raster/lanes_test.cpp holds this code to it, pixel for pixel.
#pragma once

#include <cstdint>

#include "kernels.h"
#include "lanes.h"
#include "raster.h"

// Sixteen-lane values pass between these functions in registers of the
// build's own instruction set; all have internal linkage and are inlined, so
// no calling convention between builds is at stake. (Left off for the rest
// of the file that includes this one: templates are instantiated at its end.)
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// ---- Spans ------------------------------------------------------------------

// A pixel is written when the stored depth is greater than or equal to the new
// one: smaller is nearer, and on equal depths the later write wins. The row is
// located once; each following pixel is the next element of both buffers.
// Only the low 8 bits of a colour are stored. A single pixel (x0 = x1) keeps
// the first endpoint's depth and colour.
template <bool smooth>
void draw_span(std::int16_t x0, std::int16_t z0, std::int16_t c0, std::int16_t x1, std::int16_t z1, std::int16_t c1,
               std::int16_t y) {
    const bool swap = x1 < x0;
    const int left = swap ? x1 : x0;
    const int n = static_cast<std::int16_t>((swap ? x0 : x1) - left);
    const int z = swap ? z1 : z0;
    const auto z_delta = static_cast<std::int16_t>((swap ? z0 : z1) - z);
    const int c = smooth && swap ? c1 : c0;
    const auto c_delta = static_cast<std::int16_t>(smooth ? (swap ? c0 : c1) - c : 0);
    if (!fits_lanes(left, n)) {
        draw_long_span<smooth>(left, n, z, z_delta, c, c_delta, y);
        return;
    }
    const OneSetup depth_setup = set_up_one(z_delta, n);
    const OneSetup color_setup = set_up_one(c_delta, n);
    draw_lanes_span<smooth>(left, depth_buffer[y] + left, color_buffer + y * viewport_width + left, n, z,
                            depth_setup.quotient, carries_offset(depth_setup.row), c, color_setup.quotient,
                            carries_offset(color_setup.row));
}

void span_smooth_kernel(std::int16_t x0, std::int16_t z0, std::int16_t c0, std::int16_t x1, std::int16_t z1,
                        std::int16_t c1, std::int16_t y) {
    draw_span<true>(x0, z0, c0, x1, z1, c1, y);
}

void span_flat_kernel(std::int16_t x0, std::int16_t z0, std::int16_t x1, std::int16_t z1, std::int16_t color,
                      std::int16_t y) {
    draw_span<false>(x0, z0, color, x1, z1, 0, y);
}

// ---- Triangles taller than sixteen rows, edge by edge ---------------------------

struct Vertex {
    std::int16_t x, y, z, c;  // column, row (grows downward), depth, colour
};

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
    draw_span<smooth>(static_cast<std::int16_t>(short_edge.x), static_cast<std::int16_t>(short_edge.z),
                      static_cast<std::int16_t>(smooth ? short_edge.c : color), static_cast<std::int16_t>(long_edge.x),
                      static_cast<std::int16_t>(long_edge.z), static_cast<std::int16_t>(long_edge.c), row);
}

// Both halves run at least once, so the top row always holds the top
// vertex's pixel alone. The long edge keeps its values and error terms from
// the upper half into the lower one. Smooth triangles step their edges by
// the strict rule and stop above the bottom row; flat triangles step by the
// inclusive rule and draw the bottom row too. Rows outside the band are
// walked but not drawn, and the walk ends below the band.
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

// ---- Triangles of at most sixteen rows, one to a lane ---------------------------

// The loops over a batch's rows take two rows a turn where a register holds
// sixteen lanes, sharing the loop's own steps; with eight lanes (a batch in
// two halves, eight-lane spans whose length takes a branch) that came to
// more instructions, not fewer.
#if defined(__AVX2__)
#define KELVER_TWO_ROWS_A_TURN _Pragma("GCC unroll 2")
#else
#define KELVER_TWO_ROWS_A_TURN
#endif

// The lanes of a set-up: sixteen where a register holds them, else eight (a
// batch is then set up in two halves), so that no comparison of lanes is
// split into single values.
#if defined(__AVX2__)
using SetUpLanes = WideLanes;
constexpr SetUpLanes set_up_index = wide_lane_index;
#else
using SetUpLanes = Lanes;
constexpr SetUpLanes set_up_index = lane_index;
#endif
using UnsignedSetUpLanes = Unsigned<SetUpLanes>;
constexpr int set_up_width = sizeof(SetUpLanes) / sizeof(std::int16_t);

// One corner of each triangle of a batch.
struct CornerLanes {
    SetUpLanes x, y, z, c;
};

// The batch's corners, four values each, turned into lanes of one value by
// interleaving words: two corners in a register (on sixteen-lane builds the
// same two of the last eight triangles beside them, as the interleavings of
// 256-bit registers keep to their halves), then their words two by two,
// four by four, and the halves of two registers.
#if defined(__AVX2__)
[[gnu::always_inline]] inline SetUpLanes two_corners(const BatchCorner* corner) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(corner));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(corner + 8));
    return reinterpret_cast<SetUpLanes>(_mm256_inserti128_si256(_mm256_castsi128_si256(first), last, 1));
}
[[gnu::always_inline]] inline SetUpLanes low_words(SetUpLanes a, SetUpLanes b) {
    return reinterpret_cast<SetUpLanes>(_mm256_unpacklo_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
[[gnu::always_inline]] inline SetUpLanes high_words(SetUpLanes a, SetUpLanes b) {
    return reinterpret_cast<SetUpLanes>(_mm256_unpackhi_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
[[gnu::always_inline]] inline SetUpLanes low_halves(SetUpLanes a, SetUpLanes b) {
    return reinterpret_cast<SetUpLanes>(_mm256_unpacklo_epi64(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
[[gnu::always_inline]] inline SetUpLanes high_halves(SetUpLanes a, SetUpLanes b) {
    return reinterpret_cast<SetUpLanes>(_mm256_unpackhi_epi64(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
#else
[[gnu::always_inline]] inline SetUpLanes two_corners(const BatchCorner* corner) {
    SetUpLanes lanes;
    __builtin_memcpy(&lanes, corner, sizeof lanes);
    return lanes;
}
[[gnu::always_inline]] inline SetUpLanes low_words(SetUpLanes a, SetUpLanes b) {
    return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}
[[gnu::always_inline]] inline SetUpLanes high_words(SetUpLanes a, SetUpLanes b) {
    return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
[[gnu::always_inline]] inline SetUpLanes low_halves(SetUpLanes a, SetUpLanes b) {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
}
[[gnu::always_inline]] inline SetUpLanes high_halves(SetUpLanes a, SetUpLanes b) {
    return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}
#endif

// Corner k of the triangles from `first` on. Corners 0 and 2 interleaved
// give x0 x2 y0 y2 z0 z2 c0 c2; with 1 and 3 so interleaved, again x0 x1
// x2 x3 y0 .. y3; and with 4 to 7 so, the halves hold x0 .. x7 and the rest.
[[gnu::always_inline]] inline CornerLanes corner_lanes(const TriangleBatch& batch, int k, int first) {
    const BatchCorner* const corner = batch.corners[k] + first;
    const SetUpLanes a = two_corners(corner), b = two_corners(corner + 2), c = two_corners(corner + 4),
                     d = two_corners(corner + 6);
    const SetUpLanes ab_low = low_words(a, b), ab_high = high_words(a, b);
    const SetUpLanes cd_low = low_words(c, d), cd_high = high_words(c, d);
    const SetUpLanes xy_first = low_words(ab_low, ab_high), zc_first = high_words(ab_low, ab_high);
    const SetUpLanes xy_last = low_words(cd_low, cd_high), zc_last = high_words(cd_low, cd_high);
    return {low_halves(xy_first, xy_last), high_halves(xy_first, xy_last), low_halves(zc_first, zc_last),
            high_halves(zc_first, zc_last)};
}

CornerLanes pick_corners(SetUpLanes which, const CornerLanes& a, const CornerLanes& b) {
    return {pick_lanes(which, a.x, b.x), pick_lanes(which, a.y, b.y), pick_lanes(which, a.z, b.z),
            pick_lanes(which, a.c, b.c)};
}

// The corners P, Q, R of each triangle put in order by exactly these
// comparisons, so corners on equal rows are ordered by them: if Q's row <=
// P's, exchange P with R when R's row <= Q's, else P with Q; otherwise
// exchange P with R when R's row <= P's; then exchange Q with R when R's row
// <= Q's. With all three rows equal the top is the third corner given, the
// middle the first and the bottom the second.
struct OrderedCorners {
    CornerLanes top, middle, bottom;
};

// A corner's colour from its level and its triangle's reflectance.
[[gnu::always_inline]] inline void colour_from_level(CornerLanes& corner, UnsignedSetUpLanes reflectance) {
    corner.c = reinterpret_cast<SetUpLanes>((as_unsigned(corner.c) * reflectance) >> 8);
}

// A lit batch's corners hold levels: their colours are formed first.
template <bool lit>
[[gnu::always_inline]] inline void order_corners(const TriangleBatch& batch, int first, OrderedCorners& ordered) {
    CornerLanes p = corner_lanes(batch, 0, first), q = corner_lanes(batch, 1, first), r = corner_lanes(batch, 2, first);
    if constexpr (lit) {
        UnsignedSetUpLanes reflectance;
        __builtin_memcpy(&reflectance, batch.reflectance + first, sizeof reflectance);
        colour_from_level(p, reflectance);
        colour_from_level(q, reflectance);
        colour_from_level(r, reflectance);
    }
    const SetUpLanes q_above = q.y <= p.y;
    const SetUpLanes swap_pr = pick_lanes(q_above, SetUpLanes(r.y <= q.y), SetUpLanes(r.y <= p.y));
    const SetUpLanes swap_pq = q_above & ~swap_pr;
    const CornerLanes p1 = pick_corners(swap_pr, r, pick_corners(swap_pq, q, p));
    const CornerLanes q1 = pick_corners(swap_pq, p, q);
    const CornerLanes r1 = pick_corners(swap_pr, p, r);
    const SetUpLanes swap_qr = r1.y <= q1.y;
    ordered = {p1, pick_corners(swap_qr, r1, q1), pick_corners(swap_qr, q1, r1)};
}

// The steppers of one quantity (column, depth or colour) along the three
// edges: long (top to bottom), upper (top to middle), lower (middle to
// bottom, from its step 0 at the first row of the lower half).
struct EdgeLanes {
    LaneSteppers<SetUpLanes> long_edge, upper, lower;
};

struct Heights {
    SetUpLanes long_edge, upper, lower;
    UnsignedSetUpLanes long_reciprocal, upper_reciprocal, lower_reciprocal;
};

[[gnu::always_inline]] inline EdgeLanes edge_lanes(SetUpLanes top, SetUpLanes middle, SetUpLanes bottom,
                                                   const Heights& h) {
    return {lane_steppers(top, h.long_edge, wrapping_sub(bottom, top), h.long_reciprocal),
            lane_steppers(top, h.upper, wrapping_sub(middle, top), h.upper_reciprocal),
            lane_steppers(middle, h.lower, wrapping_sub(bottom, middle), h.lower_reciprocal)};
}

// A row's values of one quantity at the long end and the short end, row r
// of the set-up: the short end is the upper edge's in the upper half's rows,
// the lower edge's from the row where the lower half begins. The steppers
// then move on a row. Where a blend is one instruction (sixteen-lane
// set-ups), the upper edge's stepper is replaced by the lower edge's as its
// first row comes, so that the lower one is only read; elsewhere both are
// stepped, the lower one only once its rows have begun.
constexpr bool short_edge_replaced = set_up_width == wide_lane_count;

template <CarryRule rule>
[[gnu::always_inline]] inline void edge_row(EdgeLanes& e, int r, SetUpLanes last_upper_row, SetUpLanes& long_end,
                                            SetUpLanes& short_end) {
    const SetUpLanes row = SetUpLanes{} + static_cast<std::int16_t>(r);
    long_end = e.long_edge.value;
    lane_step<rule>(e.long_edge);
    if constexpr (short_edge_replaced) {
        const SetUpLanes lower_begins = row == wrapping_add(last_upper_row, SetUpLanes{} + 1);
        LaneSteppers<SetUpLanes>& s = e.upper;
        const LaneSteppers<SetUpLanes>& lower = e.lower;
        s.value = pick_lanes(lower_begins, lower.value, s.value);
        s.error = pick_lanes(lower_begins, lower.error, s.error);
        s.remainder = pick_lanes(lower_begins, lower.remainder, s.remainder);
        s.count = pick_lanes(lower_begins, lower.count, s.count);
        s.quotient = pick_lanes(lower_begins, lower.quotient, s.quotient);
        s.carry_step = pick_lanes(lower_begins, lower.carry_step, s.carry_step);
        short_end = s.value;
        lane_step<rule>(s);
    } else {
        const SetUpLanes in_lower = row > last_upper_row;
        short_end = pick_lanes(in_lower, e.lower.value, e.upper.value);
        lane_step<rule>(e.upper);
        lane_step_where<rule>(e.lower, in_lower);
    }
}

// Each row's span put in order and its steppers set up: the leftmost column,
// the pixel count less one, whether it fits the lanes (when it
// fits_wide_lanes on a build with sixteen-lane spans, fits_lanes on others:
// n * 16, where the mask of its lanes starts in lane_masks.wide_up_to, for
// the sixteen-lane draw; -1 where it does not fit),
// the depth and colour at the left end and their changes to the right end,
// and those changes' quotients and carries_offset; [row][triangle]. A row
// whose long end lies left of its short end is turned round (swap); equal
// columns keep the short end first.
struct RowSpans {
    std::int16_t left[table_steps][batch_triangles], n[table_steps][batch_triangles];
    std::int16_t fit[table_steps][batch_triangles];
    std::int16_t z[table_steps][batch_triangles], z_delta[table_steps][batch_triangles];
    std::int16_t z_quotient[table_steps][batch_triangles], z_carries[table_steps][batch_triangles];
    std::int16_t c[table_steps][batch_triangles], c_delta[table_steps][batch_triangles];
    std::int16_t c_quotient[table_steps][batch_triangles], c_carries[table_steps][batch_triangles];
    std::int16_t swap[table_steps][batch_triangles];
    std::uint16_t reciprocal[table_steps][batch_triangles];  // of n
};

void put_lanes(std::int16_t* to, SetUpLanes lanes) { __builtin_memcpy(to, &lanes, sizeof lanes); }
void put_lanes(std::uint16_t* to, UnsignedSetUpLanes lanes) { __builtin_memcpy(to, &lanes, sizeof lanes); }
template <class V>
V lanes_at(const void* from) {
    V lanes;
    __builtin_memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

// The greatest lane: each half folded onto the other until one lane is left.
SetUpLanes lanes_max(SetUpLanes a, SetUpLanes b) { return pick_lanes(SetUpLanes(a > b), a, b); }

int greatest_lane(SetUpLanes v) {
#if defined(__AVX2__)
    v = lanes_max(v, __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
    v = lanes_max(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3));
    v = lanes_max(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1));
    v = lanes_max(v, __builtin_shufflevector(v, v, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0));
#else
    v = lanes_max(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3));
    v = lanes_max(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 2, 3, 0, 1));
    v = lanes_max(v, __builtin_shufflevector(v, v, 1, 0, 1, 0, 1, 0, 1, 0));
#endif
    return v[0];
}

// What the drawing of each triangle needs besides its rows' spans.
struct BatchRows {
    std::int16_t all[batch_triangles];  // rows drawn from the top row; 0 for a tall triangle
    // Of the rows drawn, the first and the end inside the band (first >= end:
    // none), the row of the viewport where they begin and where that row
    // starts in the colour buffer.
    std::int16_t band_first[batch_triangles], band_end[batch_triangles], band_top[batch_triangles];
    std::uint16_t band_pixels[batch_triangles];
    // All ones for a tall triangle, or one with a row drawn that does not
    // fit the short-span lanes.
    std::int16_t special[batch_triangles];
    OrderedCorners corners;             // for the tall ones
    Heights heights;
    SetUpLanes last_upper_row;  // rows of the upper half less one: later rows are the lower half's
    SetUpLanes all_lanes;       // `all` in lanes
    int row_count;         // rows of the tallest
};

// The columns of every row: the span's order, left end and count. Inlined
// into each batch's set-up (smooth and lit batches share it), whose
// steppers it takes in registers.
template <CarryRule rule>
[[gnu::always_inline]] inline void set_up_columns(const OrderedCorners& o, BatchRows& rows, RowSpans& spans) {
    EdgeLanes x = edge_lanes(o.top.x, o.middle.x, o.bottom.x, rows.heights);
    SetUpLanes unfit{};
    KELVER_TWO_ROWS_A_TURN
    for (int r = 0; r < rows.row_count; ++r) {
        const SetUpLanes row = SetUpLanes{} + static_cast<std::int16_t>(r);
        SetUpLanes lx, sx;
        edge_row<rule>(x, r, rows.last_upper_row, lx, sx);
        const SetUpLanes swap = lx < sx;
        const SetUpLanes n = negated_where(wrapping_sub(lx, sx), swap);
        const SetUpLanes left = pick_lanes(swap, lx, sx);
        const SetUpLanes lanes_read = wide_spans ? SetUpLanes{} + table_steps
                                                 : pick_lanes(SetUpLanes(n < lane_count), SetUpLanes{} + lane_count,
                                                              SetUpLanes{} + table_steps);
        put_lanes(spans.left[r], left);
        put_lanes(spans.n[r], n);
        const SetUpLanes fit = (n <= table_count_limit) & (left <= viewport_width - lanes_read);
        put_lanes(spans.fit[r], wrapping_mul(n, SetUpLanes{} + static_cast<std::int16_t>(wide_lane_count)) | ~fit);
        put_lanes(spans.swap[r], swap);
        put_lanes(spans.reciprocal[r], reciprocals_of(n));
        unfit |= ~fit & (row < rows.all_lanes);
    }
    put_lanes(rows.special, unfit | (rows.all_lanes == 0));
}

// One quantity (depth or colour) of every row: its value at the span's left
// end, its change to the right end, and that change's set-up over the span.
template <CarryRule rule>
[[gnu::always_inline]] inline void set_up_quantity(SetUpLanes top, SetUpLanes middle, SetUpLanes bottom,
                                                   const BatchRows& rows, RowSpans& spans,
                                                   std::int16_t (*value)[batch_triangles],
                                                   std::int16_t (*change)[batch_triangles],
                                                   std::int16_t (*quotient)[batch_triangles],
                                                   std::int16_t (*carries)[batch_triangles]) {
    EdgeLanes e = edge_lanes(top, middle, bottom, rows.heights);
    KELVER_TWO_ROWS_A_TURN
    for (int r = 0; r < rows.row_count; ++r) {
        SetUpLanes long_end, short_end;
        edge_row<rule>(e, r, rows.last_upper_row, long_end, short_end);
        const auto swap = lanes_at<SetUpLanes>(spans.swap[r]);
        const SetUpLanes delta = negated_where(wrapping_sub(long_end, short_end), swap);
        put_lanes(value[r], pick_lanes(swap, long_end, short_end));
        put_lanes(change[r], delta);
        const SetUpLanes n = lanes_at<SetUpLanes>(spans.n[r]);
        const LaneDivisions<SetUpLanes> d = divide_lanes(n, delta, lanes_at<UnsignedSetUpLanes>(spans.reciprocal[r]));
        put_lanes(quotient[r], d.quotient);
        // carries_offset of set_up_lanes's row (a count of 0 leaves the whole
        // change as remainder); a count above 15 gives a value never read.
        using U = UnsignedSetUpLanes;
        const U offset = (as_unsigned(d.sign) & static_cast<std::uint16_t>(256 << 4)) | (as_unsigned(n) << 8) |
                         ((as_unsigned(d.remainder) & static_cast<std::uint16_t>(15)) << 4);
        put_lanes(carries[r], reinterpret_cast<SetUpLanes>(offset + static_cast<std::uint16_t>(table_steps)));
    }
}

// Each triangle's rows inside the band, from its top row and the rows it
// draws (at least one; lanes of tall triangles give values never used). The
// differences of two rows are taken as unsigned 16-bit values, which hold
// them exactly whenever they are not negative, and are cut to at most
// sixteen rows.
void set_up_band_rows(RowBand band, SetUpLanes top, SetUpLanes all, BatchRows& rows) {
    using U = UnsignedSetUpLanes;
    const SetUpLanes first = SetUpLanes{} + band.first, last = SetUpLanes{} + band.last;
    const U below_first = as_unsigned(wrapping_sub(first, top)), below_last = as_unsigned(wrapping_sub(last, top));
    const U rows_limit = U{} + static_cast<std::uint16_t>(table_steps);
    const U all_but_one = as_unsigned(wrapping_sub(all, SetUpLanes{} + 1));
    const SetUpLanes row_first =
        SetUpLanes(first > top) & reinterpret_cast<SetUpLanes>(below_first < rows_limit ? below_first : rows_limit);
    const U end_but_one = below_last < all_but_one ? below_last : all_but_one;
    const SetUpLanes row_end = SetUpLanes(last >= top) & reinterpret_cast<SetUpLanes>(end_but_one + 1);
    put_lanes(rows.band_first, row_first);
    put_lanes(rows.band_end, row_end);
    const SetUpLanes y = wrapping_add(top, row_first);
    put_lanes(rows.band_top, y);
    // Within 16 bits unsigned for every row of the viewport.
    put_lanes(rows.band_pixels, as_unsigned(y) * static_cast<std::uint16_t>(viewport_width));
}

// The rows a triangle draws: the upper half at least one, from the top row;
// the lower half, from the row below it, down to the row above the bottom
// (smooth) or the bottom row itself (flat), and at least one. A triangle
// more than sixteen rows tall (its rows counted without a 16-bit wrap) is
// left to the edge walk. Then every row of every triangle, as many as the
// tallest has, is stepped and its span set up, one quantity at a time so
// that the steppers of one stay in registers.
template <bool smooth, bool lit>
void set_up_batch(RowBand band, const TriangleBatch& batch, int first, BatchRows& rows, RowSpans& spans) {
    constexpr CarryRule rule = smooth ? CarryRule::strict : CarryRule::inclusive;
    order_corners<lit>(batch, first, rows.corners);
    const OrderedCorners& o = rows.corners;
    Heights& h = rows.heights;
    h.long_edge = wrapping_sub(o.bottom.y, o.top.y);
    h.upper = wrapping_sub(o.middle.y, o.top.y);
    h.lower = wrapping_sub(o.bottom.y, o.middle.y);
    const SetUpLanes tall = as_unsigned(h.long_edge) > static_cast<std::uint16_t>(table_count_limit);
    const SetUpLanes upper_rows = wrapping_sub(h.upper, SetUpLanes(h.upper == 0));  // at least one
    // Lanes of tall triangles hold values never used, so all of this wraps.
    rows.last_upper_row = wrapping_sub(upper_rows, SetUpLanes{} + 1);
    const SetUpLanes lower_rows = wrapping_add(wrapping_sub(h.long_edge, upper_rows),
                                              SetUpLanes{} + static_cast<std::int16_t>(smooth ? 0 : 1));
    SetUpLanes all = wrapping_add(upper_rows, pick_lanes(SetUpLanes(lower_rows > 0), lower_rows, SetUpLanes{} + 1));
    all &= ~tall & SetUpLanes(set_up_index < static_cast<std::int16_t>(batch.count - first));
    put_lanes(rows.all, all);
    rows.all_lanes = all;
    rows.row_count = greatest_lane(all);
    set_up_band_rows(band, o.top.y, all, rows);
    h.long_reciprocal = reciprocals_of(h.long_edge);
    h.upper_reciprocal = reciprocals_of(h.upper);
    h.lower_reciprocal = reciprocals_of(h.lower);
    set_up_columns<rule>(o, rows, spans);
    set_up_quantity<rule>(o.top.z, o.middle.z, o.bottom.z, rows, spans, spans.z, spans.z_delta, spans.z_quotient,
                          spans.z_carries);
    if constexpr (smooth)
        set_up_quantity<rule>(o.top.c, o.middle.c, o.bottom.c, rows, spans, spans.c, spans.c_delta,
                              spans.c_quotient, spans.c_carries);
}

// Row r of a triangle whose top row is `top`, when its span does not fit the
// lanes of the build's short spans: drawn in eights near the row's end, or
// as a long span. Kept out of the row loop, which then holds only the
// common case.
template <bool smooth>
[[gnu::noinline]] void draw_unfit_row(const RowSpans& spans, int r, int i, int top, std::int16_t color) {
    const int y = top + r;
    const int left = spans.left[r][i];
    const int n = spans.n[r][i];
    const int c = smooth ? spans.c[r][i] : color;
    if (fits_lanes(left, n)) {
        draw_narrow_span<smooth>(depth_buffer[y] + left, color_buffer + y * viewport_width + left, n, spans.z[r][i],
                                 spans.z_quotient[r][i], spans.z_carries[r][i], c,
                                 smooth ? spans.c_quotient[r][i] : 0, smooth ? spans.c_carries[r][i] : 0);
    } else {
        draw_long_span<smooth>(left, n, spans.z[r][i], spans.z_delta[r][i], c, smooth ? spans.c_delta[r][i] : 0, y);
    }
}

// Rows r..end-1 of triangle i, whose top row is `top`, row r being row y of
// the viewport. The buffers' row pointers are held here: a colour store
// could otherwise change them, as far as the compiler knows, and each span
// would read them again. Unless `checked`, every row fits the short-span
// lanes.
template <bool smooth, bool checked>
[[gnu::always_inline]] inline void draw_rows(const RowSpans& spans, int i, int r, int end, int y, int y_pixels,
                                             std::int16_t color) {
    const int top = y - r;
    std::int16_t* const* depth_row = depth_buffer + y;
    std::uint8_t* pixel_row = color_buffer + y_pixels;
    KELVER_TWO_ROWS_A_TURN
    for (; r < end; ++r, ++depth_row, pixel_row += viewport_width) {
        const int fit = spans.fit[r][i];
        if (checked && fit < 0) {
            draw_unfit_row<smooth>(spans, r, i, top, color);
            continue;
        }
        const int left = spans.left[r][i];
        std::int16_t* const depth = *depth_row + left;
        std::uint8_t* const pixel = pixel_row + left;
        if constexpr (wide_spans)
            draw_wide_span<smooth>(depth, pixel, lane_masks.wide_up_to + fit, &spans.z[r][i],
                                   &spans.z_quotient[r][i], spans.z_carries[r][i], smooth ? &spans.c[r][i] : &color,
                                   &spans.c_quotient[r][i], smooth ? spans.c_carries[r][i] : 0);
        else
            draw_narrow_span<smooth>(depth, pixel, spans.n[r][i], spans.z[r][i], spans.z_quotient[r][i],
                                     spans.z_carries[r][i], smooth ? spans.c[r][i] : color,
                                     smooth ? spans.c_quotient[r][i] : 0, smooth ? spans.c_carries[r][i] : 0);
    }
}

Vertex vertex_of(const CornerLanes& corner, int i) { return {corner.x[i], corner.y[i], corner.z[i], corner.c[i]}; }

// The batch's triangles in order, each drawing only its rows inside the band;
// triangles first.. of the batch in lane 0.. of a set-up. Lit triangles are
// smooth.
template <bool smooth, bool lit = false>
void fill_triangles(RowBand band, const TriangleBatch& batch) {
    for (int first = 0; first < batch.count; first += set_up_width) {
        BatchRows rows;
        RowSpans spans;
        set_up_batch<smooth, lit>(band, batch, first, rows, spans);
        const int end = batch.count - first < set_up_width ? batch.count - first : set_up_width;
        for (int i = 0; i < end; ++i) {
            const std::int16_t color = batch.color[first + i];
            const int row_first = rows.band_first[i], row_end = rows.band_end[i], y = rows.band_top[i];
            if (rows.special[i]) [[unlikely]] {
                if (rows.all[i] == 0) {
                    const OrderedCorners& o = rows.corners;
                    fill_edge_triangle<smooth>(vertex_of(o.top, i), vertex_of(o.middle, i), vertex_of(o.bottom, i),
                                               color, band);
                } else {
                    draw_rows<smooth, true>(spans, i, row_first, row_end, y, y * viewport_width, color);
                }
                continue;
            }
            draw_rows<smooth, false>(spans, i, row_first, row_end, y, rows.band_pixels[i], color);
        }
    }
}

void fill_triangles_smooth_kernel(RowBand band, const TriangleBatch& batch) { fill_triangles<true>(band, batch); }
void fill_triangles_flat_kernel(RowBand band, const TriangleBatch& batch) { fill_triangles<false>(band, batch); }
void fill_triangles_lit_kernel(RowBand band, const TriangleBatch& batch) { fill_triangles<true, true>(band, batch); }

constexpr RasterKernels kernels_named(const char* name) {
    return {name,
            span_smooth_kernel,
            span_flat_kernel,
            fill_triangles_smooth_kernel,
            fill_triangles_flat_kernel,
            fill_triangles_lit_kernel};
}

}  // namespace

#undef KELVER_TWO_ROWS_A_TURN
