// The shared steps of a render: host check, down-sampling, the guard, pass-through, reading
// parameter values and handing the pixel function to the host's iterate service.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "sdk/pf_interface.h"

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr int32_t kAfterEffectsApplId = 0x46585443; // 'FXTC'

enum Axis { kAxisX, kAxisY };

// The host is the one the effects are written for: appl_id is 'FXTC'.
bool HostIsAfterEffects(const PF_InData* in_data);

// 1 for other hosts; else the axis's down-sample denominator, 0 read as 1 and clamped to 128.
int32_t DownsampleFactor(const PF_InData* in_data, Axis axis);

// Fills the whole output with opaque blue and returns fill's result. Effects with the guard call it
// when !HostIsAfterEffects(in_data).
PF_Err HostGuard(PF_InData* in_data, PF_EffectWorld* output);

// Copies the input layer to the output unchanged and returns copy's result.
PF_Err PassThrough(PF_InData* in_data, PF_ParamDef* params[], PF_EffectWorld* output);

// num / den as a float; a zero numerator or denominator counts as 1.
float PixelAspect(const PF_InData* in_data);

inline bool IsDeep(const PF_EffectWorld* world) { return (world->world_flags & PF_WorldFlag_DEEP) != 0; }

// The progress count of a render over the output: its extent's height.
inline int32_t ProgressHeight(const PF_EffectWorld* world)
{
    return world->extent_hint.bottom - world->extent_hint.top;
}

inline PF_EffectWorld* InputLayer(PF_ParamDef* params[]) { return &params[0]->u.ld; }

// The fields of a cleared Context that samples the input within the output's bounds: in_data for the
// host's samplers, the input as the sampler's source, the output's size and its last column and row.
template <typename Context>
inline void SetUpInputSampling(Context& ctx, PF_InData* in_data, PF_ParamDef* params[], const PF_EffectWorld* output)
{
    ctx.inData = in_data;
    ctx.sampler.src = InputLayer(params);
    ctx.width = output->width;
    ctx.height = output->height;
    ctx.maxX = ctx.width - 1;
    ctx.maxY = ctx.height - 1;
}

// The first failure wins: what a render returns when one failing step must not be hidden behind a later
// step's success. KeepFirstError folds one step's result into the result so far; FirstError folds a list
// of results in order (the first that is an error, else PF_Err_NONE).
inline void KeepFirstError(PF_Err& first, PF_Err err)
{
    if (first == PF_Err_NONE) {
        first = err;
    }
}

inline PF_Err FirstError(std::initializer_list<PF_Err> results)
{
    PF_Err first = PF_Err_NONE;
    for (const PF_Err err : results) {
        KeepFirstError(first, err);
    }
    return first;
}

// The host's iterate over the output from `input` (the pixels handed to the pixel functions as `in`):
// iterate16 with pix16 when the output is deep, else iterate with pix8; over `area` (nullptr: the whole
// output), with the progress count running from 0 to `progressFinal`.
PF_Err IterateOutput(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output, void* context,
                     PF_IteratePixel8Func pix8, PF_IteratePixel16Func pix16, const PF_Rect* area,
                     int32_t progressFinal);

// The same with the progress count of the output, ProgressHeight(output).
inline PF_Err IterateOutput(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output, void* context,
                            PF_IteratePixel8Func pix8, PF_IteratePixel16Func pix16, const PF_Rect* area = nullptr)
{
    return IterateOutput(in_data, input, output, context, pix8, pix16, area, ProgressHeight(output));
}

// What a pixel rule written once over both pixel types asks of its type: whether it is the 16-bit one,
// a channel's full scale (255 at 8 bits, 32768 at 16), and the factor by which a rule's 16-bit
// constants are its 8-bit ones where the rule scales them by 128 (1 at 8 bits, 128 at 16).
template <typename Pixel>
inline constexpr bool kDeepPixel = std::is_same_v<Pixel, PF_Pixel16>;
template <typename Pixel>
inline constexpr int32_t kFullScale = kDeepPixel<Pixel> ? 32768 : 255;
template <typename Pixel>
inline constexpr int32_t kDepthScale = kDeepPixel<Pixel> ? 128 : 1;

