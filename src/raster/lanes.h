// The raster's inner machinery, private to the raster and compiled into each
// instruction set's build of its drawing (draw_kernels.h): steppers taken up
// to sixteen steps at once from tables of their carries, steppers set up and
// stepped in lanes, and spans drawn eight or sixteen pixels at a time with no
// branch per pixel.
//
// Every value here is the one the steppers of raster.h give, step for step;
// only the way of reaching it differs. A stepper's value after i steps is
// start + sign * (i * |quotient| + carries after i steps), and for counts up
// to 15 the carries depend on the count, the remainder and the rule alone,
// so they are tabled once.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "raster.h"

// Everything here has internal linkage: each instruction set's build of the
// drawing compiles its own copy with its own instructions, and no copy may
// stand in for another's at link time. For the same reason nothing here uses
// the standard library's templates.
// Sixteen-lane values pass between these functions in registers of the
// build's own instruction set; all have internal linkage and are inlined, so
// no calling convention between builds is at stake.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Eight or sixteen 16-bit lanes, their unsigned views, and eight or sixteen
// bytes: portable vector types that the compiler maps to the registers of the
// instruction set it builds for (SSE2, AVX2, NEON); sixteen lanes take two
// registers where a register holds eight. Lane arithmetic wraps at 16 bits
// exactly as a stepped value does.
using Lanes = std::int16_t __attribute__((vector_size(16)));
using UnsignedLanes = std::uint16_t __attribute__((vector_size(16)));
using ByteLanes = std::int8_t __attribute__((vector_size(8)));
using WideLanes = std::int16_t __attribute__((vector_size(32)));
using UnsignedWideLanes = std::uint16_t __attribute__((vector_size(32)));
using WideByteLanes = std::int8_t __attribute__((vector_size(16)));

template <class V> struct UnsignedOf;
template <> struct UnsignedOf<Lanes> { using type = UnsignedLanes; };
template <> struct UnsignedOf<WideLanes> { using type = UnsignedWideLanes; };
template <class V> using Unsigned = typename UnsignedOf<V>::type;

// Lane arithmetic that wraps at 16 bits, as the steppers' 16-bit values do;
// it is done unsigned, where wrapping is defined.
template <class V>
[[gnu::always_inline]] inline Unsigned<V> as_unsigned(V a) { return reinterpret_cast<Unsigned<V>>(a); }
template <class V>
[[gnu::always_inline]] inline V wrapping_add(V a, V b) { return reinterpret_cast<V>(as_unsigned(a) + as_unsigned(b)); }
template <class V>
[[gnu::always_inline]] inline V wrapping_sub(V a, V b) { return reinterpret_cast<V>(as_unsigned(a) - as_unsigned(b)); }
template <class V>
[[gnu::always_inline]] inline V wrapping_mul(V a, V b) { return reinterpret_cast<V>(as_unsigned(a) * as_unsigned(b)); }
// a negated in the lanes where flip is all ones, kept where it is 0.
template <class V>
[[gnu::always_inline]] inline V negated_where(V a, V flip) {
    return reinterpret_cast<V>((as_unsigned(a) ^ as_unsigned(flip)) - as_unsigned(flip));
}
// a in the lanes where mask is all ones, b where it is 0 (every mask here is
// a comparison's, each lane all ones or 0): one blend where the instruction
// set has it.
template <class V>
[[gnu::always_inline]] inline V pick_lanes(V mask, V a, V b) { return (a & mask) | (b & ~mask); }
#if defined(__AVX2__)
// Written as the instruction itself: the compiler's blend of a mask it cannot
// see whole (a comparison and-ed with another) first works out the mask's
// sign bits again, two instructions more in the span loop.
[[gnu::always_inline]] inline WideLanes pick_lanes(WideLanes mask, WideLanes a, WideLanes b) {
    WideLanes picked;
    asm("vpblendvb %3, %2, %1, %0" : "=x"(picked) : "x"(b), "xm"(a), "x"(mask));
    return picked;
}
#endif
#if defined(__SSE4_1__)
[[gnu::always_inline]] inline Lanes pick_lanes(Lanes mask, Lanes a, Lanes b) {
    return reinterpret_cast<Lanes>(
        _mm_blendv_epi8(reinterpret_cast<__m128i>(b), reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(mask)));
}
#endif

