// The raster's drawing for x86-64-v4 processors (AVX-512), from the same
// source as the others; the compiler chooses the wider instructions.
#if defined(KELVER_X86_LEVELS)
#include "draw_kernels.h"

extern const RasterKernels v4_kernels = kernels_named("v4");
#endif
