// The projection and vertex lighting of projection.cpp, two or four points
// at a time in double lanes (SSE2; AVX where the file including this one is
// built for it).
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

// Each point's column and row are stored as one 32-bit word.
static_assert(offsetof(Point, sy) == offsetof(Point, sx) + 2);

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
    const std::uint32_t column_row0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(box_words));
    const std::uint32_t column_row1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(box_words, 4)));
    std::memcpy(&p[0].sx, &column_row0, 4);  // sx then sy
    std::memcpy(&p[1].sx, &column_row1, 4);
    const __m128i depths = _mm_cvttpd_epi32(depth);
    p[0].sz = static_cast<std::int16_t>(_mm_extract_epi16(depths, 0));
    p[1].sz = static_cast<std::int16_t>(_mm_extract_epi16(depths, 2));
    if constexpr (lit) {
        const __m128i levels = _mm_cvttpd_epi32(level);
        p[0].level = static_cast<std::uint8_t>(_mm_extract_epi16(levels, 0));
        p[1].level = static_cast<std::uint8_t>(_mm_extract_epi16(levels, 2));
    }
    return true;
}

}  // namespace

#endif