constexpr int lane_count = 8;
constexpr int wide_lane_count = 2 * lane_count;
constexpr int table_steps = 2 * lane_count;         // steps 0..15 of a stepper are tabled
constexpr int table_count_limit = table_steps - 1;  // counts 0..15 are tabled
constexpr int table_rows = 2 * table_steps * table_steps;  // sign, count, remainder
constexpr Lanes lane_index = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr WideLanes wide_lane_index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// ---- Carries ------------------------------------------------------------

// Row (s << 8) | (n << 4) | r holds, after 0..15 steps, how often a stepper
// of count n (1..15) and remainder r (0..n) has carried under the rule,
// negated for a falling value (s = 1). Its error starts at r / 2, as
// stepper_setup starts it. A count of 0 never carries. The entries are 16-bit
// so that a row is read straight into lanes; only the rows with r <= n are
// ever read, about half of each table. Sixteen entries stand before the first
// row, so that lanes read from before a row's start (steps before a stepper
// starts, which are never used) stay inside the table.
struct CarryTable {
    std::int16_t carries[table_steps + table_rows * table_steps];
    // The carries after step `first` of a row, and the steps after it.
    constexpr const std::int16_t* from(int row, int first) const {
        return carries + table_steps * (row + 1) + first;
    }
};

// Where a row's carries start in a carry table, which the set-ups in lanes
// store in place of the row itself: at most 16 * 513, within 16 bits.
[[gnu::always_inline]] inline int carries_offset(int row) { return table_steps * (row + 1); }

template <CarryRule rule>
constexpr CarryTable make_carry_table() {
    CarryTable table{};
    auto at = [&table](int row, int step) -> std::int16_t& { return table.carries[table_steps * (row + 1) + step]; };
    for (int n = 1; n <= table_count_limit; ++n)
        for (int r = 0; r <= n; ++r) {
            int error = r / 2;
            int carried = 0;
            for (int i = 1; i < table_steps; ++i) {
                error += r;
                if (rule == CarryRule::strict ? error > n : error >= n) {
                    error -= n;
                    ++carried;
                }
                at((n << 4) | r, i) = static_cast<std::int16_t>(carried);
                at(256 | (n << 4) | r, i) = static_cast<std::int16_t>(-carried);
            }
        }
    return table;
}

template <CarryRule rule>
inline constexpr CarryTable carry_table = make_carry_table<rule>();

// ---- Set-ups in lanes ---------------------------------------------------

// The high 16 bits of each lane's 32-bit product.
[[gnu::always_inline]] inline UnsignedLanes high_product(UnsignedLanes a, UnsignedLanes b) {
#if defined(__SSE2__)
    return reinterpret_cast<UnsignedLanes>(_mm_mulhi_epu16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    using Wide = std::uint32_t __attribute__((vector_size(32)));
    return __builtin_convertvector((__builtin_convertvector(a, Wide) * __builtin_convertvector(b, Wide)) >> 16,
                                   UnsignedLanes);
#endif
}

[[gnu::always_inline]] inline UnsignedWideLanes high_product(UnsignedWideLanes a, UnsignedWideLanes b) {
#if defined(__AVX2__)
    return reinterpret_cast<UnsignedWideLanes>(
        _mm256_mulhi_epu16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
#else
    const UnsignedLanes low = high_product(__builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7),
                                           __builtin_shufflevector(b, b, 0, 1, 2, 3, 4, 5, 6, 7));
    const UnsignedLanes high = high_product(__builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15),
                                            __builtin_shufflevector(b, b, 8, 9, 10, 11, 12, 13, 14, 15));
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#endif
}

// floor(2^16 / n) + 1 for n = 2..15, and 0 for the counts 0 and 1, which
// need no division. For x * n < 2^16 the high half of x times this is
// exactly floor(x / n): it overshoots x / n by less than x * n / 2^16 / n.
struct SmallReciprocals {
    std::uint16_t of[table_steps];
    constexpr std::uint16_t operator[](int n) const { return of[n]; }
};

