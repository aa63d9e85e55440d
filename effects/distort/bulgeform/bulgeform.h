// QM Bulgeform: scales a layer radially inside an ellipse or a rectangle. A core keeps its pixels, the
// band around it is remapped along rays from the centre by an ease-out curve, and every pixel outside
// the shape takes the colour of the rim point on its ray.
#pragma once

#include "framework/geometry.h"
#include "sdk/pf_interface.h"

namespace Bulgeform {

// Parameter indices; 0 is the input layer.
enum Param { kShape = 1, kCenter, kRadius, kSmoothing, kShapeAngle, kWidthAdjustment, kHeightAdjustment, kPower };

enum Shape : int16_t { kEllipse = 1, kRectangle = 2 };

struct Box {
    float left, top, right, bottom;
};

struct Context {
    PF_InData* inData;
    int16_t shape;
    Vec2f center;
    float radius;                   // pixels, at least 1
    float coreFactor;               // 0.1..1
    float angle;                    // degrees, the negated "Shape Angle"
    float sinNegAngle, cosNegAngle; // host's sine and cosine (Ellipse)
    float sinAngle, cosAngle;
    SinCos turn;     // RotationSinCos(angle): into the boxes' frame (Rectangle)
    SinCos turnBack; // RotationSinCos(-angle): back out of it
    float widthAdjust, heightAdjust;
    float invWidthAdjust, invHeightAdjust;
    float power;
    float diagonal; // of the output
    float coreRadius;
    float pixelAspect, invPixelAspect;
    bool scaled;  // a Width or Height Adjustment below 1; the Ellipse is turned only then
    bool rotated; // the Shape Angle is not 0 (Rectangle)
    Box outerBox;
    Box innerBox;
    int32_t width, height;
    int32_t maxX, maxY;
    PF_SampPB sampler;
    // Length of a ray from the centre that surely leaves the outer box: the output's diagonal plus the
    // box's own, for boxes reaching beyond the output. Kept in double: only the diagonal is a float.
    double rayLength;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Bulgeform
