/*
 * Renders Shapecast. Render reads the controls and passes the layer through unchanged when nothing
 * would change. Otherwise it fills a Context in host memory, builds the shape's sample offsets,
 * and runs one of two per-pixel functions over the output. Extremes serves Lighten, Darken and
 * Edges; Means serves Blur, Glow and Shadow. Both visit the same accepted samples through
 * ForEachAcceptedSample and finish with the same blend. ParamsSetup declares the controls. Because
 * Shape is supervised, a change to it reaches UserChangedParam, which re-enables and renames the
 * shape controls through host suites and forces a rerender.
 */
#include "effects/stylize/shapecast/shapecast.h"

#include <algorithm>
#include <cstdint>

#include "framework/channels.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"
#include "framework/sampling.h"

namespace Shapecast {

namespace {

// Calls take(sample) for every accepted sample around (x, y), in table order: positions on the layer
// short of its last column and row, samples that are not transparent. Where the offsets' extent lies
// within the bounds, as it does away from the layer's edges, no position needs its test.
template <typename Pixel, typename Take>
void ForEachAcceptedSample(const Context& ctx, int32_t x, int32_t y, Take&& take)
{
    const SampleBounds& b = ctx.sampleBounds;
    const OffsetExtent& e = ctx.offsetExtent;
    // Positions are computed in 64 bits, so adding a 16.16 offset to x x 65536 cannot overflow.
    // For example, x = 100 gives 6553600.
    const int64_t baseX = static_cast<int64_t>(x) * 65536;
    const int64_t baseY = static_cast<int64_t>(y) * 65536;
    const auto offsets = ctx.sampleOffsets.fixed;
    const auto sample = [&](int64_t px, int64_t py) {
        Pixel s;
        PointSample(ctx.inData, &ctx.sampler, static_cast<PF_Fixed>(px), static_cast<PF_Fixed>(py), &s);
        // A fully transparent sample is skipped outright: it never counts toward a mean and never
        // competes for brightest or darkest.
        if (s.alpha != 0) {
            take(s);
        }
    };
    // The extent holds the least and greatest offset on each axis. If both ends land inside the
    // bounds, every offset does, so each sample can skip its own test.
    if (baseX + e.minX >= b.left && baseX + e.maxX < b.right && baseY + e.minY >= b.top && baseY + e.maxY < b.bottom) {
        for (int32_t i = 0; i < ctx.sampleCount; ++i) {
            sample(baseX + offsets[i].x, baseY + offsets[i].y);
        }
        return;
    }
    for (int32_t i = 0; i < ctx.sampleCount; ++i) {
        const int64_t px = baseX + offsets[i].x;
        const int64_t py = baseY + offsets[i].y;
        // Right and bottom are exclusive, so a position on the last column or row is dropped, not
        // clamped.
        if (px >= b.left && px < b.right && py >= b.top && py < b.bottom) {
            sample(px, py);
        }
    }
}

// The blend back toward the input (alpha too when it is modified), then the input's alpha when it is not.
template <typename Pixel>
void BlendAndAlpha(const Context& ctx, const Pixel& in, Pixel* out)
{
    BlendSelectedChannelsTowardInput(in, ctx.blend, ctx.modifyAlpha ? kAllChannels : kRgbChannels, out);
    if (!ctx.modifyAlpha) {
        out->alpha = in.alpha;
    }
}

// Lighten, Darken and Edges: the samples with the highest and the lowest brightness key.
struct Extremes : PixelFunctions<Extremes, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        using Channel = decltype(Pixel::red);
        // Both searches start from the input pixel. With no accepted sample, or none whose key
        // passes the current bound, the result is the input itself.
        Pixel hi = in, lo = in;
        // The Darken search starts above every key.
        int32_t hiKey = 0, loKey = 90780 * kDepthScale<Pixel>;
        const bool darken = ctx.mode == kDarken;
        ForEachAcceptedSample<Pixel>(ctx, x, y, [&](const Pixel& s) {
            // For Darken, alpha is inverted before keying, so the lowest key goes to a dark,
            // opaque sample. Opaque black keys to 0.
            const int32_t alpha = darken ? kFullScale<Pixel> - s.alpha : s.alpha;
            // The key is a 76/150/28 weighted brightness plus 256 x alpha. For opaque white at 8
            // bits that is 254 x 255 + 256 x 255 = 130050.
            const int32_t key = 76 * s.red + 150 * s.green + 28 * s.blue + 256 * alpha;
            // The comparisons are strict, so on equal keys the sample earliest in table order
            // wins.
            if (key > hiKey) {
                hi = s, hiKey = key;
            }
            if (key < loKey) {
                lo = s, loKey = key;
            }
        });
        // Edges gives each channel the absolute difference between the brightest sample and the
        // input, and keeps the input's alpha.
        if (ctx.mode == kEdges) {
            const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
            out->red = static_cast<Channel>(TruncToInt(ansi.fabs(hi.red - in.red)));
            out->green = static_cast<Channel>(TruncToInt(ansi.fabs(hi.green - in.green)));
            out->blue = static_cast<Channel>(TruncToInt(ansi.fabs(hi.blue - in.blue)));
            out->alpha = in.alpha;
        } else {
            *out = darken ? lo : hi;
        }
        BlendAndAlpha(ctx, in, out);
    }
};

