// QM Mattetight: drives a soft alpha toward transparent and opaque with a steep S-curve; red, green and
// blue are left alone. One 256-entry table serves both depths.
#pragma once

#include "sdk/pf_interface.h"

namespace Mattetight {

// Parameter indices; 0 is the input layer.
enum Param { kPower = 1 };

struct Context {
    double power; // 0..1
    uint8_t matteTable[256];
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Mattetight
