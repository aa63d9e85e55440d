// QM Framefix: replaces a margin of rows and columns around a layer with its inside. Scale stretches
// the inner rectangle over the whole layer, Reflect mirrors the inside across the inner rectangle's
// edges, Repeat extends its edge pixels outward.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Framefix {

enum Param { kMethod = 1, kLeft, kTop, kRight, kBottom, kParamCount };

enum Method : int16_t { kScale = 1, kReflect = 2, kRepeat = 3 };

struct Context {
    PF_Rect inner; // inclusive pixel indices
    int32_t method;
    int32_t width, height, maxX, maxY;
    float centerX, centerY;    // of the input's extent: the farthest a margin reaches
    const PF_Fixed* columnMap; // Scale: the 16.16 source column of each output column
    const PF_Fixed* rowMap;    // and source row of each output row
    PF_SampPB sampler;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Framefix
