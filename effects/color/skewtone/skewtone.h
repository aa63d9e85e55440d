// QM Skewtone: moves the midtones of the chosen channels with Perlin's bias curve, black and full
// scale staying put, and can blend the result back toward the input.
#pragma once

#include "sdk/pf_interface.h"

namespace Skewtone {

// Parameter indices; 0 is the input layer.
enum Param { kApplyTo = 1, kBias, kBlendWithOriginal };

// Over 64 KB: it lives in memory taken from the host for the render.
struct Context {
    uint8_t toneTable[256];
    uint16_t toneTable16[32769];
    uint8_t applyRed, applyGreen, applyBlue, applyAlpha; // 0 or 1
    float blend;                                         // 0..1
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Skewtone
