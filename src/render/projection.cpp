// Turning the model and projecting it to viewport columns, rows and depths.
#include <cmath>
#include <cstring>

#include "point_lanes.h"
#include "render_internal.h"
#include "raster/raster.h"
#include "render.h"
#include "scene/scene.h"

float x_scale = 0.0f;
float y_scale = 0.0f;

namespace {

constexpr double centre_column = 110.0;  // middle of the 220 columns
constexpr double centre_row = 92.0;      // 8 rows above the middle of 200
constexpr double depth_factor = -10000.0;  // depth of view z: (z + 1) * -10000, all negative

// The low 16 bits of the truncated value, as a cast to int and a 16-bit store.
std::int16_t to_int16(double value) { return static_cast<std::int16_t>(truncate_quickly(value)); }

// The four box tests are independent, so the first point sets both ends.
// The box is kept apart from the points while they are written.
void widen_box(ScreenBox& box, std::int16_t sx, std::int16_t sy) {
    box.x_max = sx > box.x_max ? sx : box.x_max;
    box.x_min = sx < box.x_min ? sx : box.x_min;
    box.y_max = sy > box.y_max ? sy : box.y_max;
    box.y_min = sy < box.y_min ? sy : box.y_min;
}

// The smallest box holding both; an empty box (the empty_box of a part
// without points) drops out.
ScreenBox united(const ScreenBox& a, const ScreenBox& b) {
    return {a.x_min < b.x_min ? a.x_min : b.x_min, a.y_min < b.y_min ? a.y_min : b.y_min,
            a.x_max > b.x_max ? a.x_max : b.x_max, a.y_max > b.y_max ? a.y_max : b.y_max};
}

// The plain meaning of the projection, one point at a time (point_lanes.h
// does the same two or four points at a time). Each turned coordinate is
// rounded to float32; the mapping to the viewport runs in double. A lit
// projection also sets the point's level, while the point is at hand: one
// pass over the points instead of two.
template <bool lit>
void project_point(Point& point, const Turn& t, const LightPass& light, double k) {
    const double x = point.x;
    const double y = point.y;
    const double z = point.z;
    const double xr = static_cast<float>(x * t.ct - y * t.st);
    const double u = static_cast<float>(x * t.st + y * t.ct);
    const double yr = static_cast<float>(u * t.cp + z * t.sp);
    const double zr = static_cast<float>(z * t.cp - u * t.sp);
    point.sx = to_int16(xr * t.column_scale + centre_column);
    point.sy = to_int16(yr * t.row_scale + centre_row);
    point.sz = to_int16((zr + 1.0) * depth_factor);
    if constexpr (lit) point.level = vertex_level(point, light, k);
}

// Points begin to end one at a time, widening box.
template <bool lit>
void project_plainly(Point* points, int begin, int end, const Turn& t, const LightPass& light, double k,
                     ScreenBox& box) {
    for (int i = begin; i < end; ++i) {
        project_point<lit>(points[i], t, light, k);
        widen_box(box, points[i].sx, points[i].sy);
    }
}

#if defined(__SSE2__)
PointLanes point_lanes(const Turn& t, const LightPass& light, double k) {
    const double ambient = light.ambient;
    return {_mm_set1_pd(t.ct), _mm_set1_pd(t.st), _mm_set1_pd(t.cp), _mm_set1_pd(t.sp),
            _mm_set1_pd(t.column_scale), _mm_set1_pd(t.row_scale), _mm_set1_pd(light.light.x),
            _mm_set1_pd(light.light.y), _mm_set1_pd(light.light.z), _mm_set1_pd(light.intensity),
            _mm_set1_pd(ambient), _mm_set1_pd(1.0 - ambient), _mm_set1_pd(k)};
}

// The box of the lanes' words: columns in words 0 and 2, rows in 1 and 3.
ScreenBox box_of_words(__m128i lowest, __m128i highest) {
    const auto word = [](__m128i v, int i) {
        alignas(16) std::int16_t words[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), v);
        return words[i];
    };
    const auto least = [](std::int16_t a, std::int16_t b) { return a < b ? a : b; };
    const auto most = [](std::int16_t a, std::int16_t b) { return a > b ? a : b; };
    return {least(word(lowest, 0), word(lowest, 2)), least(word(lowest, 1), word(lowest, 3)),
            most(word(highest, 0), word(highest, 2)), most(word(highest, 1), word(highest, 3))};
}

// Two points at a time; a pair that project_two leaves, and a last odd
// point, one at a time.
template <bool lit>
ScreenBox project_range_in_twos(Point* points, int begin, int end, const Turn& t, const LightPass& light,
                                double k) {
    const PointLanes f = point_lanes(t, light, k);
    __m128i lowest = _mm_set1_epi16(empty_box.x_min);  // empty_box's minima and maxima are alike
    __m128i highest = _mm_set1_epi16(empty_box.x_max);
    ScreenBox box = empty_box;
    int i = begin;
    for (; i + 2 <= end; i += 2) {
        __m128i words;
        if (project_two<lit>(points + i, f, words)) [[likely]] {
            lowest = _mm_min_epi16(lowest, words);
            highest = _mm_max_epi16(highest, words);
        } else {
            project_plainly<lit>(points, i, i + 2, t, light, k, box);
        }
    }
    project_plainly<lit>(points, i, end, t, light, k, box);
    return united(box, box_of_words(lowest, highest));
}

