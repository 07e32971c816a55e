// The culling test of render_internal.h's faces(), two faces at a time in
// SSE2 double lanes (every x86-64): each lane forms the same double products
// and sums in the same order, so it keeps exactly the faces faces() keeps.
// tests/render/face_lanes_test.cpp holds the two together.
#pragma once

#include <cstddef>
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

// Bit 0 set when culling keeps face[0], bit 1 when it keeps face[1].
[[gnu::always_inline]] inline int kept_of_two(const Triangle* face, const ViewLanes& view) {
    const __m128 n0 = _mm_loadu_ps(&face[0].nx);
    const __m128 n1 = _mm_loadu_ps(&face[1].nx);
    const __m128 nxy = _mm_unpacklo_ps(n0, n1);
    const __m128d nx = _mm_cvtps_pd(nxy);
    const __m128d ny = _mm_cvtps_pd(_mm_movehl_ps(nxy, nxy));
    const __m128d nz = _mm_cvtps_pd(_mm_unpackhi_ps(n0, n1));
    const __m128d dot =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, view.x), _mm_mul_pd(ny, view.y)), _mm_mul_pd(nz, view.z));
    return _mm_movemask_pd(_mm_cmplt_pd(dot, _mm_setzero_pd()));
}

}  // namespace

#endif
