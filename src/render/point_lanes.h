// The projection and vertex lighting of projection.cpp, two points at a
// time in double lanes (SSE2, every x86-64), or four (AVX2, in functions
// built for it alone and called only where the processor has it).
//
// The plain meaning is project_point in projection.cpp, one point at a time;
// every lane here does its very double operations in the same order, with
// the same roundings to float32 (a double narrowed to float and widened
// again) and the same truncations toward zero, so each point comes out the
// same bits. A group in which some value is one that a cast could not take
// directly (NaN, or beyond the 32-bit range) writes nothing and is left to
// project_point. tests/render/point_lanes_test.cpp holds the two together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "scene/scene.h"

#if defined(__SSE2__)

// Each point's column and row are stored as one 32-bit word; a lit point's
// column, row, depth and level as one 64-bit word.
static_assert(offsetof(Point, sy) == offsetof(Point, sx) + 2 && offsetof(Point, sz) == offsetof(Point, sx) + 4 &&
              offsetof(Point, level) == offsetof(Point, sx) + 6 && sizeof(Point::level) == 2);

namespace {

// The frame's constants, each in both lanes.
struct PointLanes {
    __m128d ct, st, cp, sp;            // the turn's cosines and sines, float32 values
    __m128d column_scale, row_scale;   // x_scale and y_scale
    __m128d lx, ly, lz;                // the light, model coordinates
    __m128d intensity, ambient, shade;  // shade: 1 - ambient, as light_term forms it
    __m128d k;                         // the level factor
};

// v narrowed to float32 and widened again.
[[gnu::always_inline]] inline __m128d rounded_to_float(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

// All ones in the lanes whose value truncate_quickly casts directly.
[[gnu::always_inline]] inline __m128d castable(__m128d v) {
    const __m128d sign = _mm_set1_pd(-0.0);
    return _mm_cmplt_pd(_mm_andnot_pd(sign, v), _mm_set1_pd(2147483648.0));
}

// The two points' levels before truncation: light_term times k.
[[gnu::always_inline]] inline __m128d lane_levels(const Point* p, const PointLanes& f) {
    const __m128 n0 = _mm_loadu_ps(&p[0].nx);  // nx ny nz and the count's bytes
    const __m128 n1 = _mm_loadu_ps(&p[1].nx);
    const __m128 nxy = _mm_unpacklo_ps(n0, n1);
    const __m128d nx = _mm_cvtps_pd(nxy);
    const __m128d ny = _mm_cvtps_pd(_mm_movehl_ps(nxy, nxy));
    const __m128d nz = _mm_cvtps_pd(_mm_unpackhi_ps(n0, n1));
    const __m128d dot =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, f.lx), _mm_mul_pd(ny, f.ly)), _mm_mul_pd(nz, f.lz));
    __m128d d = rounded_to_float(_mm_mul_pd(dot, f.intensity));
    d = _mm_andnot_pd(_mm_cmplt_pd(d, _mm_setzero_pd()), d);  // below 0 becomes 0; -0 and NaN stay
    return _mm_mul_pd(rounded_to_float(_mm_add_pd(_mm_mul_pd(f.shade, d), f.ambient)), f.k);
}

// The low 16 bits of each lane's truncation, in words 0 and 1.
[[gnu::always_inline]] inline __m128i truncated_words(__m128d v) {
    return _mm_shufflelo_epi16(_mm_cvttpd_epi32(v), _MM_SHUFFLE(3, 3, 2, 0));
}

