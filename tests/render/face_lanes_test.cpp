// The culling test in lanes against the plain one, face by face: random
// normals and views, zero normals, faces exactly edge-on and barely either
// side of it, and NaN.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "render/face_lanes.h"
#include "render/render_internal.h"
#include "scene/scene.h"

#if defined(__SSE2__)

namespace {

std::mt19937 random_bits(20261224);

float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random_bits); }

Vec3 unit(const Vec3& v) {
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    if (length == 0.0) return v;
    return {float(v.x / length), float(v.y / length), float(v.z / length)};
}

// Random unit normals, and now and then one where the sign is hard to tell:
// zero (of either sign), square to the view (a dot of exactly 0 or a hair
// off it, or the first two products cancelling so that only the order of
// the sums decides the sign), along the view, NaN.
Vec3 normal(const Vec3& view) {
    const int pick = std::uniform_int_distribution<int>(0, 12)(random_bits);
    const float tiny = uniform(-1.0e-7f, 1.0e-7f);
    switch (pick) {
    case 0: return {0.0f, 0.0f, 0.0f};
    case 1: return {-0.0f, -0.0f, -0.0f};
    case 2: return {view.y, -view.x, 0.0f};
    case 3: return {-view.z, 0.0f, view.x};
    case 4: return unit({view.y + tiny, -view.x, tiny});
    case 5: return {-view.x, -view.y, -view.z};
    case 6: return {NAN, 0.0f, 0.0f};
    case 7: return {view.y, -view.x, tiny * 1.0e-20f};  // the first two products cancel exactly
    default: return unit({uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f)});
    }
}

Vec3 random_view() {
    switch (std::uniform_int_distribution<int>(0, 3)(random_bits)) {
    case 0: return {0.0f, 0.0f, -1.0f};
    case 1: return unit({0.0f, uniform(-1.0f, 1.0f), -1.0f});
    default: return unit({uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f)});
    }
}

TEST(FaceLanesTest, KeepExactlyTheFacesThePlainTestKeeps) {
    int kept = 0, dropped = 0;
    for (int round = 0; round < 400; ++round) {
        const Vec3 v = random_view();
        const ViewDirection view = {double(v.x), double(v.y), double(v.z)};
        const ViewLanes lanes = view_lanes(view);
        std::vector<Triangle> faces_here(64, Triangle{});
        for (Triangle& face : faces_here) {
            const Vec3 n = normal(v);
            face.nx = n.x;
            face.ny = n.y;
            face.nz = n.z;
            face.visible = 0xff;  // the mark's bytes are read with the normal and must not count
        }
        for (std::size_t i = 0; i + 2 <= faces_here.size(); i += 2) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", face " << i);
            const int bits = kept_of_two(&faces_here[i], lanes);
            EXPECT_EQ((bits & 1) != 0, faces(faces_here[i], view));
            EXPECT_EQ((bits & 2) != 0, faces(faces_here[i + 1], view));
            (faces(faces_here[i], view) ? kept : dropped) += 1;
        }
    }
    // Both answers came up often, so a test that always says one is caught.
    EXPECT_GT(kept, 1000);
    EXPECT_GT(dropped, 1000);
}

}  // namespace

#endif