// Blur, Glow and Shadow: the mean of the samples, alone, as a lightening or as a darkening.
struct Means : PixelFunctions<Means, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        using Channel = decltype(Pixel::red);
        // Alpha is summed only when Modify Alpha is on; otherwise its slot stays 0 and is never
        // read.
        int64_t sum[4] = {0, 0, 0, 0}; // alpha, red, green, blue
        int64_t m = 0;
        ForEachAcceptedSample<Pixel>(ctx, x, y, [&](const Pixel& s) {
            if (ctx.modifyAlpha) {
                sum[0] += s.alpha;
            }
            sum[1] += s.red, sum[2] += s.green, sum[3] += s.blue;
            ++m;
        });
        // With no accepted sample, nothing is written to out and no blend is applied.
        if (m == 0) {
            return;
        }
        const auto mean = [&](int c) {
            // Integer division truncates the mean, which is then clamped to the channel range.
            return static_cast<int32_t>(std::clamp<int64_t>(sum[c] / m, 0, kFullScale<Pixel>));
        };
        if (ctx.modifyAlpha) {
            out->alpha = static_cast<Channel>(mean(0));
        }
        Channel* const channels[3] = {&out->red, &out->green, &out->blue};
        const int32_t inputs[3] = {in.red, in.green, in.blue};
        for (int c = 0; c < 3; ++c) {
            const int32_t avg = mean(c + 1);
            // Take an input of 100 and a mean of 140: Glow gives 140, Shadow gives 100, and Blur
            // gives 140.
            const int32_t v = ctx.mode == kGlow     ? std::max(inputs[c], avg)
                              : ctx.mode == kShadow ? std::min(inputs[c], avg)
                                                    : avg;
            *channels[c] = static_cast<Channel>(v);
        }
        BlendAndAlpha(ctx, in, out);
    }
};

// ---- the shape controls' interface ------------------------------------------------------------------

// A suite from the host's basic suite; null when the host has none of that name (nothing to give back).
const void* AcquireSuite(PF_InData* in_data, const char* name, int32_t version)
{
    const void* suite = nullptr;
    // A host with no basic suite, or a failed acquire, yields null. The caller then has nothing to
    // release.
    if (in_data->pica_basicP == nullptr || in_data->pica_basicP->AcquireSuite(name, version, &suite) != PF_Err_NONE) {
        return nullptr;
    }
    // If the acquire succeeded but produced no suite, it is released here, so the caller still
    // releases only non-null suites.
    if (suite == nullptr) {
        in_data->pica_basicP->ReleaseSuite(name, version); // acquired, but nothing to call
    }
    return suite;
}

void ReleaseSuite(PF_InData* in_data, const char* name, int32_t version)
{
    in_data->pica_basicP->ReleaseSuite(name, version);
}

void SetEnabled(PF_ParamDef& def, bool enabled)
{
    // Only the disabled bit changes; every other UI flag is kept.
    def.ui_flags = enabled ? (def.ui_flags & ~PF_PUI_DISABLED) : (def.ui_flags | PF_PUI_DISABLED);
    // Collapsed-at-start is set on every call, whether the control is enabled or disabled.
    def.flags |= PF_ParamFlag_START_COLLAPSED;
}

