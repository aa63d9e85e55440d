#include "effects/distort/midwarp/midwarp.h"

#include <algorithm>
#include <cstring>

#include "effects/distort/source_mapping.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Midwarp {

namespace {

// The entry of output column (or row) i: its source moved toward i by the power, in 16.16.
PF_Fixed Faded(int32_t entry, int32_t i, double power)
{
    return FixedAddHalfTruncated(TruncToInt(i + (static_cast<double>(entry) - i) * power));
}

// Source column (or row) of every output column i, as a whole pixel in 16.16. size is the axis's length
// W, c the Center's coordinate on it and m the middle of the input's extent.
void FillTable(PF_Fixed* table, int32_t mode, int32_t size, double c, int32_t m, double power)
{
    if (size <= 0) {
        return;
    }
    if (mode == kAbsolute) {
        // Each slope where it is used: up to the Center unless it lies on 0, beyond it only while c < W.
        const double below = c == 0.0 ? 0.0 : m / c;
        const double above = c < size ? (size - m) / (size - c) : 0.0;
        for (int32_t i = 0; i < size; ++i) {
            int32_t entry = 0;
            if (i <= c) {
                // With the Center on 0 the first piece has no slope; its limit there is column 0.
                entry = c == 0.0 ? 0 : TruncToInt(i * below);
            } else {
                entry = TruncToInt((i - c) * above + m);
            }
            table[i] = Faded(entry, i, power);
        }
        return;
    }
    const double a = c * ((0.75 * size - 0.25 * size) / size) + 0.25 * size;
    const float knots[5] = {0.0f, 0.0f, static_cast<float>(size - a), static_cast<float>(size - 1),
                            static_cast<float>(size - 1)};
    for (int32_t i = 0; i < size; ++i) {
        const float t = static_cast<float>(std::clamp(static_cast<double>(i) / size, 0.0, 1.0));
        table[i] = Faded(TruncToInt(CatmullRomSpline(t, 5, knots)), i, power);
    }
}

// Each output pixel takes the source column of its column and the source row of its row.
struct Warp : MappedPixels<Warp, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
    {
        PointSample(ctx.inData, &ctx.sampler, ctx.sourceX[p.x], ctx.sourceY[p.y], out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Mode", .id = 1, .numChoices = 2, .dephault = kSmooth, .items = "Smooth|Absolute"});
    AddPoint(list, {.name = "Center", .id = 2, .xPercent = 50, .yPercent = 50, .restrictBounds = true});
    AddPercentSlider(list, {.name = "Power", .id = 3, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpSourceSampling(ctx, in_data, params, OutputBounds(output));
    ctx.width = output->width;
    ctx.height = output->height;
    const PF_Rect& extent = in_data->extent_hint;
    ctx.layerCenterX = TruncToInt((extent.left + extent.right) * 0.5);
    ctx.layerCenterY = TruncToInt((extent.top + extent.bottom) * 0.5);

    // A 16.16 source column per output column and a source row per output row.
    AxisTables<PF_Fixed> sources(in_data, ctx.width, ctx.height);
    if (sources.err) {
        return sources.err;
    }
    ctx.sourceX = sources.columns;
    ctx.sourceY = sources.rows;

    ctx.centerX = PointParamX(params, kCenter);
    ctx.centerY = PointParamY(params, kCenter);
    // Any value but Absolute draws the Catmull-Rom maps, the default.
    ctx.mode = PopupChoice(params, kMode, {.last = kAbsolute, .otherwise = kSmooth});
    ctx.power = FixedParam(params, kPower) * 0.01;

    FillTable(sources.columns, ctx.mode, ctx.width, ctx.centerX, ctx.layerCenterX, ctx.power);
    FillTable(sources.rows, ctx.mode, ctx.height, ctx.centerY, ctx.layerCenterY, ctx.power);

    return IterateOutput(in_data, InputLayer(params), output, &ctx, Warp::Pixel8, Warp::Pixel16);
}

} // namespace Midwarp
