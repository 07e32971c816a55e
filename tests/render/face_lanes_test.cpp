// The culling test and the flat colours in lanes against the plain code,
// face by face: random normals, views and lights, zero normals, faces exactly
// edge-on and barely either side of it, faces turned from the light, and
// NaN and colour scales whose products a 32-bit cast does not take.
#include <cmath>
#include <cstdint>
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


// Light passes as a frame forms them, and now and then odd ones: no
// intensity, full intensity, no or full ambient, and colour scales whose
// products are wide of the 32-bit range or NaN, which the lanes must refuse.
LightPass random_pass() {
    LightPass pass{};
    pass.light = unit({uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f)});
    const int pick = std::uniform_int_distribution<int>(0, 9)(random_bits);
    pass.intensity = pick == 0 ? 0.0f : pick == 1 ? 1.0f : uniform(0.0f, 1.0f);
    pass.ambient = pick == 2 ? 0.0f : pick == 3 ? 1.0f : uniform(0.0f, 1.0f);
    pass.color_scale = pass.intensity * 200.0f;
    if (pick == 4) pass.color_scale = uniform(1.0e6f, 3.0e7f);  // some products beyond 2^31, some not
    if (pick == 5) pass.color_scale = NAN;
    return pass;
}

// The product face_color truncates, whose range decides whether the lanes
// may take it.
double plain_product(const Triangle& face, const LightPass& pass) {
    const float level = light_term(face.nx, face.ny, face.nz, pass.light, pass.intensity, pass.ambient);
    return double(pass.color_scale) * double(level) * double(face.reflectance);
}

TEST(FaceLanesTest, ColoursAreThoseOfThePlainCode) {
    int coloured = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        const LightPass pass = random_pass();
        const FaceLightLanes lanes = face_light_lanes(pass);
        std::vector<Triangle> faces_here(64, Triangle{});
        for (Triangle& face : faces_here) {
            const int pick = std::uniform_int_distribution<int>(0, 7)(random_bits);
            const Vec3 n = pick == 0 ? Vec3{-pass.light.x, -pass.light.y, -pass.light.z}
                         : pick == 1 ? pass.light
                                     : normal(pass.light);
            face.nx = n.x;
            face.ny = n.y;
            face.nz = n.z;
            face.reflectance = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random_bits));
            if (pick == 2) face.reflectance = 255;
            face.color = 0x5a;
        }
        for (std::size_t i = 0; i + 2 <= faces_here.size(); i += 2) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", face " << i);
            std::uint8_t colors[2] = {0x5a, 0x5a};
            if (!colors_of_two(&faces_here[i], normals_of_two(&faces_here[i]), lanes, colors)) {
                const double p0 = plain_product(faces_here[i], pass), p1 = plain_product(faces_here[i + 1], pass);
                EXPECT_FALSE(std::fabs(p0) < 2147483648.0 && std::fabs(p1) < 2147483648.0);
                EXPECT_EQ(colors[0], 0x5a);
                EXPECT_EQ(colors[1], 0x5a);
                ++refused;
                continue;
            }
            EXPECT_EQ(colors[0], face_color(faces_here[i], pass));
            EXPECT_EQ(colors[1], face_color(faces_here[i + 1], pass));
            ++coloured;
        }
    }
    EXPECT_GT(coloured, 8000);
    EXPECT_GT(refused, 100);
}

}  // namespace

#endif
