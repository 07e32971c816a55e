// The culling test of render_internal.h's faces(), and the flat colour of
// face_color, two faces at a time in SSE2 double lanes (every x86-64): each
// lane forms the same double products and sums in the same order, with the
// same roundings to float32 and the same truncation toward zero, so it keeps
// exactly the faces faces() keeps and colours them as face_color does.
// tests/render/face_lanes_test.cpp holds the two together.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "render_internal.h"
#include "scene/scene.h"

#if defined(__SSE2__)

// A face's normal is read as four floats from nx on: nx ny nz and the bytes
// of its mark, all inside the face.
static_assert(offsetof(Triangle, ny) == offsetof(Triangle, nx) + 4);
static_assert(offsetof(Triangle, nz) == offsetof(Triangle, nx) + 8);
static_assert(sizeof(Triangle) >= offsetof(Triangle, nx) + 16);

namespace {

// The view direction in both lanes.
struct ViewLanes {
    __m128d x, y, z;
};

inline ViewLanes view_lanes(const ViewDirection& view) {
    return {_mm_set1_pd(view.x), _mm_set1_pd(view.y), _mm_set1_pd(view.z)};
}

// The normals of two faces, one to a lane.
struct TwoNormals {
    __m128d x, y, z;
};

[[gnu::always_inline]] inline TwoNormals normals_of_two(const Triangle* face) {
    const __m128 n0 = _mm_loadu_ps(&face[0].nx);
    const __m128 n1 = _mm_loadu_ps(&face[1].nx);
    const __m128 nxy = _mm_unpacklo_ps(n0, n1);
    return {_mm_cvtps_pd(nxy), _mm_cvtps_pd(_mm_movehl_ps(nxy, nxy)), _mm_cvtps_pd(_mm_unpackhi_ps(n0, n1))};
}

// Bit 0 set when culling keeps the first face, bit 1 when it keeps the second.
[[gnu::always_inline]] inline int kept_by(const TwoNormals& n, const ViewLanes& view) {
    const __m128d dot =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(n.x, view.x), _mm_mul_pd(n.y, view.y)), _mm_mul_pd(n.z, view.z));
    return _mm_movemask_pd(_mm_cmplt_pd(dot, _mm_setzero_pd()));
}

[[gnu::always_inline]] inline int kept_of_two(const Triangle* face, const ViewLanes& view) {
    return kept_by(normals_of_two(face), view);
}

// A light pass's constants in both lanes.
struct FaceLightLanes {
    __m128d lx, ly, lz;
    __m128d intensity, ambient, shade;  // shade: 1 - ambient, as light_term forms it
    __m128d scale;                      // color_scale
};

inline FaceLightLanes face_light_lanes(const LightPass& pass) {
    return {_mm_set1_pd(static_cast<double>(pass.light.x)),
            _mm_set1_pd(static_cast<double>(pass.light.y)),
            _mm_set1_pd(static_cast<double>(pass.light.z)),
            _mm_set1_pd(static_cast<double>(pass.intensity)),
            _mm_set1_pd(static_cast<double>(pass.ambient)),
            _mm_set1_pd(1.0 - static_cast<double>(pass.ambient)),
            _mm_set1_pd(static_cast<double>(pass.color_scale))};
}

// v narrowed to float32 and widened again.
[[gnu::always_inline]] inline __m128d float_rounded(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

// The flat colours of face[0] and face[1] (normals n) into colors[0] and
// colors[1]; false, with nothing written, when a product is one that
// truncate_quickly does not cast directly (NaN, beyond the 32-bit range).
[[gnu::always_inline]] inline bool colors_of_two(const Triangle* face, const TwoNormals& n,
                                                 const FaceLightLanes& f, std::uint8_t* colors) {
    const __m128d dot = _mm_add_pd(_mm_add_pd(_mm_mul_pd(n.x, f.lx), _mm_mul_pd(n.y, f.ly)), _mm_mul_pd(n.z, f.lz));
    __m128d d = float_rounded(_mm_mul_pd(dot, f.intensity));
    d = _mm_andnot_pd(_mm_cmplt_pd(d, _mm_setzero_pd()), d);  // below 0 becomes 0; -0 and NaN stay
    const __m128d level = float_rounded(_mm_add_pd(_mm_mul_pd(f.shade, d), f.ambient));
    const __m128d reflectance = _mm_set_pd(static_cast<double>(face[1].reflectance),
                                           static_cast<double>(face[0].reflectance));
    const __m128d product = _mm_mul_pd(_mm_mul_pd(f.scale, level), reflectance);
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), product);
    if (_mm_movemask_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(2147483648.0))) != 3) return false;
    // The colour is the truncation shifted down 8, low 8 bits: the second
    // byte of each 32-bit lane.
    const __m128i truncated = _mm_cvttpd_epi32(product);
    colors[0] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(truncated) >> 8);
    colors[1] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(truncated, 1)) >> 8);
    return true;
}

}  // namespace

#endif
