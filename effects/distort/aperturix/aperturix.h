// QM Aperturix: opens a layer at a point. Around the Center a hole is cut whose edge is a ring of
// stretched image: everything within the outer radius is spread over the ring between the inner and
// the outer radius. The hole shows transparency, a solid colour taken from the layer, the layer
// itself, or a lens showing the inner disc turned inside out.
#pragma once

#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Aperturix {

// Parameter indices; 0 is the input layer.
enum Param {
    kDistortionMode = 1,
    kCenterMode,
    kOuterRadiusMode,
    kCenter,
    kInnerRadius,
    kOuterRadius,
    kStretchX,
    kStretchY,
    kAngle,
    kMorphToSource,
    kEdgeBehavior,
    kSuperSample,
};

enum DistortionMode : int16_t { kLinear = 1, kFluid = 2 };
enum CenterMode : int16_t { kTransparent = 1, kSolid = 2, kOriginalPixels = 3, kLens = 4 };
enum OuterRadiusMode : int16_t { kRelative = 1, kIndependent = 2, kAuto = 3 };

// Bounds of the edge rule: the output's.
struct Context : SourceSampling {
    Point2d center; // pixels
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
    float invPixelAspect;
    int16_t distortionMode;
    int16_t centerMode;
    PF_Pixel solidColor8; // the hole's colour (Solid)
    PF_Pixel16 solidColor16;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Aperturix
