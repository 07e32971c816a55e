// The bounded run's report figure: frames over the time the run took.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "driver/driver.h"

namespace {

// The figure as the report line prints it.
std::string printed(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", rate);
    return text;
}

TEST(FrameRateTest, DividesTheFramesByTheTimeTheRunTook) {
    struct Row {
        const char* name;
        int frames;
        double start, end;  // monotonic clock readings, seconds
        const char* expected;
    };
    const Row rows[] = {
        {"50 frames in 1.9 s", 50, 1000.0, 1001.9, "26.315789"},
        {"100 frames in 8 s", 100, 5.0, 13.0, "12.500000"},
        {"across a second boundary", 10, 41.9, 42.1, "50.000000"},
        {"within one second", 10, 41.1, 41.6, "20.000000"},
        {"2.5 s", 5, 0.25, 2.75, "2.000000"},
        {"no frame drawn", 0, 3.0, 4.0, "0.000000"},
        {"no time passed", 7, 3.0, 3.0, "0.000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(printed(frame_rate(row.frames, row.start, row.end)), row.expected);
    }
}

}  // namespace
