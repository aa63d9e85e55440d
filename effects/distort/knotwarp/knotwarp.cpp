/*
 * Reads a knot field from each pixel's row and column and samples the input that far away. Render
 * converts the parameters into a Context once: frequencies in radians a pixel, the negated angle
 * with its sine and cosine, and strengths in down-sampled pixels. The Knot pixel functions then
 * read the optional distance map's weight at the pixel and call Warp for the pixel or for each
 * super-sample position. A strength of 0 skips the pass and copies the layer.
 */
#include "effects/distort/knotwarp/knotwarp.h"

#include "effects/distort/map_layer.h"
#include "effects/distort/source_mapping.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/supersample.h"

namespace Knotwarp {

namespace {

// The distance map's weight of a colour, 0 for black to 1 for white: the host's luminance at 8 bits,
// the same weights on the channels (read as at most full scale) at 16.
float WeightOf(const Context& ctx, const PF_Pixel& c)
{
    int32_t lum = 0;
    ctx.inData->utils->colorCB.Luminance(ctx.inData->effect_ref, &c, &lum);
    return static_cast<float>(lum * static_cast<double>(3.9215687e-05f));
}

float WeightOf(const Context&, const PF_Pixel16& c)
{
    const int32_t sum = static_cast<int32_t>(30 * Channel16(c.red) + 59 * Channel16(c.green) + 11 * Channel16(c.blue));
    return static_cast<float>(sum * static_cast<double>(3.0517577e-07f));
}

// The map's weight for output pixel (x, y); a map of another size is read at the scaled position,
// clamped to its last column and row.
template <typename Pixel>
float MapWeight(const Context& ctx, int32_t x, int32_t y)
{
    // Output coordinates read the map directly when its size matches the output's.
    float mx = static_cast<float>(x);
    float my = static_cast<float>(y);
    if (ctx.mapScaled) {
        // A map half the output's width gives mapScaleX 0.5, so output column 1919 reads 959.5,
        // which is clamped to the map's last column, 959.
        mx = ClampToAxis(static_cast<float>(x * static_cast<double>(ctx.mapScaleX)), ctx.mapMaxX);
        my = ClampToAxis(static_cast<float>(y * static_cast<double>(ctx.mapScaleY)), ctx.mapMaxY);
    }
    Pixel c{};
    PointSample(ctx.inData, &ctx.mapSampler, static_cast<double>(mx), static_cast<double>(my), &c);
    return WeightOf(ctx, c);
}

// Samples the layer where position (px, py) takes its colour from, the field weighted by w.
template <typename Pixel>
void Warp(const Context& ctx, float px, float py, float w, Pixel* out)
{
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    // The horizontal offset depends only on the row and the vertical offset only on the column.
    // With density 1 at full resolution the frequency is 0.01 radians a pixel, so one wave spans
    // about 628 pixels.
    float u = static_cast<float>(ansi.sin((py - ctx.offsetY) * ctx.frequencyY));
    float v = static_cast<float>(ansi.cos((px - ctx.offsetX) * ctx.frequencyX));
    // The weight is applied before the rotation, so a black map pixel gives no offset at any
    // Angle.
    if (ctx.mapPresent) {
        u = static_cast<float>(static_cast<double>(u) * w);
        v = static_cast<float>(static_cast<double>(v) * w);
    }
    // At angle 0 the rotation would leave u and v unchanged, so it is skipped.
    if (ctx.angle != 0.0) {
        const double u0 = u;
        const double v0 = v;
        u = static_cast<float>(u0 * ctx.cosAngle - v0 * ctx.sinAngle);
        v = static_cast<float>(v0 * ctx.cosAngle + u0 * ctx.sinAngle);
    }
    // The strengths already include the stretch, the pixel aspect and the down-sampling, so the
    // offsets are in output pixels.
    u = static_cast<float>(u * ctx.strengthX);
    v = static_cast<float>(v * ctx.strengthY);
    float sx = static_cast<float>(static_cast<double>(px) + u);
    float sy = static_cast<float>(static_cast<double>(py) + v);
    // The edge rule keeps the sample point within the input extent's bounds.
    sx = ApplyEdgeBehavior(sx, ctx.maxX, ctx.edgeBehavior);
    sy = ApplyEdgeBehavior(sy, ctx.maxY, ctx.edgeBehavior);
    PointSample(ctx.inData, &ctx.sampler, sx, sy, out);
}

struct Knot : SuperPixelFunctions<Knot, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        // The input pixel is not read; the output comes wholly from the sample.
        const float w = ctx.mapPresent ? MapWeight<Pixel>(ctx, x, y) : 1.0f;
        Warp(ctx, static_cast<float>(x), static_cast<float>(y), w, out);
    }