constexpr SmallReciprocals make_small_reciprocals() {
    SmallReciprocals table{};
    for (int n = 2; n < table_steps; ++n) table.of[n] = static_cast<std::uint16_t>(65536 / n + 1);
    return table;
}
inline constexpr SmallReciprocals small_reciprocals = make_small_reciprocals();

// Steppers set up in lanes, as stepper_setup sets them up, for lanes whose
// count is 0..15 (other lanes give values never read): the quotient with its
// sign, the remainder and the sign of the change. reciprocal holds
// small_reciprocals[count] in each lane. For a magnitude m up to 2^15 the high
// half of m times the reciprocal overshoots m / count by at most a half, so
// it is the quotient or one more; a remainder below 0 tells the one more, and
// is put right by one count. A change of at most count units keeps quotient
// 0 and its whole magnitude as remainder; a count of 1 divides by itself; a
// count of 0 gives a remainder never used.
// |delta| as an unsigned value (2^15 for -2^15), sign being delta >> 15: one
// instruction where the instruction set has it.
template <class V>
[[gnu::always_inline]] inline Unsigned<V> magnitude_of(V delta, V sign) {
    return as_unsigned(negated_where(delta, sign));
}
#if defined(__AVX2__)
[[gnu::always_inline]] inline UnsignedWideLanes magnitude_of(WideLanes delta, WideLanes) {
    return reinterpret_cast<UnsignedWideLanes>(_mm256_abs_epi16(reinterpret_cast<__m256i>(delta)));
}
#endif
#if defined(__SSSE3__)
[[gnu::always_inline]] inline UnsignedLanes magnitude_of(Lanes delta, Lanes) {
    return reinterpret_cast<UnsignedLanes>(_mm_abs_epi16(reinterpret_cast<__m128i>(delta)));
}
#endif

template <class V>
struct LaneDivisions {
    V quotient;   // signed, as stepper_setup's
    V remainder;  // 0..count, as stepper_setup's for counts 1..15
    V sign;       // all ones for a falling value
};

template <class V>
[[gnu::always_inline]] inline LaneDivisions<V> divide_lanes(V count, V delta, Unsigned<V> reciprocal) {
    using U = Unsigned<V>;
    const V sign = delta >> 15;
    const U magnitude = magnitude_of(delta, sign);  // 0..32768
    const auto n = reinterpret_cast<U>(count);
    // A count of 1 has reciprocal 0: its quotient is the magnitude itself.
    const auto by_one = reinterpret_cast<U>(count == 1);
    U quotient = high_product(magnitude, reciprocal) | (magnitude & by_one);
    U remainder = magnitude - quotient * n;  // -count..count - 1, wrapped
    // Wrapped below 0 it is above the magnitude; a count of 0 leaves the
    // magnitude itself, 2^15 at the most, which is not.
    const auto over = reinterpret_cast<U>(remainder > magnitude);
    quotient += over;  // all ones: one less
    remainder += n & over;
    // A change smaller than the count gives quotient 0 and the change as
    // remainder by itself; one equal to it is left to the carries too.
    const auto equal = reinterpret_cast<U>(magnitude == n);
    quotient &= ~equal;
    remainder |= n & equal;
    return {negated_where(reinterpret_cast<V>(quotient), sign), reinterpret_cast<V>(remainder), sign};
}

// The same set-ups with the row of the carry tables in place of the
// remainder and sign.
template <class V>
struct LaneSetupsOf {
    V quotient;  // signed, as stepper_setup's
    V row;       // into a carry table
};
using LaneSetups = LaneSetupsOf<Lanes>;

template <class V>
[[gnu::always_inline]] inline LaneSetupsOf<V> set_up_lanes(V count, V delta, Unsigned<V> reciprocal) {
    const LaneDivisions<V> d = divide_lanes(count, delta, reciprocal);
    return {d.quotient, (d.sign & 256) | ((count & table_count_limit) << 4) | (d.remainder & 15)};
}

// Eight or sixteen counts' reciprocals: two byte lookups in registers where the
// instruction set has them, else one by one from the table.
struct ReciprocalBytes {
    std::uint8_t low[table_steps], high[table_steps];
};

