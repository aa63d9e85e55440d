// QM Roundel: a disc or an ellipse cut out of a layer. Two points give it (centre and edge, or the two
// ends of a diameter); Contract / Expand moves the edge, Squash flattens it, Angle turns it (optionally
// from the line through the points) and Softness feathers the edge inward, linearly or smoothly. The
// shape cuts the layer's alpha, reveals only its inside, renders as a matte, or fills its inside with
// a colour; Opacity blends the result with the layer.
#pragma once

#include <cstdint>

#include "framework/geometry.h"
#include "sdk/pf_interface.h"

namespace Roundel {

// Parameter indices (0 is the input layer).
enum Param {
    kPointsControlParam = 1,
    kFrom,
    kTo,
    kSoftness,
    kContractExpand,
    kLinearFalloff,
    kModeParam,
    kColor,
    kUseLayerAlpha,
    kSquash,
    kAngle,
    kPointsDetermineAngle,
    kOffset,
    kOpacity,
};

enum PointsControl : int16_t { kRadius = 1, kDiameter };
enum Mode : int16_t { kCutout = 1, kReveal, kCutoutMatte, kRevealMatte, kColorFill };

// The checkbox's label: "Points Determine 0" and the byte 0xFB, a ring above in the host's code page,
// which reads as a degree mark.
inline constexpr char kPointsDetermineLabel[] = "Points Determine 0\xFB";

using SmoothFalloffTable8 = uint8_t[256];
using SmoothFalloffTable16 = uint16_t[32769];

// Over 64 KB with its tables: it lives in memory taken from the host for the render.
struct Context {
    int32_t pointsControl;
    Vec2f center;    // pixels
    Vec2f edgePoint; // To after the offset and Contract / Expand
    Vec2f offset;    // "Offset" minus the extent's centre
    float radius;
    float softness;
    float innerRadius; // radius - softness: solid inside it
    float contract;
    float squash; // -1..1 as entered
    float scaleX, scaleY;
    float angle; // radians
    float sinAngle, cosAngle;
    float opacity; // 0..1
    float pixelAspect, invPixelAspect;
    int32_t width, height;
    int32_t mode;
    uint8_t linearFalloff;
    uint8_t useLayerAlpha;
    PF_Pixel color;
    uint16_t color16[3]; // red, green, blue of "Color" times 128
    SmoothFalloffTable8 smoothFalloff8;
    SmoothFalloffTable16 smoothFalloff16;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Roundel