// Projects (and lights) p[0] and p[1]; false, with nothing written, when a
// value of either is not castable. Otherwise column and row are left in
// words 0 to 3 of box_words (column 0, row 0, column 1, row 1), for the box.
template <bool lit>
[[gnu::always_inline]] inline bool project_two(Point* p, const PointLanes& f, __m128i& box_words) {
    const __m128 a0 = _mm_loadu_ps(&p[0].x);  // x y z nx
    const __m128 a1 = _mm_loadu_ps(&p[1].x);
    const __m128 xy = _mm_unpacklo_ps(a0, a1);
    const __m128d x = _mm_cvtps_pd(xy);
    const __m128d y = _mm_cvtps_pd(_mm_movehl_ps(xy, xy));
    const __m128d z = _mm_cvtps_pd(_mm_unpackhi_ps(a0, a1));
    const __m128d xr = rounded_to_float(_mm_sub_pd(_mm_mul_pd(x, f.ct), _mm_mul_pd(y, f.st)));
    const __m128d u = rounded_to_float(_mm_add_pd(_mm_mul_pd(x, f.st), _mm_mul_pd(y, f.ct)));
    const __m128d yr = rounded_to_float(_mm_add_pd(_mm_mul_pd(u, f.cp), _mm_mul_pd(z, f.sp)));
    const __m128d zr = rounded_to_float(_mm_sub_pd(_mm_mul_pd(z, f.cp), _mm_mul_pd(u, f.sp)));
    const __m128d column = _mm_add_pd(_mm_mul_pd(xr, f.column_scale), _mm_set1_pd(110.0));
    const __m128d row = _mm_add_pd(_mm_mul_pd(yr, f.row_scale), _mm_set1_pd(92.0));
    const __m128d depth = _mm_mul_pd(_mm_add_pd(zr, _mm_set1_pd(1.0)), _mm_set1_pd(-10000.0));
    __m128d fit = _mm_and_pd(_mm_and_pd(castable(column), castable(row)), castable(depth));
    __m128d level = _mm_setzero_pd();
    if constexpr (lit) {
        level = lane_levels(p, f);
        fit = _mm_and_pd(fit, castable(level));
    }
    if (_mm_movemask_pd(fit) != 3) [[unlikely]]
        return false;
    box_words = _mm_unpacklo_epi16(truncated_words(column), truncated_words(row));
    if constexpr (lit) {
        // Depth and level beside column and row: each point's eight bytes
        // from sx on in one store.
        const __m128i level_bytes = _mm_and_si128(truncated_words(level), _mm_set1_epi16(0xff));
        const __m128i records = _mm_unpacklo_epi32(box_words, _mm_unpacklo_epi16(truncated_words(depth), level_bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&p[0].sx), records);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&p[1].sx), _mm_unpackhi_epi64(records, records));
        return true;
    }
    const std::uint32_t column_row0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(box_words));
    const std::uint32_t column_row1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(box_words, 4)));
    std::memcpy(&p[0].sx, &column_row0, 4);  // sx then sy
    std::memcpy(&p[1].sx, &column_row1, 4);
    const __m128i depths = _mm_cvttpd_epi32(depth);
    p[0].sz = static_cast<std::int16_t>(_mm_extract_epi16(depths, 0));
    p[1].sz = static_cast<std::int16_t>(_mm_extract_epi16(depths, 2));
    return true;
}

// ---- Four points at a time (AVX2) -------------------------------------------
// The same operations on 256-bit registers; every function here is built for
// AVX2 by its own attribute, so the rest of the program keeps the baseline.
#define KELVER_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

struct PointLanes4 {
    __m256d ct, st, cp, sp, column_scale, row_scale, lx, ly, lz, intensity, ambient, shade, k;  // as PointLanes
};

KELVER_AVX2 __m256d rounded_to_float(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

KELVER_AVX2 __m256d castable(__m256d v) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    return _mm256_cmp_pd(_mm256_andnot_pd(sign, v), _mm256_set1_pd(2147483648.0), _CMP_LT_OQ);
}

KELVER_AVX2 __m256d lane_levels(const Point* p, const PointLanes4& f, __m128 nx4) {
    const __m128 b01 = _mm_unpacklo_ps(_mm_loadu_ps(&p[0].ny), _mm_loadu_ps(&p[1].ny));  // ny0 ny1 nz0 nz1
    const __m128 b23 = _mm_unpacklo_ps(_mm_loadu_ps(&p[2].ny), _mm_loadu_ps(&p[3].ny));
    const __m256d nx = _mm256_cvtps_pd(nx4);
    const __m256d ny = _mm256_cvtps_pd(_mm_movelh_ps(b01, b23));
    const __m256d nz = _mm256_cvtps_pd(_mm_movehl_ps(b23, b01));
    const __m256d dot = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(nx, f.lx), _mm256_mul_pd(ny, f.ly)),
                                      _mm256_mul_pd(nz, f.lz));
    __m256d d = rounded_to_float(_mm256_mul_pd(dot, f.intensity));
    d = _mm256_andnot_pd(_mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_LT_OQ), d);
    return _mm256_mul_pd(rounded_to_float(_mm256_add_pd(_mm256_mul_pd(f.shade, d), f.ambient)), f.k);
}

