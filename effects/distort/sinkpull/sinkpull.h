// QM Sinkpull: pulls a layer into a point. Each output pixel takes its colour from further out along
// the line from the Center through it; the step is half the Suction at the Center and grows to the
// whole Suction at the output's diagonal.
#pragma once

#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Sinkpull {

// Parameter indices; 0 is the input layer.
enum Param { kCenter = 1, kSuction, kEdgeBehavior, kSuperSample };

// Bounds of the edge rule: the input extent's.
struct Context : SourceSampling {
    Point2d center;     // pixels
    double suction;     // pixels, down-sampled on x
    double invDiagonal; // 1 / the output's diagonal
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Sinkpull
