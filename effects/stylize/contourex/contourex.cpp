#include "effects/stylize/contourex/contourex.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "effects/distort/source_mapping.h"
#include "framework/channels.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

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

// The 16.16 coordinate of a sample `offset` away from output coordinate v on one axis.
PF_Fixed TapAt(int32_t v, float offset, int32_t low, int32_t high, int32_t bound, int16_t mode)
{
    return FixedAddHalfTruncated(Place(static_cast<float>(v + static_cast<double>(offset)), low, high, bound, mode));
}

struct Exaggerate : PixelFunctions<Exaggerate, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        using Channel = decltype(Pixel::red);
        const AxisTaps& xs = ctx.columns[std::clamp(x, 0, ctx.width - 1)];
        const AxisTaps& ys = ctx.rows[std::clamp(y, 0, ctx.height - 1)];
        Pixel s[4];
        for (int k = 0; k < 4; ++k) {
            s[k] = Pixel{};
            PointSample(ctx.inData, &ctx.sampler, xs.at[k], ys.at[k], &s[k]);
        }
        // Twice the contrast of a channel: the two pairs' differences (integers, so abs is exact).
        const auto twice = [&](Channel Pixel::*ch) {
            return std::abs(s[0].*ch - s[1].*ch) + std::abs(s[2].*ch - s[3].*ch);
        };
        // The contrast e = trunc(twice / 2): twice is not negative, so an integer halving.
        const auto exaggerate = [&](Channel Pixel::*ch) { return std::abs(in.*ch - twice(ch) / 2); };
        Channels result = {in.alpha, exaggerate(&Pixel::red), exaggerate(&Pixel::green), exaggerate(&Pixel::blue)};
        if (!ctx.retainAlpha) {
            // The alpha's contrast is not cut to a whole number before the difference:
            // trunc(|a - twice / 2|) = |2a - twice| / 2.
            result[0] = std::abs(2 * in.alpha - twice(&Pixel::alpha)) / 2;
        }
        BlendChannelValuesTowardInput(result, in, ctx.blend);
        StoreChannels(result, out);
    }
};

// The sample coordinates of every column and row.
void FillTaps(Context& ctx, AxisTaps* columns, AxisTaps* rows)
{
    for (int32_t x = 0; x < ctx.width; ++x) {
        for (int k = 0; k < 4; ++k) {
            columns[x].at[k] = TapAt(x, ctx.offsetX[k], ctx.extentLeft, ctx.extentRight, ctx.maxX, ctx.edgeBehavior);
        }
    }
    for (int32_t y = 0; y < ctx.height; ++y) {
        for (int k = 0; k < 4; ++k) {
            rows[y].at[k] = TapAt(y, ctx.offsetY[k], ctx.extentTop, ctx.extentBottom, ctx.maxY, ctx.edgeBehavior);
        }
    }
    ctx.columns = columns;
    ctx.rows = rows;
}

} // namespace

// clang-format off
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
// clang-format on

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

    // The coordinate tables, in memory taken from the host for this render (at least one entry each).
    ctx.width = std::max(output->width, 1);
    ctx.height = std::max(output->height, 1);
    AxisTables<AxisTaps> taps(in_data, ctx.width, ctx.height);
    if (taps.err) {
        return taps.err;
    }
    FillTaps(ctx, taps.columns, taps.rows);
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Exaggerate::Pixel8, Exaggerate::Pixel16);
}

} // namespace Contourex
