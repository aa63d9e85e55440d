// QM Spinwell: turns pixels about a centre by an angle that depends on their distance from it, a disc
// fading from the full angle (Twirl) or a ring following one period of a sine (Ring).
#pragma once

#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Spinwell {

// Parameter indices; 0 is the input layer.
enum Param { kMode = 1, kInvert, kCenter, kAngle, kRadius1, kRadius2, kEdgeBehavior, kPower, kSuperSample };

enum Mode : int16_t { kTwirl = 1, kRing = 2 };

// Bounds of the edge rule: the output's.
struct Context : SourceSampling {
    int16_t mode;
    Point2d center; // pixels
    double angle;   // degrees, the negated "Angle"
    double power;   // 0..1
    double radius1; // pixels
    double radius2;
    bool invert;
    float invPixelAspect;
    int32_t width;
    int32_t height;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Spinwell
