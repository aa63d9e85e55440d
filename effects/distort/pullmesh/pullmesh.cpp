#include "effects/distort/pullmesh/pullmesh.h"

#include <algorithm>

#include "effects/distort/source_mapping.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Pullmesh {

namespace {

constexpr double kPi = 3.141592653589793;

// Where column (or row) v samples: v moved by the pull times the sine of its place in the pattern,
// `periods` full turns over twice the centre. An axis whose centre is 0 has no pattern to place v in,
// so it is not pulled.
float Pulled(const PF_ANSICallbacks& ansi, float v, double periods, double center, float phase, float pull)
{
    if (center == 0.0) {
        return v;
    }
    return static_cast<float>(v + pull * ansi.sin(periods * kPi * (v - center - phase) / center));
}

// The same pull of a sub-position, from the fields the twins keep.
float PulledSub(const PF_ANSICallbacks& ansi, float v, float periodsPi, double center, float phaseCenter, float pull)
{
    if (center == 0.0) {
        return v;
    }
    return static_cast<float>(
        v + pull * ansi.sin((v - static_cast<double>(phaseCenter) + center) * (periodsPi * 2.0 / (center * 2.0)) -
                            periodsPi));
}

// A pixel samples its column's source and its row's source from the tables; a sub-position of a
// super-sampled pixel computes both itself.
struct Pull : MappedPixels<Pull, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
    {
        if (!p.subPosition) {
            PointSample(ctx.inData, &ctx.sampler, ctx.sourceX[p.x], ctx.sourceY[p.y], out);
            return;
        }
        const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
        float sx = PulledSub(ansi, p.px, ctx.columnsPi, ctx.center.x, ctx.phaseCenterX, ctx.horizontalPull);
        float sy = PulledSub(ansi, p.py, ctx.rowsPi, ctx.center.y, ctx.phaseCenterY, ctx.verticalPull);
        sx = ApplyEdgeBehavior(sx, ctx.maxX, ctx.edgeBehavior);
        sy = ApplyEdgeBehavior(sy, ctx.maxY, ctx.edgeBehavior);
        PointSample(ctx.inData, &ctx.sampler, sx, sy, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddFixedSlider(list, {.name = "Columns", .id = 0, .validMin = 1, .validMax = 250, .sliderMin = 0,
                          .sliderMax = 250, .dephault = 2, .precision = 1});
    AddFixedSlider(list, {.name = "Rows", .id = 1, .validMin = 1, .validMax = 250, .sliderMin = 0, .sliderMax = 250,
                          .dephault = 2, .precision = 1});
    // Intended: both pulls carry id 2; id 3 is never used.
    AddFixedSlider(list, {.name = "Horizontal Pull", .id = 2, .validMin = 0, .validMax = 2000, .sliderMin = 0,
                          .sliderMax = 100, .dephault = 2, .precision = 1});
    AddFixedSlider(list, {.name = "Vertical Pull", .id = 2, .validMin = 0, .validMax = 2000, .sliderMin = 0,
                          .sliderMax = 100, .dephault = 2, .precision = 1});
    AddAngle(list, {.name = "Horizontal Phase", .id = 4});
    AddAngle(list, {.name = "Vertical Phase", .id = 5});
    AddEdgeBehaviorPopup(list, {.id = 6, .dephault = kEdgeMirror});
    AddPercentSlider(list, {.name = "Power", .id = 7, .dephault = 100});
    AddSuperSamplePopup(list, {.id = 8});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpSourceSampling(ctx, in_data, params, ExtentBounds(in_data), {kEdgeBehavior, kSuperSample});
    const PF_Rect& extent = in_data->extent_hint;
    ctx.phaseX = static_cast<float>(AngleParam(params, kHorizontalPhase) / 360.0 * extent.right);
    ctx.phaseY = static_cast<float>(AngleParam(params, kVerticalPhase) / 360.0 * extent.bottom);
    ctx.columns = FixedParam(params, kColumns);
    ctx.rows = FixedParam(params, kRows);

    const float power = static_cast<float>(FixedParam(params, kPower) * 0.01);
    if (power == 0.0f) {
        return PassThrough(in_data, params, output);
    }
    ctx.horizontalPull = static_cast<float>(power * FixedParam(params, kHorizontalPull));
    ctx.verticalPull = static_cast<float>(power * FixedParam(params, kVerticalPull));
    if (ctx.horizontalPull == 0.0f && ctx.verticalPull == 0.0f) {
        return PassThrough(in_data, params, output);
    }
    const double pullX = ctx.horizontalPull;
    const double pullY = ctx.verticalPull;
    ctx.horizontalPull = static_cast<float>(pullX / DownsampleFactor(in_data, kAxisX));
    ctx.verticalPull = static_cast<float>(pullY / DownsampleFactor(in_data, kAxisY));
    ctx.center = {(extent.left + extent.right) * 0.5, (extent.top + extent.bottom) * 0.5};

    // The pull depends on the column alone across and on the row alone down: one 16.16 source per
    // output column and one per output row, so that a pixel costs one sample.
    const int32_t width = std::max(output->width, 0);
    const int32_t height = std::max(output->height, 0);
    AxisTables<PF_Fixed> sources(in_data, width, height);
    if (sources.err) {
        return sources.err;
    }
    ctx.sourceX = sources.columns;
    ctx.sourceY = sources.rows;
    const PF_ANSICallbacks& ansi = in_data->utils->ansi;
    for (int32_t i = 0; i < width; ++i) {
        const float x = Pulled(ansi, static_cast<float>(i), ctx.columns, ctx.center.x, ctx.phaseX, ctx.horizontalPull);
        sources.columns[i] = FixedAddHalfTruncated(ApplyEdgeBehavior(x, ctx.maxX, ctx.edgeBehavior));
    }
    for (int32_t j = 0; j < height; ++j) {
        const float y = Pulled(ansi, static_cast<float>(j), ctx.rows, ctx.center.y, ctx.phaseY, ctx.verticalPull);
        sources.rows[j] = FixedAddHalfTruncated(ApplyEdgeBehavior(y, ctx.maxY, ctx.edgeBehavior));
    }

    ctx.columnsPi = static_cast<float>(ctx.columns * kPi);
    ctx.rowsPi = static_cast<float>(ctx.rows * kPi);
    ctx.phaseCenterX = static_cast<float>(ctx.phaseX + ctx.center.x);
    ctx.phaseCenterY = static_cast<float>(ctx.phaseY + ctx.center.y);

    return Pull::Iterate(in_data, InputLayer(params), output, ctx);
}

} // namespace Pullmesh
