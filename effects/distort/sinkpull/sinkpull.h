// QM Sinkpull: pulls a layer into a point. Each output pixel takes its colour from further out along
// the line from the Center through it; the step is half the Suction at the Center and grows to the
// whole Suction at the output's diagonal.
#pragma once

#include "sdk/pf_interface.h"

namespace Sinkpull {

struct Context {
    struct {
        double x, y;
    } center; // pixels
    double suction;   // pixels, down-sampled on x
    float pixelAspect;
    double invDiagonal; // 1 / the output's diagonal
    int16_t edgeBehavior;
    int16_t superSample;
    int32_t superSampleCount; // sub-samples a pixel: 1, 9 or 25
    int32_t maxX; // last column and row the edge rule leaves alone: the input extent's
    int32_t maxY;
    PF_InData* inData;
    PF_SampPB sampler;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Pixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out);
PF_Err Pixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err SuperPixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out);
PF_Err SuperPixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out);

} // namespace Sinkpull
