// QM Shapecast: a layer rebuilt from small shapes. Every output pixel samples the layer at a fixed set
// of offsets that trace a shape around it (circle, polygon, star, hatch, cross hatch, brackets, an X, a
// sparkle or a spiral) and keeps the brightest or darkest sample, the difference between the brightest
// and the pixel, or the samples' mean, alone or as a lightening or darkening. Changing the shape renames
// and enables the shape's own controls.
#pragma once

#include <cstdint>

#include "framework/geometry.h"
#include "sdk/pf_interface.h"

namespace Shapecast {

// Parameter indices (0 is the input layer).
enum Param {
    kMode = 1,
    kShape,
    kPolygonSides,
    kStarInnerRadius,
    kRadius,
    kQuality,
    kTransformGroup,
    kTransformOrder,
    kScaleX,
    kScaleY,
    kAngle,
    kTransformGroupEnd,
    kModifyAlpha,
    kBlendWithOriginal,
    kParamCount // the input layer included
};

enum Mode : int16_t { kLighten = 1, kDarken, kEdges, kBlur, kGlow, kShadow };
enum Shape : int16_t { kCircle = 1, kPolygon, kStar, kHatch, kCrossHatch, kBracket, kX, kSparkle, kSpiral };
enum TransformOrder : int16_t { kScaleThenRotate = 1, kRotateThenScale };

// The most sample offsets a shape has.
inline constexpr int32_t kMaxSamples = 65535;
// "Polygon Sides" as a shape reads it: a star of 2 x 512 vertices fits the table with room to spare.
inline constexpr int32_t kMinSides = 2, kMaxSides = 512;

// The offsets of a shape in output pixels relative to the pixel being rendered, and the same in 16.16.
struct SampleOffsetTable {
    Vec2f points[kMaxSamples];
    struct {
        PF_Fixed x, y;
    } fixed[kMaxSamples];
};

// A sample position p (16.16) is used only when left <= p.x < right and top <= p.y < bottom.
struct SampleBounds {
    int32_t left, top, right, bottom;
};

// The least and the greatest 16.16 offsets on each axis.
struct OffsetExtent {
    int32_t minX, maxX, minY, maxY;
};

// About 1 MB: it lives in memory taken from the host for the render.
struct Context {
    double sizeFactor; // 2 x "Radius" x the wider of the pixel aspect and its inverse
    double quality;    // sample points per pixel of outline length
    int32_t sampleCount;
    int32_t width, height;
    double blend; // "Blend With Original", 0..1
    float pixelAspect;
    float inversePixelAspect;
    int16_t mode;
    int16_t transformOrder;
    uint8_t modifyAlpha;
    SampleOffsetTable sampleOffsets;
    SampleBounds sampleBounds;
    OffsetExtent offsetExtent; // a pixel whose every offset lands within sampleBounds tests none of them
    PF_InData* inData;
    PF_SampPB sampler;
};

// What the offsets are built from, besides the Context.
struct ShapeSettings {
    int16_t shape;
    int32_t sides; // kMinSides..kMaxSides
    double innerRatio;
    double scaleX, scaleY;
    double angle; // degrees
    int32_t downsampleX, downsampleY;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        void* extra);

// The sample points (sample_points.cpp): the shape's points in ctx.sampleOffsets, filled out along the
// outline by "Quality", x divided by the pixel aspect, with their 16.16 copies; sets ctx.sampleCount and
// ctx.offsetExtent.
void BuildSampleOffsets(Context& ctx, const ShapeSettings& shape);

// Fills the closed polygon of the first n table entries with points along its edges; the count in use.
int32_t ResampleOutline(Context& ctx, int32_t n, double quality);
// Fills the n / 2 segments of the first n entries (segment s from entry 2s to 2s + 1) with points, as
// many as an outline of `length` takes; the count in use.
int32_t ResampleSegments(Context& ctx, int32_t n, float length, double quality);
// The summed length of the segments of `points` with x scaled by a and y by b.
float SegmentPairsLength(const Vec2f* points, int32_t n, double a, double b);

} // namespace Shapecast