constexpr ReciprocalBytes make_reciprocal_bytes() {
    ReciprocalBytes bytes{};
    for (int n = 0; n < table_steps; ++n) {
        bytes.low[n] = static_cast<std::uint8_t>(small_reciprocals[n]);
        bytes.high[n] = static_cast<std::uint8_t>(small_reciprocals[n] >> 8);
    }
    return bytes;
}
inline constexpr ReciprocalBytes reciprocal_bytes = make_reciprocal_bytes();

[[gnu::always_inline]] inline UnsignedLanes reciprocals_of(Lanes counts) {
    const Lanes index = counts & table_count_limit;
    const auto& r = small_reciprocals;
    return UnsignedLanes{r[index[0]], r[index[1]], r[index[2]], r[index[3]],
                         r[index[4]], r[index[5]], r[index[6]], r[index[7]]};
}

[[gnu::always_inline]] inline UnsignedWideLanes reciprocals_of(WideLanes counts) {
    const WideLanes index = counts & table_count_limit;
#if defined(__AVX2__)
    // A high byte of 0x80 in the index gives 0 in the high byte of the lookup.
    const auto picks = reinterpret_cast<__m256i>(index | static_cast<std::int16_t>(-32768));
    const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocal_bytes.low)));
    const __m256i high =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocal_bytes.high)));
    return reinterpret_cast<UnsignedWideLanes>(
        _mm256_or_si256(_mm256_shuffle_epi8(low, picks), _mm256_slli_epi16(_mm256_shuffle_epi8(high, picks), 8)));
#else
    std::uint16_t found[wide_lane_count];
    for (int i = 0; i < wide_lane_count; ++i) found[i] = small_reciprocals[index[i]];
    UnsignedWideLanes lanes;
    __builtin_memcpy(&lanes, found, sizeof lanes);
    return lanes;
#endif
}

// One stepper set up as set_up_lanes sets up each lane, for a count of
// 0..15: floor(2^32 / n) + 1 makes the 64-bit product's high half exactly
// floor(|delta| / n) for every 16-bit change (and |delta| itself for n = 1).
struct OneSetup {
    int quotient, row;
};

struct WideReciprocals {
    std::uint64_t of[table_steps];
};

constexpr WideReciprocals make_wide_reciprocals() {
    WideReciprocals table{};
    for (int n = 1; n < table_steps; ++n) table.of[n] = (std::uint64_t{1} << 32) / static_cast<std::uint64_t>(n) + 1;
    return table;
}
inline constexpr WideReciprocals wide_reciprocals = make_wide_reciprocals();

[[gnu::always_inline]] inline OneSetup set_up_one(std::int16_t delta, int count) {
    const int sign = delta >> 15;
    const int magnitude = (delta ^ sign) - sign;
    int quotient = static_cast<int>((static_cast<std::uint64_t>(magnitude) * wide_reciprocals.of[count]) >> 32);
    quotient = magnitude > count ? quotient : 0;  // a change of at most count units moves by carries alone
    const int remainder = magnitude - quotient * count;
    return {(quotient ^ sign) - sign, (sign & 256) | (count << 4) | (remainder & 15)};
}

// The values of one stepper after steps first..first+7 (or +15) from start,
// with the quotient and carry-table row that set_up_lanes gave it. Lanes past
// its count go on as further steps would; first may be as low as -15, and
// lanes before step 0 hold values never used.
// The same from a row's carries, `carried` pointing at those of step first.
[[gnu::always_inline]] inline Lanes stepped_lanes_from(int start, int quotient, const std::int16_t* carried, int first) {
    Lanes carries;
    __builtin_memcpy(&carries, carried, sizeof carries);
    const Lanes steps = lane_index + static_cast<std::int16_t>(first);
    const Lanes moved = wrapping_mul(steps, Lanes{} + static_cast<std::int16_t>(quotient));
    return wrapping_add(Lanes{} + static_cast<std::int16_t>(start), wrapping_add(moved, carries));
}

template <CarryRule rule>
[[gnu::always_inline]] inline Lanes stepped_lanes(int start, int quotient, int row, int first) {
    return stepped_lanes_from(start, quotient, carry_table<rule>.from(row, first), first);
}

