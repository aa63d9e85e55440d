// QM Dizzwarp: a spiral warp. Each output pixel takes its colour from a point Warp pixels away along
// the direction toward the Center, that direction turned by Angle; the biases weight the step per
// axis and Power blends from the unchanged image to the full warp.
#pragma once

#include "sdk/pf_interface.h"

namespace Dizzwarp {

struct Context {
    struct {
        double x, y;
    } center; // pixels
    double angle;     // radians, turned the other way
    double sinAngle;
    double cosAngle;
    double warp; // pixels, down-sampled on x
    double horizontalScale;
    double verticalScale;
    double power; // 0..1
    float pixelAspect;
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

} // namespace Dizzwarp
