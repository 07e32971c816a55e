// Centring on the mean and sizing to radius 0.99, with the worked figures and degenerate models.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "scene/scene.h"

namespace {

struct Xyz {
    float x, y, z;
};

// Points into the global scene, normalised, and read back.
std::vector<Xyz> normalized(const std::vector<Xyz>& input) {
    std::vector<Point> points(input.size(), Point{});
    for (std::size_t i = 0; i < input.size(); ++i) {
        points[i].x = input[i].x;
        points[i].y = input[i].y;
        points[i].z = input[i].z;
        points[i].level = 42;
    }
    scene = Scene{points.data(), static_cast<std::int16_t>(points.size()), nullptr, 0};
    normalize_model();
    std::vector<Xyz> output;
    for (const Point& p : points) {
        EXPECT_EQ(p.level, 42) << "only the coordinates change";
        output.push_back({p.x, p.y, p.z});
    }
    scene = Scene{};
    return output;
}

TEST(NormalizeTest, CentresOnTheMeanAndSizesToRadius099) {
    struct Row {
        const char* name;
        std::vector<Xyz> input;
        std::vector<Xyz> expected;
    };
    // Hand figures: the centre of the triangle is (1/3, 1/3, 0), its largest
    // squared distance 5/9, the factor 0.99 / sqrt(5/9) = 1.3282243; the
    // point at 0 with three copies at 2 has centre 1.5 and factor 0.66; the
    // off-axis model has centre (1, 2.25, 3) and factor 0.99 / sqrt(4.0625).
    const Row rows[] = {
        {"two points on x", {{1, 0, 0}, {3, 0, 0}}, {{-0.99f, 0, 0}, {0.99f, 0, 0}}},
        {"right triangle",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{-0.4427414f, -0.4427414f, 0}, {0.8854828f, -0.4427414f, 0}, {-0.4427414f, 0.8854828f, 0}}},
        {"repeated points count in the mean",
         {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}},
         {{-0.99f, 0, 0}, {0.33f, 0, 0}, {0.33f, 0, 0}, {0.33f, 0, 0}}},
        {"already centred with radius 0.99",
         {{0.99f, 0, 0}, {-0.99f, 0, 0}, {0, 0.5f, -0.25f}, {0, -0.5f, 0.25f}},
         {{0.99f, 0, 0}, {-0.99f, 0, 0}, {0, 0.5f, -0.25f}, {0, -0.5f, 0.25f}}},
        {"off-axis farthest point",
         {{1, 2, 3}, {1, 2, 5}, {1, 2, 1}, {1, 3, 3}},
         {{0, -0.1227944f, 0}, {0, -0.1227944f, 0.9823551f}, {0, -0.1227944f, -0.9823551f},
          {0, 0.3683832f, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Xyz> out = normalized(row.input);
        for (std::size_t i = 0; i < out.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(out[i].x, row.expected[i].x, 1e-6);
            EXPECT_NEAR(out[i].y, row.expected[i].y, 1e-6);
            EXPECT_NEAR(out[i].z, row.expected[i].z, 1e-6);
        }
    }
}

TEST(NormalizeTest, TheWorkedFiguresHoldToTheFloat) {
    std::vector<Xyz> out = normalized({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_FLOAT_EQ(out[0].x, -0.4427414f);
    EXPECT_FLOAT_EQ(out[1].x, 0.8854828f);
    EXPECT_FLOAT_EQ(out[1].x - out[0].x, 1.3282243f);
    out = normalized({{1, 0, 0}, {3, 0, 0}});
    EXPECT_EQ(out[0].x, -0.99f);
    EXPECT_EQ(out[1].x, 0.99f);
}

TEST(NormalizeTest, CoincidingPointsAreCentredAndNotScaled) {
    const std::vector<Xyz> rows[] = {
        {{5, -2, 3}},
        {{0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},
        {{-7e30f, 1e-30f, 0}, {-7e30f, 1e-30f, 0}},
    };
    for (const auto& input : rows) {
        SCOPED_TRACE(input[0].x);
        for (const Xyz& p : normalized(input)) {
            EXPECT_EQ(p.x, 0.0f);
            EXPECT_EQ(p.y, 0.0f);
            EXPECT_EQ(p.z, 0.0f);
        }
    }
}

TEST(NormalizeTest, HugeModelsAreSizedNotCollapsed) {
    // Squared distances of 1e40 and 9e76 lie beyond the float range.
    for (float far : {1e20f, 3e38f}) {
        SCOPED_TRACE(far);
        std::vector<Xyz> out = normalized({{-far, 0, 0}, {far, 0, 0}, {0, far / 2, 0}, {0, -far / 2, 0}});
        EXPECT_NEAR(out[0].x, -0.99, 1e-5);
        EXPECT_NEAR(out[1].x, 0.99, 1e-5);
        EXPECT_NEAR(out[2].y, 0.495, 1e-5);
        EXPECT_NEAR(out[3].y, -0.495, 1e-5);
    }
}

TEST(NormalizeTest, TinyModelsAreSizedToTheRadiusNotPastIt) {
    // Squared distances below the normal float range (about 1.2e-38): 2e-45
    // would round to a float of one or two denormal steps, and the factor for
    // the smallest float, 0.99 / 7e-46, lies beyond the float range.
    for (float far : {1e-20f, 8.86e-23f, 1.4e-45f}) {
        SCOPED_TRACE(far);
        std::vector<Xyz> out = normalized({{0, 0, 0}, {far, 0, 0}});
        EXPECT_NEAR(out[0].x, -0.99, 1e-5);
        EXPECT_NEAR(out[1].x, 0.99, 1e-5);
    }
    std::vector<Xyz> out = normalized({{-2e-20f, 0, 0}, {2e-20f, 0, 0}, {0, 1e-20f, 0}, {0, -1e-20f, 0}});
    EXPECT_NEAR(out[0].x, -0.99, 1e-5);
    EXPECT_NEAR(out[2].y, 0.495, 1e-5);
}

}  // namespace
