// The view turn and projection to the viewport, as kelver forms them (each
// turned coordinate rounded to float32, the mapping in double), but kept
// continuous: the caller decides where to cut to whole pixels.
#pragma once

#include "fidelity.h"

struct ViewTurn {
    double ct, st, cp, sp;  // cosines and sines of theta and phi, rounded to float32
    double column_scale, row_scale;
};

struct Projected {
    double column, row, depth;  // depth: (z + 1) * -10000, the nearer the smaller
};

ViewTurn view_turn(const FrameView& view);
Projected project_point(const ViewTurn& turn, float x, float y, float z);

Extent empty_extent();
void widen_extent(Extent& extent, const Projected& p);