// Steps 0..15 in sixteen lanes, from a row's carries, with the start and the
// quotient read from memory: a 256-bit build broadcasts each straight from
// there into the lanes.
[[gnu::always_inline]] inline WideLanes broadcast_lanes(const std::int16_t* value) {
#if defined(__AVX2__)
    return reinterpret_cast<WideLanes>(_mm256_broadcastw_epi16(_mm_loadu_si16(value)));
#else
    return WideLanes{} + *value;
#endif
}

[[gnu::always_inline]] inline WideLanes stepped_wide_lanes(const std::int16_t* start, const std::int16_t* quotient,
                                                           const std::int16_t* carried) {
    WideLanes carries;
    __builtin_memcpy(&carries, carried, sizeof carries);
    const WideLanes moved = wrapping_mul(wide_lane_index, broadcast_lanes(quotient));
    return wrapping_add(broadcast_lanes(start), wrapping_add(moved, carries));
}

// ---- Steppers stepped in lanes --------------------------------------------

// One stepper in each lane, stepped as stepper_step steps it: the value, the
// error (from remainder / 2), and the ordinary step and the step of a carry
// (one more toward the sign of the change; both 0 for a count of 0, whose
// stepper never moves). For counts 0..15 no lane wraps but the value, which
// wraps as a 16-bit value does; lanes of other counts hold values never
// used, and wrap too.
template <class V>
struct LaneSteppers {
    V value, error, remainder, count, quotient, carry_step;
};

template <class V>
[[gnu::always_inline]] inline LaneSteppers<V> lane_steppers(V start, V count, V delta, Unsigned<V> reciprocal) {
    const LaneDivisions<V> d = divide_lanes(count, delta, reciprocal);
    const V counted = count != 0;
    const V remainder = d.remainder & counted;
    const V quotient = d.quotient & counted;
    return {start, remainder >> 1, remainder, count, quotient, wrapping_add(quotient, (d.sign | 1) & counted)};
}

template <CarryRule rule, class V>
[[gnu::always_inline]] inline void lane_step(LaneSteppers<V>& s) {
    const V error = wrapping_add(s.error, s.remainder);  // below twice a count of 0..15
    const V carry = rule == CarryRule::strict ? error > s.count : error >= s.count;
    s.error = wrapping_sub(error, s.count & carry);
    s.value = wrapping_add(s.value, pick_lanes(carry, s.carry_step, s.quotient));
}

// A step in the lanes where `where` is all ones; the others stay.
template <CarryRule rule, class V>
[[gnu::always_inline]] inline void lane_step_where(LaneSteppers<V>& s, V where) {
    LaneSteppers<V> next = s;
    lane_step<rule>(next);
    s.error = pick_lanes(where, next.error, s.error);
    s.value = pick_lanes(where, next.value, s.value);
}

// ---- Spans ----------------------------------------------------------------

// All ones in lanes 0..last, for last = 0..15, of eight lanes and of sixteen;
// the sixteen-lane masks one after another, that of `last` starting at
// wide_up_to + last * 16 (wide_mask).
struct LaneMasks {
    alignas(16) std::int16_t up_to[table_steps][lane_count];
    alignas(32) std::int16_t wide_up_to[table_steps * wide_lane_count];
    constexpr const std::int16_t* wide_mask(int last) const { return wide_up_to + last * wide_lane_count; }
};

constexpr LaneMasks make_lane_masks() {
    LaneMasks masks{};
    for (int last = 0; last < table_steps; ++last) {
        for (int i = 0; i < lane_count; ++i) masks.up_to[last][i] = static_cast<std::int16_t>(i <= last ? -1 : 0);
        for (int i = 0; i < wide_lane_count; ++i)
            masks.wide_up_to[last * wide_lane_count + i] = static_cast<std::int16_t>(i <= last ? -1 : 0);
    }
    return masks;
}
inline constexpr LaneMasks lane_masks = make_lane_masks();