// The same four points at a time, where the processor has AVX2; the words
// of all four points then hold columns and rows.
template <bool lit>
[[gnu::target("avx2")]] ScreenBox project_range_in_fours(Point* points, int begin, int end, const Turn& t,
                                                         const LightPass& light, double k) {
    const double ambient = light.ambient;
    const PointLanes4 f = {_mm256_set1_pd(t.ct), _mm256_set1_pd(t.st), _mm256_set1_pd(t.cp), _mm256_set1_pd(t.sp),
                           _mm256_set1_pd(t.column_scale), _mm256_set1_pd(t.row_scale),
                           _mm256_set1_pd(light.light.x), _mm256_set1_pd(light.light.y),
                           _mm256_set1_pd(light.light.z), _mm256_set1_pd(light.intensity),
                           _mm256_set1_pd(ambient), _mm256_set1_pd(1.0 - ambient), _mm256_set1_pd(k)};
    __m128i lowest = _mm_set1_epi16(empty_box.x_min);
    __m128i highest = _mm_set1_epi16(empty_box.x_max);
    ScreenBox box = empty_box;
    int i = begin;
    for (; i + 4 <= end; i += 4) {
        __m128i words;
        if (project_four<lit>(points + i, f, words)) [[likely]] {
            lowest = _mm_min_epi16(lowest, words);
            highest = _mm_max_epi16(highest, words);
        } else {
            project_plainly<lit>(points, i, i + 4, t, light, k, box);
        }
    }
    project_plainly<lit>(points, i, end, t, light, k, box);
    box = united(box, box_of_words(lowest, highest));
    return united(box, box_of_words(_mm_srli_si128(lowest, 8), _mm_srli_si128(highest, 8)));
}

// Four lanes wherever the raster draws with a wider build than the baseline
// (each of them has AVX2), else two.
template <bool lit>
ScreenBox project_range(Point* points, int begin, int end, const Turn& t, const LightPass& light, double k) {
    static const bool fours = std::strcmp(raster_path(), "baseline") != 0;
    if (fours) return project_range_in_fours<lit>(points, begin, end, t, light, k);
    return project_range_in_twos<lit>(points, begin, end, t, light, k);
}
#else
template <bool lit>
ScreenBox project_range(Point* points, int begin, int end, const Turn& t, const LightPass& light, double k) {
    ScreenBox box = empty_box;
    project_plainly<lit>(points, begin, end, t, light, k, box);
    return box;
}
#endif

// First a turn about the model's z axis by theta (+x toward +y), then a tilt
// about the horizontal axis by phi (+z toward +y).
Turn turn_of(float theta, float phi) {
    Turn turn;
    turn.ct = static_cast<float>(std::cos(static_cast<double>(theta)));
    turn.st = static_cast<float>(std::sin(static_cast<double>(theta)));
    turn.cp = static_cast<float>(std::cos(static_cast<double>(phi)));
    turn.sp = static_cast<float>(std::sin(static_cast<double>(phi)));
    turn.column_scale = x_scale;
    turn.row_scale = y_scale;
    return turn;
}

}  // namespace

ProjectionInParts start_projection(float theta, float phi, bool lit, const LightPass& light) {
    ProjectionInParts projection;
    projection.turn = turn_of(theta, phi);
    projection.light = light;
    projection.lit = lit;
    return projection;
}

void project_share(ProjectionInParts& projection, int part, int parts) {
    const int count = scene.num_points;
    const int begin = part_share_start(count, part, parts), end = part_share_start(count, part + 1, parts);
    const LightPass& light = projection.light;
    projection.found[part].box =
        projection.lit ? project_range<true>(scene.points, begin, end, projection.turn, light, level_factor(light))
                       : project_range<false>(scene.points, begin, end, projection.turn, light, level_factor(light));
}

void end_projection(const ProjectionInParts& projection, int parts) {
    ScreenBox box = empty_box;
    for (int part = 0; part < parts; ++part) box = united(box, projection.found[part].box);
    frame_box = box;
}

namespace {

void project_in_parts(float theta, float phi, bool lit, const LightPass& light) {
    ProjectionInParts projection = start_projection(theta, phi, lit, light);
    run_pass(scene.num_points, [&projection](int part, int parts) { project_share(projection, part, parts); });
    end_projection(projection, part_count());
}

}  // namespace

void project_points(float theta, float phi) { project_in_parts(theta, phi, false, last_light_pass); }

void project_and_light_points(float theta, float phi, const LightPass& light) {
    project_in_parts(theta, phi, true, light);
}

void project_points_one_by_one(float theta, float phi, const LightPass* light) {
    const Turn turn = turn_of(theta, phi);
    ScreenBox box = empty_box;
    if (light)
        project_plainly<true>(scene.points, 0, scene.num_points, turn, *light, level_factor(*light), box);
    else
        project_plainly<false>(scene.points, 0, scene.num_points, turn, last_light_pass, 0.0, box);
    frame_box = box;
}
