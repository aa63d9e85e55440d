// QM Gainstep: a constant offset on each channel, a master offset on red, green and blue together, the
// result clamped to the channel's range. Offsets are fractions of full scale, so both depths move alike.
#pragma once

#include "sdk/pf_interface.h"

namespace Gainstep {

// Parameter indices; 0 is the input layer.
enum Param { kMaster = 1, kRedParam, kGreenParam, kBlueParam, kAlphaParam };

// Rows of the offsets.
enum Channel { kRed, kGreen, kBlue, kAlpha };

struct Context {
    uint8_t offsetTable[4][256]; // red, green, blue, alpha
    int32_t offset16[4];
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Gainstep
