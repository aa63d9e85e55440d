// QM Phaseprism: red, green and blue through per-channel curves driven by phase angles. Inverse Flux
// shifts each channel by its phase and folds it back at the ends of the range (half a turn inverts);
// Spectral Flux turns each channel into a squared sine of its value, faded toward the identity.
#pragma once

#include "sdk/pf_interface.h"

namespace Phaseprism {

// Parameter indices; 0 is the input layer.
enum Param { kStyle = 1, kMasterPhase, kRedPhase, kGreenPhase, kBluePhase, kPower };

enum Style : int16_t { kInverseFlux = 1, kSpectralFlux = 2 };

// Over 64 KB: it lives in memory taken from the host for the render.
struct Context {
    float masterPhase; // turns
    float redPhase;
    float greenPhase;
    float bluePhase;
    int16_t style;
    float power;                // "Power" as a fraction: the fade of the spectral curve
    uint8_t phaseTable[3][256]; // red, green, blue rows
    uint16_t phaseTable16[3][32769];
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Phaseprism
