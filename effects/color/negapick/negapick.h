// QM Negapick: inverts the ticked channels (any of red, green, blue and alpha) through one shared
// table, faded from the unchanged channel by "Power".
#pragma once

#include "sdk/pf_interface.h"

namespace Negapick {

// Parameter indices; 0 is the input layer.
enum Param { kRed = 1, kGreen, kBlue, kAlpha, kPower };

// Over 64 KB: it lives in memory taken from the host for the render.
struct Context {
    uint8_t negateTable[256];
    uint16_t negateTable16[32769];
    bool negateRed;
    bool negateGreen;
    bool negateBlue;
    bool negateAlpha;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Negapick