// Eight pixels of a row: lanes i with i <= last whose stored depth is greater
// than or equal to their new depth (equal depths: the later write wins) take
// the new depth and the low 8 bits of their colour. All eight pixels are
// written back, the others unchanged, so the buffers end as a test-and-store
// of each pixel would leave them, without a branch whose outcome changes from
// pixel to pixel.
[[gnu::always_inline]] inline void draw_lanes(std::int16_t* depth, std::uint8_t* pixel, int last, Lanes z_lanes,
                                              Lanes c_lanes) {
    Lanes stored;
    __builtin_memcpy(&stored, depth, sizeof stored);
    Lanes in_span;
    __builtin_memcpy(&in_span, lane_masks.up_to[last], sizeof in_span);
    const Lanes drawn = (stored >= z_lanes) & in_span;
    const Lanes new_depth = pick_lanes(drawn, z_lanes, stored);
    __builtin_memcpy(depth, &new_depth, sizeof new_depth);
    ByteLanes colors;
    __builtin_memcpy(&colors, pixel, sizeof colors);
    const ByteLanes drawn_bytes = __builtin_convertvector(drawn, ByteLanes);
    const ByteLanes low_bytes = __builtin_convertvector(c_lanes, ByteLanes);
    const ByteLanes new_colors = (low_bytes & drawn_bytes) | (colors & ~drawn_bytes);
    __builtin_memcpy(pixel, &new_colors, sizeof new_colors);
}

// Sixteen pixels of a row, as draw_lanes draws eight: one register where
// the instruction set has 256-bit ones. The colours are merged as 16-bit
// lanes (the stored bytes widened) and their low bytes gathered back once.
// `last` is the mask of the lanes drawn, one of lane_masks.wide_up_to.
[[gnu::always_inline]] inline void draw_wide_lanes(std::int16_t* depth, std::uint8_t* pixel, const std::int16_t* last,
                                                   WideLanes z_lanes, WideLanes c_lanes) {
    WideLanes stored, in_span;
    __builtin_memcpy(&stored, depth, sizeof stored);
    __builtin_memcpy(&in_span, last, sizeof in_span);
    const WideLanes drawn = (stored >= z_lanes) & in_span;
    const WideLanes new_depth = pick_lanes(drawn, z_lanes, stored);
    __builtin_memcpy(depth, &new_depth, sizeof new_depth);
#if defined(__AVX2__)
    const auto colors = reinterpret_cast<WideLanes>(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel))));
    const auto merged = reinterpret_cast<__m256i>(pick_lanes(drawn, c_lanes, colors));
    // The low byte of each lane, gathered into the low eight bytes of each
    // half and the two halves' eights put side by side.
    const __m256i low_bytes = _mm256_shuffle_epi8(
        merged, _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 4, 6, 8, 10, 12, 14,
                                 -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i packed = _mm256_permute4x64_epi64(low_bytes, 0x08);  // quarters 0 and 2
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), _mm256_castsi256_si128(packed));
#else
    WideByteLanes colors;
    __builtin_memcpy(&colors, pixel, sizeof colors);
    const WideByteLanes drawn_bytes = __builtin_convertvector(drawn, WideByteLanes);
    const WideByteLanes low_bytes = __builtin_convertvector(c_lanes, WideByteLanes);
    const WideByteLanes new_colors = (low_bytes & drawn_bytes) | (colors & ~drawn_bytes);
    __builtin_memcpy(pixel, &new_colors, sizeof new_colors);
#endif
}

// True when a span of n + 1 pixels from column left can be drawn in lanes:
// n is tabled, and the eight or sixteen lanes read stay inside the row.
[[gnu::always_inline]] inline bool fits_lanes(int left, int n) {
    const int lanes_read = n < lane_count ? lane_count : table_steps;
    return n <= table_count_limit && left <= viewport_width - lanes_read;
}

// True when a span of n + 1 pixels from column left can be drawn in one
// sixteen-lane draw: n is tabled and sixteen lanes stay inside the row.
[[gnu::always_inline]] inline bool fits_wide_lanes(int left, int n) {
    return n <= table_count_limit && left <= viewport_width - table_steps;
}

