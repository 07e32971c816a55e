// The benchmark program's entry: standard input is emptied first, so the
// frames see what a scripted run sees once its script has ended (no key
// waiting, and no more looking at the descriptor). The build of the raster's
// drawing in use is named among the run's context.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "raster/raster.h"

int main(int argc, char** argv) {
    if (!std::freopen("/dev/null", "r", stdin)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("raster_path", raster_path());
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
