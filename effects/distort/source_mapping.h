// What the distortions share. Each maps every output pixel to a position in the input layer, folds it
// into the layer by the "Edge Behavior" rule and samples the input there; super-sampled at best quality,
// it does so at 9 or 25 sub-positions and resolves them. A distortion is then its parameter table, its
// Context (derived from SourceSampling) and its mapping (derived from MappedPixels):
//
//     enum Param { kCenter = 1, ..., kEdgeBehavior, kSuperSample };           // in the header
//     struct Context : SourceSampling { double centerX, centerY; ... };        // in the header
//
//     struct Warp : MappedPixels<Warp, Context> {
//         template <typename Pixel>
//         static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
//         {
//             // the source of (p.px, p.py), folded by ApplyEdgeBehavior, then PointSample
//         }
//     };
//
//     ParamsSetup: ... AddEdgeBehaviorPopup(list, {.id = 6, .dephault = kEdgeMirror});
//                      AddSuperSamplePopup(list, {.id = 8});
//     Render:      SetUpSourceSampling(ctx, in_data, params, OutputBounds(output), {kEdgeBehavior, kSuperSample});
//                  ...
//                  return Warp::Iterate(in_data, InputLayer(params), output, ctx);
#pragma once

#include <cstdint>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/sampling.h"
#include "framework/supersample.h"
#include "sdk/pf_interface.h"

// ---- the "Edge Behavior" pop-up and its rule --------------------------------------------------------

enum EdgeBehavior : int16_t { kEdgeNone = 1, kEdgeRepeat = 2, kEdgeWrap = 3, kEdgeMirror = 4 };

inline constexpr const char* kEdgeBehaviorLabel = "Edge Behavior";
inline constexpr const char* kEdgeBehaviorItems = "None|Repeat|Wrap|Mirror";

// The pop-up's row in a parameter table, with the effect's own default.
struct EdgeBehaviorRow {
    int32_t id = 0;
    int16_t dephault = kEdgeNone;
};
void AddEdgeBehaviorPopup(ParamList& list, const EdgeBehaviorRow& row);

// The pop-up's value; any other value reads as None, as the rule treats it.
inline int16_t EdgeBehaviorParam(PF_ParamDef* params[], int i)
{
    return PopupChoice(params, i, {.last = kEdgeMirror, .otherwise = kEdgeNone});
}

// Folds coordinate c into 0..L by the mode (L is the last coordinate left alone and the period of Wrap
// and Mirror). Coordinates inside [0, L) and every coordinate under None (or an unknown mode) come
// back unchanged, and so does a coordinate that is not a number. A bound L <= 0 folds every outside
// coordinate to 0. The float form folds the coordinate as a double.
double FoldIntoLayer(double c, int32_t L, int16_t mode);

// FoldIntoLayer, where most coordinates (inside the layer, and every one under None) come back without a
// call.
inline double ApplyEdgeBehavior(double c, int32_t L, int16_t mode)
{
    if ((c >= 0.0 && c < L) || mode == kEdgeNone) {
        return c;
    }
    return FoldIntoLayer(c, L, mode);
}

inline float ApplyEdgeBehavior(float c, int32_t L, int16_t mode)
{
    return static_cast<float>(ApplyEdgeBehavior(static_cast<double>(c), L, mode));
}

// Clamps v into 0..last; NaN (from parameters no user can set) lands on 0.
inline float ClampToAxis(float v, int32_t last)
{
    if (!(v > 0.0f)) {
        return 0.0f;
    }
    return v > static_cast<double>(last) ? static_cast<float>(last) : v;
}

// ---- the Context and the pixel functions --------------------------------------------------------------

// The fields every distortion's Context starts with (it derives from this record): what its pixel
// functions need to fold a source position into the layer and sample the input there.
struct SourceSampling {
    PF_InData* inData;
    PF_SampPB sampler; // src is the input layer; every other field stays 0
    int32_t maxX;      // the bound L of each axis: the last column and row the edge rule leaves alone
    int32_t maxY;
    int16_t edgeBehavior;
    int16_t superSample;      // the pop-up's value
    int32_t superSampleCount; // sub-samples a pixel: 1, 9 or 25
    float pixelAspect;        // num / den, a zero term counting as 1
};

// The bounds of the edge rule: the output's last column and row, or the input extent's (its right and
// bottom edges; the left and top are not looked at).
struct EdgeBounds {
    int32_t maxX, maxY;
};
inline EdgeBounds OutputBounds(const PF_EffectWorld* output) { return {output->width - 1, output->height - 1}; }
inline EdgeBounds ExtentBounds(const PF_InData* in_data)
{
    return {in_data->extent_hint.right - 1, in_data->extent_hint.bottom - 1};
}

// Where a Context's shared pop-ups sit among the parameters; kNoPopup for one the effect does not have
// (or reads in a way of its own).
inline constexpr int kNoPopup = 0; // the input layer's index: never a pop-up
struct SourcePopups {
    int edgeBehavior = kNoPopup;
    int superSample = kNoPopup;
};

// Fills the shared fields of a cleared Context: the input layer as the source, the bounds, the
// "Edge Behavior" and "Super Sample" pop-ups given (the number of sub-samples by the render's quality;
// without a pop-up None, Off and one sample) and the pixel aspect.
//
//     SetUpSourceSampling(ctx, in_data, params, OutputBounds(output), {kEdgeBehavior, kSuperSample});
//     SetUpSourceSampling(ctx, in_data, params, ExtentBounds(in_data), {.edgeBehavior = kEdgeBehavior});
void SetUpSourceSampling(SourceSampling& s, PF_InData* in_data, PF_ParamDef* params[], EdgeBounds bounds,
                         SourcePopups popups = {});

// One position a mapping samples: (px, py) is the output pixel (x, y) itself, or one of its sub-positions
// when the pixel is super-sampled.
struct MapPoint {
    float px, py;
    int32_t x, y;
    bool subPosition;
};

// The pixel functions of a distortion, made from its mapping `Map`, which derives from this record and
// gives
//
//     template <typename Pixel>
//     static void Sample(const Context& ctx, const MapPoint& p, Pixel* out);
//
// the colour of position p into *out; *out holds the output pixel's input pixel when it is called.
// Pixel8 and Pixel16 sample the pixel itself; SuperPixel8 and SuperPixel16 sample each of the Context's
// superSampleCount sub-positions (9 or 25) in the pattern's order and resolve them; Iterate picks the
// pair (SuperPixelFunctions).
template <typename Map, typename Context>
struct MappedPixels : SuperPixelFunctions<MappedPixels<Map, Context>, Context> {
    // The plain pixel functions' rule: the pixel itself.
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        Map::Sample(ctx, MapPoint{static_cast<float>(x), static_cast<float>(y), x, y, false}, out);
    }

    // The super-sampled ones': each sub-position from the input pixel, resolved into *out.
    template <typename Pixel>
    static void ApplySuper(const Context& ctx, int32_t x, int32_t y, const Pixel& input, Pixel* out)
    {
        SuperSamplePixel(
            ctx.superSampleCount, x, y,
            [&](float px, float py, Pixel* sub) {
                *sub = input;
                Map::Sample(ctx, MapPoint{px, py, x, y, true}, sub);
            },
            out);
    }
};
