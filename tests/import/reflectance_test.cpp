// Reflectance from diffuse colours: luminance weights, and the clamp to 0..1.
#include <cmath>

#include <gtest/gtest.h>

#include "import.h"

namespace {

TEST(DiffuseLuminanceTest, WeighsTheChannelsAndClamps) {
    struct Row {
        const char* name;
        float r, g, b;
        float expected;
    };
    const Row rows[] = {
        {"white is fully reflecting", 1, 1, 1, 1.0f},
        {"black reflects nothing", 0, 0, 0, 0.0f},
        {"red", 1, 0, 0, 0.2126f},
        {"green looks brightest", 0, 1, 0, 0.7152f},
        {"blue", 0, 0, 1, 0.0722f},
        {"mid grey", 0.5f, 0.5f, 0.5f, 0.5f},
        {"over-bright colours clamp to 1", 2, 2, 2, 1.0f},
        {"negative colours clamp to 0", -1, 0, 0, 0.0f},
        {"no number gives 0", NAN, 0, 0, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FLOAT_EQ(diffuse_luminance(row.r, row.g, row.b), row.expected);
    }
    // White must be exactly 1, or the loader's truncation would make it 254.
    EXPECT_EQ(diffuse_luminance(1, 1, 1), 1.0f);
}

}  // namespace