// Projects (and lights) p[0] to p[3]; false, with nothing written, when a
// value of one is not castable. Otherwise box_words holds each point's
// column and row in words 2j and 2j + 1, as they are stored.
template <bool lit>
KELVER_AVX2 bool project_four(Point* p, const PointLanes4& f, __m128i& box_words) {
    __m128 a0 = _mm_loadu_ps(&p[0].x), a1 = _mm_loadu_ps(&p[1].x);  // x y z nx
    __m128 a2 = _mm_loadu_ps(&p[2].x), a3 = _mm_loadu_ps(&p[3].x);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    const __m256d x = _mm256_cvtps_pd(a0), y = _mm256_cvtps_pd(a1), z = _mm256_cvtps_pd(a2);
    const __m256d xr = rounded_to_float(_mm256_sub_pd(_mm256_mul_pd(x, f.ct), _mm256_mul_pd(y, f.st)));
    const __m256d u = rounded_to_float(_mm256_add_pd(_mm256_mul_pd(x, f.st), _mm256_mul_pd(y, f.ct)));
    const __m256d yr = rounded_to_float(_mm256_add_pd(_mm256_mul_pd(u, f.cp), _mm256_mul_pd(z, f.sp)));
    const __m256d zr = rounded_to_float(_mm256_sub_pd(_mm256_mul_pd(z, f.cp), _mm256_mul_pd(u, f.sp)));
    const __m256d column = _mm256_add_pd(_mm256_mul_pd(xr, f.column_scale), _mm256_set1_pd(110.0));
    const __m256d row = _mm256_add_pd(_mm256_mul_pd(yr, f.row_scale), _mm256_set1_pd(92.0));
    const __m256d depth = _mm256_mul_pd(_mm256_add_pd(zr, _mm256_set1_pd(1.0)), _mm256_set1_pd(-10000.0));
    __m256d fit = _mm256_and_pd(_mm256_and_pd(castable(column), castable(row)), castable(depth));
    __m256d level = _mm256_setzero_pd();
    if constexpr (lit) {
        level = lane_levels(p, f, a3);
        fit = _mm256_and_pd(fit, castable(level));
    }
    if (_mm256_movemask_pd(fit) != 15) [[unlikely]]
        return false;
    const __m128i low_words = _mm_set1_epi32(0xffff);
    box_words = _mm_or_si128(_mm_and_si128(_mm256_cvttpd_epi32(column), low_words),
                             _mm_slli_epi32(_mm256_cvttpd_epi32(row), 16));
    if constexpr (lit) {
        // Depth and level beside column and row: each point's eight bytes
        // from sx on in one store.
        const __m128i level_bytes = _mm_and_si128(_mm256_cvttpd_epi32(level), _mm_set1_epi32(0xff));
        const __m128i depth_level =
            _mm_or_si128(_mm_and_si128(_mm256_cvttpd_epi32(depth), low_words), _mm_slli_epi32(level_bytes, 16));
        const __m128i first = _mm_unpacklo_epi32(box_words, depth_level);
        const __m128i last = _mm_unpackhi_epi32(box_words, depth_level);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&p[0].sx), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&p[1].sx), _mm_unpackhi_epi64(first, first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&p[2].sx), last);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&p[3].sx), _mm_unpackhi_epi64(last, last));
        return true;
    }
    const int column_row[4] = {_mm_cvtsi128_si32(box_words), _mm_extract_epi32(box_words, 1),
                               _mm_extract_epi32(box_words, 2), _mm_extract_epi32(box_words, 3)};
    const __m128i depths = _mm256_cvttpd_epi32(depth);
    const std::int16_t sz[4] = {static_cast<std::int16_t>(_mm_extract_epi16(depths, 0)),
                                static_cast<std::int16_t>(_mm_extract_epi16(depths, 2)),
                                static_cast<std::int16_t>(_mm_extract_epi16(depths, 4)),
                                static_cast<std::int16_t>(_mm_extract_epi16(depths, 6))};
    // Written out, so that each value goes from its lane straight to the point.
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        std::memcpy(&p[j].sx, &column_row[j], 4);  // sx then sy
        p[j].sz = sz[j];
    }
    return true;
}

#undef KELVER_AVX2

}  // namespace

#endif