// The 8-bit and 16-bit pixel functions of a rule written once over both pixel types. The rule derives
// from this record and gives
//
//     template <typename Pixel>
//     static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out);
//
// which computes the output pixel (x, y); *out holds a copy of the input pixel when it is called.
//
//     struct Curve : PixelFunctions<Curve, Context> { ... };
//     return IterateOutput(in_data, InputLayer(params), output, &ctx, Curve::Pixel8, Curve::Pixel16);
template <typename Rule, typename Context>
struct PixelFunctions {
    static PF_Err Pixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out)
    {
        return Call(refcon, x, y, in, out);
    }
    static PF_Err Pixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out)
    {
        return Call(refcon, x, y, in, out);
    }

private:
    template <typename Pixel>
    static PF_Err Call(void* refcon, int32_t x, int32_t y, const Pixel* in, Pixel* out)
    {
        const Pixel input = *in;
        *out = input;
        Rule::Apply(*static_cast<const Context*>(refcon), x, y, input, out);
        return PF_Err_NONE;
    }
};

// The same for a rule with a super-sampled form of its own, also written once over both pixel types:
// besides Apply the rule gives
//
//     template <typename Pixel>
//     static void ApplySuper(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out);
//
// and Iterate passes over the output with SuperPixel8 and SuperPixel16 when the Context's
// superSampleCount is above 1, else with Pixel8 and Pixel16.
template <typename Rule, typename Context>
struct SuperPixelFunctions : PixelFunctions<Rule, Context> {
    static PF_Err SuperPixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out)
    {
        return CallSuper(refcon, x, y, in, out);
    }
    static PF_Err SuperPixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out)
    {
        return CallSuper(refcon, x, y, in, out);
    }

    static PF_Err Iterate(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output, Context& ctx)
    {
        if (ctx.superSampleCount > 1) {
            return IterateOutput(in_data, input, output, &ctx, SuperPixel8, SuperPixel16);
        }
        return IterateOutput(in_data, input, output, &ctx, Rule::Pixel8, Rule::Pixel16);
    }

private:
    template <typename Pixel>
    static PF_Err CallSuper(void* refcon, int32_t x, int32_t y, const Pixel* in, Pixel* out)
    {
        const Pixel input = *in;
        *out = input;
        Rule::ApplySuper(*static_cast<const Context*>(refcon), x, y, input, out);
        return PF_Err_NONE;
    }
};

// Parameter values as Render reads them.
inline double FixedParam(PF_ParamDef* params[], int i) { return params[i]->u.fd.value / 65536.0; }
inline int32_t SliderParam(PF_ParamDef* params[], int i) { return params[i]->u.sd.value; }
inline double AngleParam(PF_ParamDef* params[], int i) { return params[i]->u.ad.value / 65536.0; }

// How a pop-up is read: its items run 1..last, and any other value a host hands over reads as
// `otherwise` (what the effect's rule does with such values: one of the items, often the default, or
// kNoItem where the rule treats them as none of the items).
struct PopupItems {
    int16_t last;
    int16_t otherwise;
};
inline constexpr int16_t kNoItem = 0;

// A pop-up's value: PopupChoice(params, kMode, {.last = kRing, .otherwise = kTwirl}).
inline int16_t PopupChoice(PF_ParamDef* params[], int i, PopupItems items)
{
    const int32_t v = params[i]->u.pd.value;
    return v >= 1 && v <= items.last ? static_cast<int16_t>(v) : items.otherwise;
}
inline bool CheckboxParam(PF_ParamDef* params[], int i) { return params[i]->u.bd.value != 0; }
inline PF_Pixel ColorParam(PF_ParamDef* params[], int i) { return params[i]->u.cd.value; }
inline double PointParamX(PF_ParamDef* params[], int i) { return params[i]->u.td.x_value / 65536.0; }
inline double PointParamY(PF_ParamDef* params[], int i) { return params[i]->u.td.y_value / 65536.0; }

// A point parameter in pixels.
struct Point2d {
    double x, y;
};
inline Point2d PointParam(PF_ParamDef* params[], int i) { return {PointParamX(params, i), PointParamY(params, i)}; }
