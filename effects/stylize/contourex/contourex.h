// QM Contourex: exaggerates edges. Each pixel samples two opposite pairs of points around it, along the
// Angle and across it; the mean of the pairs' differences is the local contrast, and each channel
// becomes its distance from that contrast.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Contourex {

enum Param { kEdgeSize = 1, kAngle, kEdgeBehavior, kRetainLayerAlpha, kBlendWithOriginal };

// The four samples' 16.16 coordinates on one axis, limited to the extent and folded by the edge rule:
// they depend on the column (x) or the row (y) alone.
struct AxisTaps {
    PF_Fixed at[4];
};

struct Context {
    float blend;    // 0..1
    float edgeSize; // full-size pixels
    int16_t edgeBehavior;
    bool retainAlpha;
    int32_t extentLeft, extentRight, extentTop, extentBottom;
    int32_t maxX, maxY;
    // The four sample offsets in output pixels: 0 and 1 along the Angle, 2 and 3 across it.
    float offsetX[4], offsetY[4];
    float angle; // degrees
    PF_SampPB sampler;
    PF_InData* inData;
    // Per output column and row, filled once per render: the samples' x of column x and y of row y.
    int32_t width, height;
    const AxisTaps* columns;
    const AxisTaps* rows;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Contourex
