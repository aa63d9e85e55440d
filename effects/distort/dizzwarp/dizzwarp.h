// QM Dizzwarp: a spiral warp. Each output pixel takes its colour from a point Warp pixels away along
// the direction toward the Center, that direction turned by Angle; the biases weight the step per
// axis and Power blends from the unchanged image to the full warp.
#pragma once

#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Dizzwarp {

// Parameter indices; 0 is the input layer.
enum Param { kCenter = 1, kAngle, kWarp, kHorizontalBias, kVerticalBias, kEdgeBehavior, kPower, kSuperSample };

// Bounds of the edge rule: the input extent's.
struct Context : SourceSampling {
    Point2d center; // pixels
    double angle;   // radians, turned the other way
    double sinAngle;
    double cosAngle;
    double warp; // pixels, down-sampled on x
    double horizontalScale;
    double verticalScale;
    double power; // 0..1
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Dizzwarp
