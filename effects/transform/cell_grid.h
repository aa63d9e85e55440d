// Grids of equal cells over an image, as the tiling effects lay them out with the host's rectangles.
#pragma once

#include <algorithm>
#include <cstdint>

#include "framework/numeric.h"
#include "sdk/pf_interface.h"

// A coordinate as a host rectangle holds it: saturated into 16 bits.
inline int16_t RectCoord(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// Edge i (0..count) of `count` cells of `cell` pixels (size / count, a float) across `size` pixels:
// trunc(i x cell). The last edge is `size` itself, so that the cells cover the image whatever the
// rounding of `cell` (3 cells of 3.3333333 across 10 pixels would end at 9).
inline int16_t CellEdge(int32_t i, int32_t count, int32_t size, float cell)
{
    return RectCoord(i >= count ? size : TruncToInt(i * static_cast<double>(cell)));
}
