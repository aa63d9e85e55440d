#include "effects/distort/sinkpull/sinkpull.h"

#include "effects/distort/source_mapping.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Sinkpull {

namespace {

// The source of a position, further out along the ray from the Center, folded into the layer.
// Positions are kept in single precision.
struct Pull : MappedPixels<Pull, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
    {
        const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
        const double x = p.px;
        const double y = p.py;
        const float dx = static_cast<float>((x - ctx.center.x) * ctx.pixelAspect);
        const float dy = static_cast<float>(y - ctx.center.y);
        // hypot and pow as the host's, which is asked only where the float could depend on its last bits.
        const float r = FloatHypot(dx, dy, ansi.hypot);
        // On the Center itself the direction is 0/0: the pixel is not moved.
        float ux = 0.0f;
        float uy = 0.0f;
        if (r != 0.0f) {
            ux = static_cast<float>(static_cast<double>(dx) / r);
            uy = static_cast<float>(static_cast<double>(dy) / r);
        }
        float f = FloatSquare(r * ctx.invDiagonal, ansi.pow);
        f = static_cast<float>(f * 0.5);
        f = static_cast<float>(f + 0.5);
        // The horizontal step keeps the pixel aspect of dx.
        float sx = static_cast<float>(x + static_cast<double>(ux) * f * ctx.suction);
        float sy = static_cast<float>(y + static_cast<double>(uy) * f * ctx.suction);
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
    AddPoint(list, {.name = "Center", .id = 1, .xPercent = 50, .yPercent = 50});
    AddFixedSlider(list, {.name = "Suction", .id = 3, .validMin = 0, .validMax = 10000, .sliderMin = 0,
                          .sliderMax = 1000, .dephault = 10, .precision = 2});
    AddEdgeBehaviorPopup(list, {.id = 4, .dephault = kEdgeNone});
    AddSuperSamplePopup(list, {.id = 5});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpSourceSampling(ctx, in_data, params, ExtentBounds(in_data), {kEdgeBehavior, kSuperSample});
    ctx.center = PointParam(params, kCenter);

    const double s = FixedParam(params, kSuction);
    if (s == 0.0) {
        return PassThrough(in_data, params, output);
    }
    const double diagonal = in_data->utils->ansi.hypot(output->width, output->height);
    // An output without pixels has no diagonal; no pixel is visited then.
    ctx.invDiagonal = diagonal > 0.0 ? 1.0 / diagonal : 0.0;
    ctx.suction = s / DownsampleFactor(in_data, kAxisX);
    return Pull::Iterate(in_data, InputLayer(params), output, ctx);
}

} // namespace Sinkpull
