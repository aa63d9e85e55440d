// QM Spinwell: turns pixels about a centre by an angle that depends on their distance from it, a disc
// fading from the full angle (Twirl) or a ring following one period of a sine (Ring).
#pragma once

#include "sdk/pf_interface.h"

namespace Spinwell {

enum Mode : int16_t { kTwirl = 1, kRing = 2 };

struct Point2d {
    double x, y;
};

struct Context {
    int16_t mode;
    int16_t edgeBehavior;
    Point2d center;  // pixels
    double angle;    // degrees, the negated "Angle"
    double power;    // 0..1
    double radius1;  // pixels
    double radius2;
    int32_t maxX;    // edge-rule bounds
    int32_t maxY;
    bool invert;
    int16_t superSample;
    int32_t superSampleCount; // sub-samples a pixel: 1, 9 or 25
    float pixelAspect;
    float invPixelAspect;
    PF_SampPB sampler;
    PF_InData* inData;
    int32_t width;
    int32_t height;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Pixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out);
PF_Err Pixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err SuperPixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out);
PF_Err SuperPixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out);

} // namespace Spinwell
