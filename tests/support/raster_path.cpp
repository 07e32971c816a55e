// Runs of the raster and frame tests for one build of the raster's drawing,
// named by KELVER_RASTER_PATH: skipped whole where the processor lacks that
// build, and failed where it has it but another build draws.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "raster/raster.h"

namespace {

class RasterPathEnvironment : public testing::Environment {
public:
    void SetUp() override {
        const char* wanted = std::getenv("KELVER_RASTER_PATH");
        if (!wanted) return;
        if (!raster_path_runs_here(wanted)) GTEST_SKIP() << "this processor cannot run the " << wanted << " build";
        ASSERT_STREQ(raster_path(), wanted) << "the build asked for is not the one drawing";
    }
};

const testing::Environment* const raster_path_environment =
    testing::AddGlobalTestEnvironment(new RasterPathEnvironment);

}  // namespace
