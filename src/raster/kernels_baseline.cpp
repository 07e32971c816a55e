// The raster's drawing for every processor of the architecture: SSE2 on
// x86-64, NEON on ARM64, as the build's own flags give.
#include "draw_kernels.h"

extern const RasterKernels baseline_kernels = kernels_named("baseline");