// A span that fits_lanes, its steppers set up: the depth (and for a smooth
// span the colour) quotient and the offset of its carries in the strict
// carry table. A flat span's colour is c. Up to eight pixels take eight
// lanes, more take two eights.
template <bool smooth>
[[gnu::always_inline]] inline void draw_narrow_span(std::int16_t* depth, std::uint8_t* pixel, int n, int z,
                                                    int z_quotient, int z_carries, int c, int c_quotient,
                                                    int c_carries) {
    const std::int16_t* const table = carry_table<CarryRule::strict>.carries;
    const Lanes flat = Lanes{} + static_cast<std::int16_t>(c);
    draw_lanes(depth, pixel, n, stepped_lanes_from(z, z_quotient, table + z_carries, 0),
               smooth ? stepped_lanes_from(c, c_quotient, table + c_carries, 0) : flat);
    if (n < lane_count) return;
    draw_lanes(depth + lane_count, pixel + lane_count, n - lane_count,
               stepped_lanes_from(z, z_quotient, table + z_carries + lane_count, lane_count),
               smooth ? stepped_lanes_from(c, c_quotient, table + c_carries + lane_count, lane_count) : flat);
}

// A span that fits_wide_lanes, in one sixteen-lane draw, short or not, so
// its length takes no branch; its start values and quotients are read where
// they lie. A flat span's colour is *c.
// The lanes drawn are those of the mask `last` (lanes 0..n).
template <bool smooth>
[[gnu::always_inline]] inline void draw_wide_span(std::int16_t* depth, std::uint8_t* pixel, const std::int16_t* last,
                                                  const std::int16_t* z, const std::int16_t* z_quotient,
                                                  int z_carries, const std::int16_t* c,
                                                  const std::int16_t* c_quotient, int c_carries) {
    const std::int16_t* const table = carry_table<CarryRule::strict>.carries;
    draw_wide_lanes(depth, pixel, last, stepped_wide_lanes(z, z_quotient, table + z_carries),
                    smooth ? stepped_wide_lanes(c, c_quotient, table + c_carries) : broadcast_lanes(c));
}

// Where a register holds sixteen lanes, the spans that fit them are drawn
// in sixteen; the others that fit_lanes, and every span elsewhere, in eights.
constexpr bool wide_spans =
#if defined(__AVX2__)
    true;
#else
    false;
#endif

template <bool smooth>
[[gnu::always_inline]] inline void draw_lanes_span(int left, std::int16_t* depth, std::uint8_t* pixel, int n, int z,
                                                   int z_quotient, int z_carries, int c, int c_quotient,
                                                   int c_carries) {
    if (wide_spans && fits_wide_lanes(left, n)) [[likely]] {
        const std::int16_t values[4] = {static_cast<std::int16_t>(z), static_cast<std::int16_t>(z_quotient),
                                        static_cast<std::int16_t>(c), static_cast<std::int16_t>(c_quotient)};
        draw_wide_span<smooth>(depth, pixel, lane_masks.wide_mask(n), values, values + 1, z_carries, values + 2,
                               values + 3, c_carries);
    } else
        draw_narrow_span<smooth>(depth, pixel, n, z, z_quotient, z_carries, c, c_quotient, c_carries);
}

// A stepper recast for a loop: the error is kept as error - count - 1
// (strict rule) or error - count (inclusive rule), so that a carry is simply
// "not negative" once the remainder is added. The same steps and values; no
// 16-bit wrap can occur, as counts stay below 256 and the error within twice
// the count.
template <CarryRule rule>
struct LoopStepper {
    int bias, remainder, count, quotient, carry_step;
};

template <CarryRule rule>
[[gnu::always_inline]] inline LoopStepper<rule> loop_stepper(std::int16_t delta, std::int16_t count) {
    const Stepper s = stepper_setup(delta, count);
    const int offset = rule == CarryRule::strict ? s.count + 1 : s.count;
    return {s.error - offset, s.remainder, s.count, s.quotient, s.carry_step};
}

template <CarryRule rule>
[[gnu::always_inline]] inline int loop_step(LoopStepper<rule>& s, int value) {
    const int added = s.bias + s.remainder;
    const int carry = ~(added >> 31);  // all ones when added >= 0
    s.bias = added - (s.count & carry);
    return value + s.quotient + ((s.carry_step - s.quotient) & carry);
}

// a when flag holds, else b, by masks: a conditional would become a branch
// whose outcome is as good as random from pixel to pixel.
[[gnu::always_inline]] inline int select(bool flag, int a, int b) { return b ^ ((a ^ b) & -static_cast<int>(flag)); }

