// QM Clarifex: an S-shaped contrast curve on red, green and blue between a black and a white clip
// point, faded in from the identity by "Amount".
#pragma once

#include "sdk/pf_interface.h"

namespace Clarifex {

// Parameter indices; 0 is the input layer.
enum Param { kBlackPointClip = 1, kWhitePointClip, kAmount };

// Over 64 KB: it lives in memory taken from the host for the render.
struct Context {
    int32_t blackPoint; // channel units: 0..127 at 8 bits, 0..16384 at 16 bits
    int32_t whitePoint;
    double amount; // 0..1
    uint8_t clipCurveTable[256];
    uint16_t clipCurveTable16[32769];
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Clarifex
