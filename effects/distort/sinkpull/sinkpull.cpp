#include "effects/distort/sinkpull/sinkpull.h"

#include <cstring>

#include "effects/distort/source_mapping.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Sinkpull {

namespace {

enum { kCenter = 1, kSuction, kEdgeBehavior, kSuperSample };

// Maps the position (x, y) to its source, folds it into the layer and samples the input there.
// Positions are kept in single precision.
struct Pull {
    template <typename Pixel>
    static void Sample(const Context* ctx, double x, double y, Pixel* out)
    {
        const PF_ANSICallbacks& ansi = ctx->inData->utils->ansi;
        const float dx = static_cast<float>((x - ctx->center.x) * ctx->pixelAspect);
        const float dy = static_cast<float>(y - ctx->center.y);
        const float r = static_cast<float>(ansi.hypot(dx, dy));
        // On the Center itself the direction is 0/0: the pixel is not moved.
        float ux = 0.0f;
        float uy = 0.0f;
        if (r != 0.0f) {
            ux = static_cast<float>(static_cast<double>(dx) / r);
            uy = static_cast<float>(static_cast<double>(dy) / r);
        }
        float f = static_cast<float>(ansi.pow(r * ctx->invDiagonal, 2.0));
        f = static_cast<float>(f * 0.5);
        f = static_cast<float>(f + 0.5);
        // The horizontal step keeps the pixel aspect of dx.
        float sx = static_cast<float>(x + static_cast<double>(ux) * f * ctx->suction);
        float sy = static_cast<float>(y + static_cast<double>(uy) * f * ctx->suction);
        sx = ApplyEdgeBehavior(sx, ctx->maxX, ctx->edgeBehavior);
        sy = ApplyEdgeBehavior(sy, ctx->maxY, ctx->edgeBehavior);
        SampleAt(ctx->inData, &ctx->sampler, sx, sy, out);
    }
};

} // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPoint(list, {.name = "Center", .id = 1, .xPercent = 50, .yPercent = 50});
    AddFixedSlider(list, {.name = "Suction", .id = 3, .validMin = 0, .validMax = 10000, .sliderMin = 0,
                          .sliderMax = 1000, .dephault = 10, .precision = 2});
    AddPopup(list, {.name = kEdgeBehaviorLabel, .id = 4, .numChoices = 4, .dephault = kEdgeNone,
                    .items = kEdgeBehaviorItems});
    AddPopup(list, {.name = kSuperSampleLabel, .id = 5, .numChoices = 3, .dephault = kSuperSampleOff,
                    .items = kSuperSampleItems});
    return EndParams(list, out_data);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.inData = in_data;
    ctx.sampler.src = InputLayer(params);
    ctx.pixelAspect = PixelAspect(in_data);
    ctx.center.x = PointParamX(params, kCenter);
    ctx.center.y = PointParamY(params, kCenter);

    const double s = FixedParam(params, kSuction);
    if (s == 0.0) {
        return PassThrough(in_data, params, output);
    }
    ctx.edgeBehavior = static_cast<int16_t>(PopupParam(params, kEdgeBehavior));
    ctx.maxX = in_data->extent_hint.right - 1;
    ctx.maxY = in_data->extent_hint.bottom - 1;
    const int32_t superSample = PopupParam(params, kSuperSample);
    ctx.superSample = static_cast<int16_t>(superSample);
    const double diagonal = in_data->utils->ansi.hypot(output->width, output->height);
    // An output without pixels has no diagonal; no pixel is visited then.
    ctx.invDiagonal = diagonal > 0.0 ? 1.0 / diagonal : 0.0;
    ctx.suction = s / DownsampleFactor(in_data, kAxisX);
    ctx.superSampleCount = SuperSampleCount(superSample, in_data->quality);

    if (ctx.superSampleCount > 1) {
        return IterateOutput(in_data, params, output, &ctx, SuperPixel8, SuperPixel16);
    }
    return IterateOutput(in_data, params, output, &ctx, Pixel8, Pixel16);
}

PF_Err Pixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out)
{
    return MappedPixel<Pull, Context>(refcon, x, y, in, out);
}

PF_Err Pixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out)
{
    return MappedPixel<Pull, Context>(refcon, x, y, in, out);
}

PF_Err SuperPixel8(void* refcon, int32_t x, int32_t y, PF_Pixel* in, PF_Pixel* out)
{
    return MappedSuperPixel<Pull, Context>(refcon, x, y, in, out);
}

PF_Err SuperPixel16(void* refcon, int32_t x, int32_t y, PF_Pixel16* in, PF_Pixel16* out)
{
    return MappedSuperPixel<Pull, Context>(refcon, x, y, in, out);
}

} // namespace Sinkpull
