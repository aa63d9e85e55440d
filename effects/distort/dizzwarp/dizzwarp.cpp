/*
 * Spiral-warp render. Render reads the parameters into a Context and copies the layer unchanged
 * when Warp is 0; otherwise it hands the Context to Warp::Iterate, which uses Sample for each
 * output position. Sample takes the unit direction toward the Center, turns it by the negated
 * Angle and steps Warp pixels along it, weighted per axis by the biases. It folds that source into
 * the layer by the edge rule, then blends from the position toward it by Power before point
 * sampling.
 */
#include "effects/distort/dizzwarp/dizzwarp.h"

#include "effects/distort/source_mapping.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Dizzwarp {

namespace {

// The source of a position, folded into the layer before the Power blend (the blend is not folded).
// Positions are kept in single precision.
struct Warp : MappedPixels<Warp, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
    {
        const double x = p.px;
        const double y = p.py;
        // The direction points from the pixel toward the Center, with x scaled by pixel aspect so
        // that it is measured in square units.
        float dx = static_cast<float>((ctx.center.x - x) * ctx.pixelAspect);
        float dy = static_cast<float>(ctx.center.y - y);
        const double length = ctx.inData->utils->ansi.hypot(dx, dy);
        if (length != 0.0) {
            // Normalizes to unit length: dx 3 and dy 4 give length 5, k 0.2 and a direction of
            // (0.6, 0.8).
            const float k = static_cast<float>(1.0 / length);
            dx = static_cast<float>(static_cast<double>(dx) * k);
            dy = static_cast<float>(static_cast<double>(dy) * k);
        } else {
            // On the Center itself there is no direction: the pixel is not moved.
            dx = 0.0f;
            dy = 0.0f;
        }
        if (ctx.angle != 0.0) {
            const float turnedX = static_cast<float>(dx * ctx.cosAngle - dy * ctx.sinAngle);
            const float turnedY = static_cast<float>(dy * ctx.cosAngle + dx * ctx.sinAngle);
            dx = turnedX;
            dy = turnedY;
        }
        // The pixel aspect of dx stays in the horizontal step.
        float qx = static_cast<float>(x + dx * ctx.warp * ctx.horizontalScale);
        float qy = static_cast<float>(y + dy * ctx.warp * ctx.verticalScale);
        // Only the full-warp source is folded, so the Power blend below always lands between the
        // pixel and a point inside the layer.
        qx = ApplyEdgeBehavior(qx, ctx.maxX, ctx.edgeBehavior);
        qy = ApplyEdgeBehavior(qy, ctx.maxY, ctx.edgeBehavior);
        // Power 0 leaves the pixel where it is, and 1 gives the full warp: x 10, qx 20 and Power
        // 0.5 give sx 15.
        const float sx = static_cast<float>(x + ctx.power * (qx - x));
        const float sy = static_cast<float>(y + ctx.power * (qy - y));
        PointSample(ctx.inData, &ctx.sampler, sx, sy, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPoint(list, {.name = "Center", .id = 1, .xPercent = 50, .yPercent = 50});
    AddAngle(list, {.name = "Angle", .id = 2, .dephault = 0});
    AddFixedSlider(list, {.name = "Warp", .id = 3, .validMin = 0, .validMax = 10000, .sliderMin = 0,
                          .sliderMax = 350, .dephault = 15, .precision = 1});
    AddFixedSlider(list, {.name = "Horizontal Bias", .id = 4, .validMin = 1, .validMax = 20, .sliderMin = 1,
                          .sliderMax = 10, .dephault = 1, .precision = 1});
    AddFixedSlider(list, {.name = "Vertical Bias", .id = 5, .validMin = 1, .validMax = 20, .sliderMin = 1,
                          .sliderMax = 10, .dephault = 1, .precision = 1});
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
    ctx.center = PointParam(params, kCenter);
    // The negated radians and their sine and cosine are computed once here, so Sample does not
    // recompute them for each pixel.
    ctx.angle = -AngleParam(params, kAngle) * kDegreesToRadians;
    ctx.sinAngle = in_data->utils->ansi.sin(ctx.angle);
    ctx.cosAngle = in_data->utils->ansi.cos(ctx.angle);

    const double w = FixedParam(params, kWarp);
    if (w == 0.0) {
        return PassThrough(in_data, params, output);
    }
    ctx.horizontalScale = FixedParam(params, kHorizontalBias);
    ctx.verticalScale = FixedParam(params, kVerticalBias);
    ctx.power = FixedParam(params, kPower) * 0.01;
    // Warp is in full-resolution pixels, so 15 at an x down-sample factor of 2 becomes 7.5; the
    // same value also drives the vertical step.
    ctx.warp = w / DownsampleFactor(in_data, kAxisX);
    return Warp::Iterate(in_data, InputLayer(params), output, ctx);
}

} // namespace Dizzwarp
