// QM Midwarp: moves the middle of a layer to the Center and stretches the rest to fit, with one
// source column per output column and one source row per output row.
#pragma once

#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Midwarp {

// Parameter indices; 0 is the input layer.
enum Param { kMode = 1, kCenter, kPower };

enum Mode : int16_t { kSmooth = 1, kAbsolute = 2 };

struct Context : SourceSampling {
    int32_t mode;
    double centerX, centerY; // pixels
    double power;            // 0..1
    int32_t width, height;
    int32_t layerCenterX, layerCenterY; // middle of the input's extent
    const PF_Fixed* sourceX;            // 16.16 whole-pixel source column per output column
    const PF_Fixed* sourceY;            // and source row per output row
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Midwarp
