// QM Cornersoft: rounds the corners of a rectangle of the layer by lowering alpha beyond a circular
// arc in each corner, with a one-pixel soft edge. Only the rectangle is written.
#pragma once

#include "framework/geometry.h"
#include "sdk/pf_interface.h"

namespace Cornersoft {

// Parameter indices; 0 is the input layer.
enum Param { kMaster = 1, kTopLeftSlider, kTopRightSlider, kBottomLeftSlider, kBottomRightSlider, kCorner1, kCorner2 };

// Corner order of the radii, rectangles and arc centres.
enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

struct Context {
    float corner1X, corner2X, corner1Y, corner2Y; // the two points, pixels
    float master;                                 // 0..1
    float cornerRadius[4];                        // pixels
    float halfSide;                               // half the rectangle's shorter side
    int32_t width, height;                        // the output's
    Vec2f arcOrigin[4];                           // centre of each corner's arc
    int16_t cornerIndex;                          // the corner of the current pass
    float pixelAspect;
    float invPixelAspect;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Cornersoft
