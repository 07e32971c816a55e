// Truncation of reals to integers: toward zero inside the 32-bit range, the
// low bits beyond it, and 0 for what has no integer value.
#include <cmath>

#include <gtest/gtest.h>

#include "render/render.h"

namespace {

TEST(ConversionTest, TruncationKeepsTheLowBitsOfAnyValue) {
    struct Row {
        const char* name;
        double value;
        std::int32_t expected;
    };
    const Row rows[] = {
        {"positive fraction", 82.75, 82},
        {"negative fraction", -11234.6, -11234},
        {"just below zero", -0.999, 0},
        {"largest int", 2147483647.9, 2147483647},
        {"smallest int", -2147483648.5, -2147483647 - 1},
        {"2^31 wraps", 2147483648.0, -2147483647 - 1},
        {"2^40 + 5.7", 1099511627781.7, 5},
        {"-(2^40 + 5.7)", -1099511627781.7, -5},
        {"2^32 + 2^31 + 3", 6442450947.0, -2147483645},
        {"nan", NAN, 0},
        {"infinity", INFINITY, 0},
        {"minus infinity", -INFINITY, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(truncate_to_int(row.value), row.expected);
    }
}

}  // namespace
