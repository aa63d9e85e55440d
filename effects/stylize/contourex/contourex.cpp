#include "effects/stylize/contourex/contourex.h"

#include <cmath>
#include <cstdlib>

#include "effects/distort/source_mapping.h"
#include "framework/channels.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Contourex {

namespace {

// Limits a sample coordinate to the extent's own edges (the far one is one past the last pixel) and
// then folds it by the edge rule.
float Place(float v, int32_t low, int32_t high, int32_t bound, int16_t mode)
{
    if (v < low) {
        v = static_cast<float>(low);
    } else if (v > high) {
        v = static_cast<float>(high);
    }
    return ApplyEdgeBehavior(v, bound, mode);
}

struct Exaggerate : PixelFunctions<Exaggerate, Context> {
    template <typename Pixel>
    static void Apply(const Context& c, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        using Channel = decltype(Pixel::red);
        Pixel s[4];
        for (int k = 0; k < 4; ++k) {
            const float px = Place(static_cast<float>(x + static_cast<double>(c.offsetX[k])), c.extentLeft,
                                   c.extentRight, c.maxX, c.edgeBehavior);
            const float py = Place(static_cast<float>(y + static_cast<double>(c.offsetY[k])), c.extentTop,
                                   c.extentBottom, c.maxY, c.edgeBehavior);
            s[k] = Pixel{};
            PointSample(c.inData, &c.sampler, px, py, &s[k]);
        }
        // Twice the contrast of a channel: the two pairs' differences (integers, so abs is exact).
        const auto twice = [&](Channel Pixel::*ch) {
            return std::abs(s[0].*ch - s[1].*ch) + std::abs(s[2].*ch - s[3].*ch);
        };
        const auto exaggerate = [&](Channel Pixel::*ch) {
            const int32_t e = TruncToInt(twice(ch) * 0.5);
            return std::abs(in.*ch - e);
        };
        Channels result = {in.alpha, exaggerate(&Pixel::red), exaggerate(&Pixel::green), exaggerate(&Pixel::blue)};
        if (!c.retainAlpha) {
            // The alpha's contrast is not cut to a whole number before the difference.
            result[0] = TruncToInt(std::abs(in.alpha - twice(&Pixel::alpha) * 0.5));
        }
        BlendChannelValuesTowardInput(result, in, c.blend);
        StoreChannels(result, out);
    }
};

} // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddFixedSlider(list, {.name = "Edge Size", .id = 1, .validMin = 0, .validMax = 20, .sliderMin = 0,
                          .sliderMax = 10, .dephault = 2, .precision = 1});
    AddAngle(list, {.name = "Angle", .id = 3, .dephault = 45});
    AddEdgeBehaviorPopup(list, {.id = 4, .dephault = kEdgeMirror});
    AddCheckbox(list, {.name = "Retain Layer Alpha", .id = 2, .text = " ", .dephault = true});
    AddPercentSlider(list, {.name = "Blend with Original", .id = 5, .dephault = 0});
    return EndParams(list, out_data);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    if (params[kEdgeSize]->u.fd.value == 0) {
        return PassThrough(in_data, params, output);
    }
    ctx.inData = in_data;
    ctx.sampler.src = InputLayer(params);
    ctx.edgeSize = static_cast<float>(FixedParam(params, kEdgeSize));
    ctx.retainAlpha = CheckboxParam(params, kRetainLayerAlpha);
    ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);
    ctx.angle = static_cast<float>(AngleParam(params, kAngle));
    ctx.edgeBehavior = EdgeBehaviorParam(params, kEdgeBehavior);

    const PF_Rect& extent = in_data->extent_hint;
    ctx.extentLeft = extent.left;
    ctx.extentRight = extent.right;
    ctx.extentTop = extent.top;
    ctx.extentBottom = extent.bottom;
    ctx.maxX = ctx.extentRight - 1;
    ctx.maxY = ctx.extentBottom - 1;

    const float s = ctx.edgeSize;
    const Vec2f unturned[4] = {{-s, 0.0f}, {s, 0.0f}, {0.0f, s}, {0.0f, -s}};
    const double factorX = DownsampleFactor(in_data, kAxisX);
    const double factorY = DownsampleFactor(in_data, kAxisY);
    for (int k = 0; k < 4; ++k) {
        Vec2f v = unturned[k];
        RotateVector(v, ctx.angle);
        ctx.offsetX[k] = static_cast<float>(v.x / factorX);
        ctx.offsetY[k] = static_cast<float>(v.y / factorY);
    }
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Exaggerate::Pixel8, Exaggerate::Pixel16);
}

} // namespace Contourex