// ---- Long spans -------------------------------------------------------------

// A strict stepper of any count taken eight steps at a time. From an error
// e (0..count), the carries after i steps number floor((e + i * r - 1) /
// count) when that is not negative, and for i up to 8 that is below 9: it is
// counted by comparing with 1..8 times the count, which a 16-bit lane holds
// for any count up to a row's width.
struct ChunkSteps {
    Lanes thresholds[lane_count];  // t * count - 1, for t = 1..8
};

[[gnu::always_inline]] inline ChunkSteps chunk_steps(int count) {
    ChunkSteps c;
    for (int t = 0; t < lane_count; ++t) c.thresholds[t] = Lanes{} + static_cast<std::int16_t>((t + 1) * count - 1);
    return c;
}

// The values of the next eight pixels from value, stepper s's state, and s
// and value moved on by eight steps.
[[gnu::always_inline]] inline Lanes next_eight(const ChunkSteps& chunk, LoopStepper<CarryRule::strict>& s, int& value) {
    const int error = s.bias + s.count + 1;
    // e - 1 + i * r after steps 1..8 (lanes 0..7); below 9 * count
    const Lanes reached = Lanes{} + static_cast<std::int16_t>(error - 1) +
                          (lane_index + 1) * static_cast<std::int16_t>(s.remainder);
    Lanes carries = {};
    for (int t = 0; t < lane_count; ++t) carries -= reached > chunk.thresholds[t];
    // Pixel i has taken i steps: lane i holds the carries after i - 1 + 1.
    const Lanes before = __builtin_shufflevector(Lanes{}, carries, 0, 8, 9, 10, 11, 12, 13, 14);
    const Lanes direction = Lanes{} + static_cast<std::int16_t>(s.carry_step - s.quotient);  // +1 or -1
    const Lanes moved = wrapping_add(wrapping_mul(lane_index, Lanes{} + static_cast<std::int16_t>(s.quotient)),
                                     wrapping_mul(before, direction));
    const Lanes lanes = wrapping_add(Lanes{} + static_cast<std::int16_t>(value), moved);
    const int carried = carries[lane_count - 1];
    value += lane_count * s.quotient + carried * (s.carry_step - s.quotient);
    s.bias += lane_count * s.remainder - carried * s.count;
    return lanes;
}

// A span in order, too long for the lanes or too near the row's end: n + 1
// pixels from column left, the depth stepped from z by z_delta and the colour
// from c by c_delta (a flat span keeps c). Eight pixels at a time while eight
// remain, then pixel by pixel.
template <bool smooth>
void draw_long_span(int left, int n, int z, std::int16_t z_delta, int c, std::int16_t c_delta, int y) {
    std::int16_t* depth = depth_buffer[y] + left;
    std::uint8_t* pixel = color_buffer + y * viewport_width + left;
    auto depth_step = loop_stepper<CarryRule::strict>(z_delta, static_cast<std::int16_t>(n));
    LoopStepper<CarryRule::strict> color_step{};
    if constexpr (smooth) color_step = loop_stepper<CarryRule::strict>(c_delta, static_cast<std::int16_t>(n));
    int i = 0;
    if (n + 1 >= lane_count && n < viewport_width) {
        const ChunkSteps chunk = chunk_steps(n);
        const Lanes flat = Lanes{} + static_cast<std::int16_t>(c);
        for (; i + lane_count <= n + 1; i += lane_count) {
            const Lanes z_lanes = next_eight(chunk, depth_step, z);
            const Lanes c_lanes = smooth ? next_eight(chunk, color_step, c) : flat;
            draw_lanes(depth + i, pixel + i, lane_count - 1, z_lanes, c_lanes);
        }
    }
    for (; i <= n; ++i) {
        const int stored = depth[i];
        const bool nearer = stored >= z;
        depth[i] = static_cast<std::int16_t>(select(nearer, z, stored));
        pixel[i] = static_cast<std::uint8_t>(select(nearer, c, pixel[i]));
        z = loop_step(depth_step, z);
        if constexpr (smooth) c = loop_step(color_step, c);
    }
}

}  // namespace

#pragma GCC diagnostic pop
