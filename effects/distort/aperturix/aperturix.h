// QM Aperturix: opens a layer at a point. Around the Center a hole is cut whose edge is a ring of
// stretched image: everything within the outer radius is spread over the ring between the inner and
// the outer radius. The hole shows transparency, a solid colour taken from the layer, the layer
// itself, or a lens showing the inner disc turned inside out.
#pragma once

#include "sdk/pf_interface.h"

namespace Aperturix {

enum DistortionMode : int16_t { kLinear = 1, kFluid = 2 };
enum CenterMode : int16_t { kTransparent = 1, kSolid = 2, kOriginalPixels = 3, kLens = 4 };
enum OuterRadiusMode : int16_t { kRelative = 1, kIndependent = 2, kAuto = 3 };

struct Context {
    struct {
        double x, y;
    } center; // pixels
    double innerRadius;
    double outerRadius;
    float stretchX;
    float stretchY;
    float invStretchX;
    float invStretchY;
    bool anisotropic; // the stretches differ
    bool rotated;     // anisotropic and turned
    float sinAngle;   // of the Angle turned the other way
    float cosAngle;
    float sinNegAngle;
    float cosNegAngle;
    float pixelAspect;
    float invPixelAspect;
    int16_t distortionMode;
    int16_t centerMode;
    int16_t edgeBehavior;
    int16_t superSample;
    int32_t superSampleCount; // sub-samples a pixel: 1, 9 or 25
    int32_t maxX; // last column and row the edge rule leaves alone: the output's
    int32_t maxY;
    PF_Pixel solidColor8; // the hole's colour (Solid)
    PF_Pixel16 solidColor16;
    PF_InData* inData;
    PF_SampPB sampler;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err OpenRingPixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out);
PF_Err OpenRingPixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err OpenRingSuperPixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out);
PF_Err OpenRingSuperPixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out);

} // namespace Aperturix
