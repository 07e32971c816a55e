// The capture tests run twice more, with KELVER_TEST_CAPTURE set to serial
// or parallel: captures made in the test program are then encoded that way
// (run_program.cpp runs the program built so for whole runs).
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/capture_encoders.h"
#include "support/run_program.h"

namespace {

int forced = -1;

class CaptureEncodersEnvironment : public testing::Environment {
public:
    void SetUp() override {
        const char* way = std::getenv("KELVER_TEST_CAPTURE");
        if (!way) return;
        ASSERT_TRUE(std::strcmp(way, "serial") == 0 || std::strcmp(way, "parallel") == 0) << way;
        forced = std::strcmp(way, "serial") == 0 ? 0 : forced_parallel_encoders;
        force_capture_encoders(forced);
    }
};

const testing::Environment* const capture_encoders_environment =
    testing::AddGlobalTestEnvironment(new CaptureEncodersEnvironment);

}  // namespace

int test_capture_encoders() { return forced; }
