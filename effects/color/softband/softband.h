// QM Softband: posterises the chosen channels into "Levels" equal steps, softens the steps with
// repeated small blurs of the table, and can blend the table back toward the identity. 8 bits only.
#pragma once

#include "sdk/pf_interface.h"

namespace Softband {

// Parameter indices; 0 is the input layer.
enum Param { kApplyTo = 1, kLevels, kSmooth, kBlendWithOriginal };

struct Context {
    uint8_t bandTable[256];
    bool applyRed;
    bool applyGreen;
    bool applyBlue;
    bool applyAlpha;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Softband
