// The raster's drawing for x86-64-v3 processors (AVX2): sixteen 16-bit lanes
// to a register. Only this file and kernels_v4.cpp are built for a wider
// instruction set, and they run only where the processor has it.
#if defined(KELVER_X86_LEVELS)
#include "draw_kernels.h"

extern const RasterKernels v3_kernels = kernels_named("v3");
#endif
