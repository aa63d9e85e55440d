// QM Knotwarp: twists a layer with a field of crossed waves. The horizontal offset of every pixel is a
// sine of its row and the vertical offset a cosine of its column, both measured from the Offset point,
// turned by the Angle and scaled by the strength; a distance map (another layer) weights the field by
// its luminance, so bright parts twist fully and black parts not at all.
#pragma once

#include <cstdint>

#include "effects/distort/map_layer.h"
#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Knotwarp {

// Parameter indices; 0 is the input layer.
enum Param {
    kDistanceMap = 1,
    kOffset,
    kAngle,
    kKnotwarp,
    kHorizontalStretch,
    kVerticalStretch,
    kFieldDensityX,
    kFieldDensityY,
    kEdgeBehavior,
    kSuperSample,
};

// Bounds of the edge rule: the input extent's.
struct Context : MapDistortion {
    double offsetX; // pixels
    double offsetY;
    double angle; // radians, the "Angle" negated
    double sinAngle;
    double cosAngle;
    double strengthX; // pixels, down-sampled
    double strengthY;
    double frequencyY; // radians a pixel
    double frequencyX;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Knotwarp