// Shows the shape's own controls: "Polygon Sides" for a polygon, "Star Points" and "Star Inner Radius"
// for a star, neither for the other shapes. A host without the suites this needs keeps the controls as
// they are: a renamed label never shows without its control's state, nor the other way round.
void ShowShapeControls(PF_InData* in_data, PF_ParamDef* params[])
{
    // All edits go to copies that are handed to PF_UpdateParamUI; the params array itself is never
    // written.
    PF_ParamDef copies[kParamCount];
    for (int i = 0; i < kParamCount; ++i) {
        copies[i] = *params[i];
    }
    PF_ParamDef& sides = copies[kPolygonSides];
    PF_ParamDef& inner = copies[kStarInnerRadius];
    const int32_t shape = params[kShape]->u.pd.value;
    // For shapes other than polygon and star, the label is null. Sides is then disabled and keeps
    // its current name.
    const char* label = shape == kPolygon ? "Polygon Sides" : (shape == kStar ? "Star Points" : nullptr);
    SetEnabled(sides, label != nullptr);
    SetEnabled(inner, shape == kStar);

    const PF_ANSICallbacksSuite1* ansi = nullptr;
    if (label != nullptr) {
        ansi = static_cast<const PF_ANSICallbacksSuite1*>(AcquireSuite(in_data, kPFANSISuite, kPFANSISuiteVersion1));
        // Returning before any update means neither control changes: a missing ANSI suite can't
        // leave a new enable state with an old name.
        if (ansi == nullptr) {
            return;
        }
        ansi->strcpy(sides.name, label);
    }
    const auto* ui =
        static_cast<const PF_ParamUtilsSuite1*>(AcquireSuite(in_data, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1));
    if (ui != nullptr) {
        ui->PF_UpdateParamUI(in_data->effect_ref, kPolygonSides, &sides);
        ui->PF_UpdateParamUI(in_data->effect_ref, kStarInnerRadius, &inner);
        // The param-utils suite is released before the ANSI suite, which is released only if it
        // was acquired.
        ReleaseSuite(in_data, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1);
    }
    if (ansi != nullptr) {
        ReleaseSuite(in_data, kPFANSISuite, kPFANSISuiteVersion1);
    }
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    constexpr double kHundredth = 655 / 65536.0; // 0.00999, the least Quality and Scale
    ParamList list = BeginParams(in_data);
    // The order of the Add calls gives each control its index in Param. Ids are separate, which is
    // why Modify Alpha carries id 14 and comes before Blend's 13.
    AddPopup(list, {.name = "Mode", .id = 1, .numChoices = 6, .dephault = kLighten,
                    .items = "Lighten|Darken|Edges|Blur|Glow|Shadow"});
    // Supervising Shape makes the host call UserChangedParam when it changes, which is what
    // triggers ShowShapeControls.
    AddPopup(list, {.name = "Shape", .id = 2, .numChoices = 9, .dephault = kCircle,
                    .items = "Circle|Polygon|Star|Hatch|Cross Hatch|Bracket|X|Sparkle|Spiral",
                    .flags = PF_ParamFlag_SUPERVISE});
    // The valid range starts at kMinSides (2), while the slider starts at 3.
    AddSlider(list, {.name = "Polygon Sides", .id = 3, .validMin = kMinSides, .validMax = kMaxSides, .sliderMin = 3,
                     .sliderMax = 20, .dephault = 5, .flags = PF_ParamFlag_START_COLLAPSED});
    AddFixedSlider(list, {.name = "Star Inner Radius", .id = 4, .validMin = 0, .validMax = 100, .sliderMin = 0,
                          .sliderMax = 100, .dephault = 33.333, .precision = 1,
                          .displayFlags = PF_ValueDisplayFlag_PERCENT, .flags = PF_ParamFlag_START_COLLAPSED});
    AddFixedSlider(list, {.name = "Radius", .id = 5, .validMin = 0, .validMax = 1024, .sliderMin = 1, .sliderMax = 16,
                          .dephault = 3, .precision = 2});
    AddFixedSlider(list, {.name = "Quality", .id = 6, .validMin = kHundredth, .validMax = 3, .sliderMin = kHundredth,
                          .sliderMax = 2, .dephault = 1, .precision = 2});
    AddGroupStart(list, {.name = "Transform", .id = 7});
    AddPopup(list, {.name = "Transform Order", .id = 8, .numChoices = 2, .dephault = kScaleThenRotate,
                    .items = "Scale, then Rotate|Rotate, then Scale"});
    AddFixedSlider(list, {.name = "Scale x", .id = 9, .validMin = kHundredth, .validMax = 1, .sliderMin = kHundredth,
                          .sliderMax = 1, .dephault = 1, .precision = 2});
    AddFixedSlider(list, {.name = "Scale y", .id = 10, .validMin = kHundredth, .validMax = 1, .sliderMin = kHundredth,
                          .sliderMax = 1, .dephault = 1, .precision = 2});
    AddAngle(list, {.name = "Angle", .id = 11, .dephault = 0});
    AddGroupEnd(list, {.id = 12});
    AddCheckbox(list, {.name = "Modify Alpha", .id = 14, .text = "On", .dephault = true});
    AddPercentSlider(list, {.name = "Blend With Original", .id = 13, .dephault = 0});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    const int16_t mode = PopupChoice(params, kMode, {.last = kShadow, .otherwise = kLighten});
    // A value of 100 x 65536 is 100% in 16.16. Edges is exempt here, so Edges still renders at
    // Radius 0.
    if ((params[kRadius]->u.fd.value == 0 || params[kBlendWithOriginal]->u.fd.value == 100 * 65536) && mode != kEdges) {
        return PassThrough(in_data, params, output);
    }
    const double blend = FixedParam(params, kBlendWithOriginal) * 0.01;
    // A full blend passes through in every mode, Edges included.
    if (blend == 1.0) {
        return PassThrough(in_data, params, output);
    }

    // The offset table alone is about 1 MB: far more than a render thread's stack is sure to hold.
    return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
        ctx.pixelAspect = PixelAspect(in_data);
        ctx.inversePixelAspect = 1.0f / ctx.pixelAspect;
        ctx.mode = mode;
        ctx.inData = in_data;
        ctx.sampler.src = InputLayer(params);
        ctx.width = output->width;
        ctx.height = output->height;
        // The bounds run up to, but not including, the last column and row. A width of 100 gives
        // right = 99 x 65536 = 6488064.
        ctx.sampleBounds = {0, 0, TruncToInt((ctx.width - 1) * 65536.0), TruncToInt((ctx.height - 1) * 65536.0)};
        // Radius 3 at pixel aspect 1 gives 6. At aspect 0.9 the wider factor is 1.111, giving
        // about 6.667.
        ctx.sizeFactor = 2.0 * FixedParam(params, kRadius) * std::max(ctx.pixelAspect, ctx.inversePixelAspect);
        ctx.quality = FixedParam(params, kQuality);
        ctx.blend = blend;
        ctx.transformOrder =
            PopupChoice(params, kTransformOrder, {.last = kRotateThenScale, .otherwise = kScaleThenRotate});
        ctx.modifyAlpha = CheckboxParam(params, kModifyAlpha) ? 1 : 0;

        ShapeSettings shape;
        shape.shape = PopupChoice(params, kShape, {.last = kSpiral, .otherwise = kCircle});
        shape.sides = std::clamp(SliderParam(params, kPolygonSides), kMinSides, kMaxSides);
        // The percent becomes a fraction: the default 33.333 gives 0.33333.
        shape.innerRatio = FixedParam(params, kStarInnerRadius) * 0.01;
        shape.scaleX = FixedParam(params, kScaleX);
        shape.scaleY = FixedParam(params, kScaleY);
        shape.angle = AngleParam(params, kAngle);
        shape.downsampleX = DownsampleFactor(in_data, kAxisX);
        shape.downsampleY = DownsampleFactor(in_data, kAxisY);
        // This must follow the assignments above, because building the offsets reads
        // ctx.sizeFactor, quality, mode, transformOrder and pixelAspect.
        BuildSampleOffsets(ctx, shape);

        // Modes below Blur are Lighten, Darken and Edges.
        if (mode < kBlur) {
            return IterateOutput(in_data, InputLayer(params), output, &ctx, Extremes::Pixel8, Extremes::Pixel16);
        }
        return IterateOutput(in_data, InputLayer(params), output, &ctx, Means::Pixel8, Means::Pixel16);
    });
}

PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef*, void*)
{
    ShowShapeControls(in_data, params);
    // Changing a control alters the sample table and output, so a rerender is requested each time.
    out_data->out_flags |= PF_OutFlag_FORCE_RERENDER;
    return PF_Err_NONE;
}

} // namespace Shapecast
