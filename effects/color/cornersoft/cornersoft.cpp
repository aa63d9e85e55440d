#include "effects/color/cornersoft/cornersoft.h"

#include <algorithm>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Cornersoft {

namespace {

// A rectangle in whole pixels, before it is fitted to the output.
struct Box {
    int32_t top, left, bottom, right;
};

// The part of a box inside the output as a host rectangle; a box inside out becomes empty. Points the
// host did not keep on the layer, or a narrow pixel aspect, can put a box past the output's edges.
PF_Rect InsideOutput(const Box& box, int32_t width, int32_t height)
{
    const int32_t left = std::clamp(box.left, 0, width);
    const int32_t right = std::clamp(box.right, left, width);
    const int32_t top = std::clamp(box.top, 0, height);
    const int32_t bottom = std::clamp(box.bottom, top, height);
    return PF_Rect{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                   static_cast<int16_t>(right)};
}

// The new alpha of a pixel at distance d from its corner's arc centre, with `fullScale` the opaque value.
double CornerAlpha(double d, float radius, double inAlpha, double fullScale)
{
    if (d <= radius) {
        return inAlpha;
    }
    const float u = static_cast<float>(d - radius);
    if (u >= 1.0f) {
        return 0.0;
    }
    return std::min(inAlpha, static_cast<double>(u) * -fullScale + fullScale);
}

// Distance of pixel (x, y) from the current corner's arc centre, horizontal distances in square pixels.
double CornerDistance(const Context& ctx, int32_t x, int32_t y)
{
    const Vec2f centre = ctx.arcOrigin[ctx.cornerIndex & 3];
    const float px = static_cast<float>(centre.x + (x - static_cast<double>(centre.x)) * ctx.pixelAspect);
    const double dx = static_cast<double>(centre.x) - px;
    const double dy = static_cast<double>(centre.y) - y;
    return SqrtF(static_cast<float>(dx * dx + dy * dy));
}

// Alpha lowered beyond the current corner's arc; the colour channels stay.
struct RoundCorner : PixelFunctions<RoundCorner, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        const double alpha =
            CornerAlpha(CornerDistance(ctx, x, y), ctx.cornerRadius[ctx.cornerIndex & 3], in.alpha, kFullScale<Pixel>);
        out->alpha = static_cast<decltype(in.alpha)>(TruncToInt(alpha));
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPercentSlider(list, {.name = "Master", .id = 1, .dephault = 25});
    AddPercentSlider(list, {.name = "Top Left", .id = 2, .dephault = 100});
    AddPercentSlider(list, {.name = "Top Right", .id = 3, .dephault = 100});
    AddPercentSlider(list, {.name = "Bottom Left", .id = 4, .dephault = 100});
    AddPercentSlider(list, {.name = "Bottom Right", .id = 5, .dephault = 100});
    AddPoint(list, {.name = "Corner 1", .id = 6, .xPercent = 0, .yPercent = 0, .restrictBounds = true});
    AddPoint(list, {.name = "Corner 2", .id = 7, .xPercent = 100, .yPercent = 100, .restrictBounds = true});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.width = output->width;
    ctx.height = output->height;
    ctx.pixelAspect = PixelAspect(in_data);
    ctx.invPixelAspect = static_cast<float>(1.0 / ctx.pixelAspect);
    ctx.inData = in_data;
    ctx.corner1X = static_cast<float>(PointParamX(params, kCorner1));
    ctx.corner2X = static_cast<float>(PointParamX(params, kCorner2));
    ctx.corner1Y = static_cast<float>(PointParamY(params, kCorner1));
    ctx.corner2Y = static_cast<float>(PointParamY(params, kCorner2));
    ctx.master = static_cast<float>(FixedParam(params, kMaster) * 0.01);

    const Box rect{TruncToInt(std::min(ctx.corner1Y, ctx.corner2Y)), TruncToInt(std::min(ctx.corner1X, ctx.corner2X)),
                   TruncToInt(std::max(ctx.corner1Y, ctx.corner2Y)), TruncToInt(std::max(ctx.corner1X, ctx.corner2X))};

    double (*const hostFabs)(double) = in_data->utils->ansi.fabs;
    const double spanX = hostFabs(static_cast<double>(ctx.corner1X) - ctx.corner2X);
    const double spanY = hostFabs(static_cast<double>(ctx.corner1Y) - ctx.corner2Y);
    if (spanX < 3.0 || spanY < 3.0) {
        return PF_Err_NONE; // too small a rectangle: the output stays as handed over
    }
    ctx.halfSide = static_cast<float>(std::min(spanX, spanY) / 2.0);

    if (rect.left <= 0 && rect.top <= 0 && rect.right >= ctx.width - 1 && rect.bottom >= ctx.height - 1 &&
        ctx.master == 0.0f) {
        return PassThrough(in_data, params, output);
    }

    for (int32_t k = 0; k < 4; ++k) {
        const float share = static_cast<float>(FixedParam(params, kTopLeftSlider + k) * 0.01);
        const float scaled = static_cast<float>(static_cast<double>(share) * ctx.master);
        ctx.cornerRadius[k] = static_cast<float>(static_cast<double>(scaled) * ctx.halfSide);
    }

    // Each corner's box is r high and r / pixelAspect wide; its arc centre is the box's inner corner.
    const double q = ctx.invPixelAspect;
    const double r0 = ctx.cornerRadius[kTopLeft], r1 = ctx.cornerRadius[kTopRight];
    const double r2 = ctx.cornerRadius[kBottomLeft], r3 = ctx.cornerRadius[kBottomRight];
    const Box corners[4] = {
        {rect.top, rect.left, TruncToInt(rect.top + r0), TruncToInt(rect.left + r0 * q)},
        {rect.top, TruncToInt(rect.right - r1 * q), TruncToInt(rect.top + r1), rect.right},
        {TruncToInt(rect.bottom - r2), rect.left, rect.bottom, TruncToInt(rect.left + r2 * q)},
        {TruncToInt(rect.bottom - r3), TruncToInt(rect.right - r3 * q), rect.bottom, rect.right},
    };
    ctx.arcOrigin[kTopLeft] = Vec2f{static_cast<float>(corners[0].right), static_cast<float>(corners[0].bottom)};
    ctx.arcOrigin[kTopRight] = Vec2f{static_cast<float>(corners[1].left), static_cast<float>(corners[1].bottom)};
    ctx.arcOrigin[kBottomLeft] = Vec2f{static_cast<float>(corners[2].right), static_cast<float>(corners[2].top)};
    ctx.arcOrigin[kBottomRight] = Vec2f{static_cast<float>(corners[3].left), static_cast<float>(corners[3].top)};

    // The rectangle as it is, then one pass per corner over that corner's box. A failing call does not
    // stop the later ones, but its error is the one reported.
    PF_Rect copyRect = InsideOutput(rect, ctx.width, ctx.height);
    PF_Err result = in_data->utils->copy(in_data->effect_ref, InputLayer(params), output, &copyRect, &copyRect);
    for (int32_t k = 0; k < 4; ++k) {
        ctx.cornerIndex = static_cast<int16_t>(k);
        const PF_Rect area = InsideOutput(corners[k], ctx.width, ctx.height);
        KeepFirstError(result, IterateOutput(in_data, InputLayer(params), output, &ctx, RoundCorner::Pixel8,
                                             RoundCorner::Pixel16, &area, area.bottom - area.top));
    }
    return result;
}

} // namespace Cornersoft