    // The map weight is read once, at the pixel's own map point, and serves every sub-position.
    template <typename Pixel>
    static void ApplySuper(const Context& ctx, int32_t x, int32_t y, const Pixel& input, Pixel* out)
    {
        const float w = ctx.mapPresent ? MapWeight<Pixel>(ctx, x, y) : 1.0f;
        SuperSamplePixel(
            ctx.superSampleCount, x, y,
            [&](float px, float py, Pixel* sub) {
                *sub = input;
                Warp(ctx, px, py, w, sub);
            },
            out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    // With no map chosen the field acts at full weight.
    AddLayer(list, {.name = "Distance Map", .id = 10, .dephault = kLayerNone});
    AddPoint(list, {.name = "Offset", .id = 1, .xPercent = 50, .yPercent = 50});
    AddAngle(list, {.name = "Angle", .id = 2});
    // The ids do not follow the list order; Render reads values by the Param indices, which follow
    // this order.
    AddFixedSlider(list, {.name = "Knotwarp", .id = 3, .validMin = -1000, .validMax = 1000, .sliderMin = -100,
                          .sliderMax = 100, .dephault = 25, .precision = 1});
    AddFixedSlider(list, {.name = "Horizontal Stretch", .id = 6, .validMin = -50, .validMax = 50, .sliderMin = 1,
                          .sliderMax = 10, .dephault = 1, .precision = 1});
    AddFixedSlider(list, {.name = "Vertical Stretch", .id = 7, .validMin = -50, .validMax = 50, .sliderMin = 1,
                          .sliderMax = 10, .dephault = 1, .precision = 1});
    AddFixedSlider(list, {.name = "Field Density x", .id = 4, .validMin = -100, .validMax = 100, .sliderMin = -10,
                          .sliderMax = 10, .dephault = 1, .precision = 1});
    AddFixedSlider(list, {.name = "Field Density y", .id = 5, .validMin = -100, .validMax = 100, .sliderMin = -10,
                          .sliderMax = 10, .dephault = 1, .precision = 1});
    AddEdgeBehaviorPopup(list, {.id = 8, .dephault = kEdgeMirror});
    AddSuperSamplePopup(list, {.id = 9});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    if (!HostIsAfterEffects(in_data)) {
        return HostGuard(in_data, output);
    }
    // SetUpMapDistortion expects a cleared Context.
    Context ctx{};
    // The map is checked out before any early return, so every path below checks it in.
    LayerCheckout map(in_data, kDistanceMap, in_data->current_time);
    SetUpMapDistortion(ctx, in_data, params, output, ExtentBounds(in_data), {kEdgeBehavior, kSuperSample}, map);

    const Point2d offset = PointParam(params, kOffset);
    ctx.offsetX = offset.x;
    ctx.offsetY = offset.y;
    const double degrees = AngleParam(params, kAngle);
    const double strength = FixedParam(params, kKnotwarp);
    // A strength of 0 moves no pixel, so the layer is copied after the map is checked in.
    if (strength == 0.0) {
        map.CheckIn();
        return PassThrough(in_data, params, output);
    }

    const double dsX = DownsampleFactor(in_data, kAxisX);
    const double dsY = DownsampleFactor(in_data, kAxisY);
    const double baseX = FixedParam(params, kHorizontalStretch) / ctx.pixelAspect;
    const double baseY = FixedParam(params, kVerticalStretch);
    // Scaling by the down-sample factor keeps the waves in place at reduced resolution: density 1
    // at factor 2 gives 0.02 radians a pixel.
    ctx.frequencyY = dsY * FixedParam(params, kFieldDensityY) * 0.01;
    ctx.frequencyX = dsX * FixedParam(params, kFieldDensityX) * 0.01;
    ctx.angle = -degrees * kDegreesToRadians;
    ctx.sinAngle = in_data->utils->ansi.sin(ctx.angle);
    ctx.cosAngle = in_data->utils->ansi.cos(ctx.angle);
    // A strength of 25 at down-sample factor 2, with stretch 1 and pixel aspect 1, gives 12.5
    // pixels.
    ctx.strengthX = strength / dsX * baseX;
    ctx.strengthY = strength / dsY * baseY;

    const PF_Err passErr = Knot::Iterate(in_data, InputLayer(params), output, ctx);
    // A distance map that could not be checked out is reported: the field was drawn at full weight
    // instead of the map's.
    return FirstError({map.checkoutErr, passErr, map.CheckIn()});
}

} // namespace Knotwarp
