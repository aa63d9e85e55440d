// QM Skewtone: moves the midtones of the chosen channels with Perlin's bias curve, black and full
// scale staying put, and can blend the result back toward the input.
#pragma once

#include "sdk/pf_interface.h"

namespace Skewtone {

struct Context {
    uint8_t toneTable[256];
    uint16_t toneTable16[32769];
    uint8_t applyRed, applyGreen, applyBlue, applyAlpha; // 0 or 1
    float blend; // 0..1
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err TonePixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out);
PF_Err TonePixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out);

} // namespace Skewtone
