// The choice of the raster's drawing at start: the widest instruction set
// the processor has, or the one a test or benchmark names.
#include <cstdlib>
#include <cstring>

#include "kernels.h"

namespace {

// Widest first.
const RasterKernels* const builds[] = {
#if defined(KELVER_X86_LEVELS)
    &v4_kernels,
    &v3_kernels,
#endif
    &baseline_kernels,
};

// GCC knows the levels by name; clang (the fuzz build) by their features, of
// which these are the ones a compiler uses from them.
bool processor_has(const RasterKernels& build) {
#if defined(KELVER_X86_LEVELS)
    __builtin_cpu_init();
#if defined(__clang__)
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
#else
    const bool v3 = __builtin_cpu_supports("x86-64-v3");
    const bool v4 = __builtin_cpu_supports("x86-64-v4");
#endif
    if (&build == &v4_kernels) return v4;
    if (&build == &v3_kernels) return v3;
#endif
    return &build == &baseline_kernels;
}

const RasterKernels* build_named(const char* name) {
    for (const RasterKernels* build : builds)
        if (std::strcmp(build->name, name) == 0) return build;
    return nullptr;
}

// Every build draws the same bytes, so the variable chooses speed alone.
RasterKernels choose_kernels() {
    const char* wanted = std::getenv("KELVER_RASTER_PATH");
    const RasterKernels* named = wanted ? build_named(wanted) : nullptr;
    if (named && processor_has(*named)) return *named;
    for (const RasterKernels* build : builds)
        if (processor_has(*build)) return *build;
    return baseline_kernels;
}

}  // namespace

RasterKernels raster_kernels = choose_kernels();

const char* raster_path() { return raster_kernels.name; }

bool raster_path_runs_here(const char* name) {
    const RasterKernels* build = build_named(name);
    return build && processor_has(*build);
}
