// QM Backtone: one of five inverting tone curves on red, green and blue, faded toward the unchanged
// image by "Power".
#pragma once

#include "sdk/pf_interface.h"

namespace Backtone {

// Parameter indices; 0 is the input layer.
enum Param { kStyle = 1, kPower };

// "Style" 1..5: plain inversion, sine hump, inverted sine hump, half-cosine inversion, fourth power of
// the inverted value.
enum Style : int16_t { kInvert = 1, kSineHump, kInvertedSineHump, kHalfCosine, kFourthPower };

// Over 64 KB: it lives in memory taken from the host for the render.
struct Context {
    double power; // 0..1
    uint8_t curveTable[256];
    uint16_t curveTable16[32769];
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Backtone
