// QM Bladeray: a wheel of light blades around a centre. The brightness is a raised sine of the angle
// around the centre, sharpened by the gap exponent and optionally faded with the distance; a ramp from
// black to the colour turns it into colour. Opaque; it replaces the layer (blended back by the opacity)
// or is composited over it with one of the host's blending modes.
#pragma once

#include "sdk/pf_interface.h"

namespace Bladeray {

enum Param {
    kCenter = 1,
    kGapSize,
    kBlades,
    kAngle,
    kFalloff,
    kFalloffDistance,
    kColor,
    kTransferMode,
    kOpacity,
};

// The colour ramp of one depth: entry k is the colour at brightness k (full scale 255 or 32768).
inline constexpr int32_t kRampSize8 = 256;
inline constexpr int32_t kRampSize16 = 32769;

struct Context {
    PF_InData* inData;
    double centerX, centerY; // pixels
    double gap;              // the exponent that thins the blades
    double blades;
    double angle; // radians
    bool falloffOn;
    float falloffLength; // pixels
    bool modeIsNone;
    float opacity; // 0..1
    float pixelAspect;
    // The ramp, in render memory: PF_Pixel or PF_Pixel16 entries by the output's depth.
    const void* ramp;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Bladeray
