#include "effects/distort/spinwell/spinwell.h"

#include <algorithm>
#include <cmath>

#include "effects/distort/source_mapping.h"
#include "framework/geometry.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Spinwell {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Where the point (px, py) turns to; false (and the point itself) when it lies outside the disc or the
// ring.
bool Turn(const Context& ctx, float px, float py, Vec2f& r)
{
    const float dx = static_cast<float>((ctx.center.x - px) * static_cast<double>(ctx.pixelAspect));
    const float dy = static_cast<float>(ctx.center.y - py);
    const float d = static_cast<float>(ctx.inData->utils->ansi.hypot(dx, dy));
    r = Vec2f{px, py};
    double a = 0.0;
    if (ctx.mode == kRing) {
        if (d <= ctx.radius1 || d >= ctx.radius2) {
            return false;
        }
        const double s = ctx.invert ? (d - ctx.radius1) / (ctx.radius2 - ctx.radius1)
                                    : (d - ctx.radius2) / (ctx.radius1 - ctx.radius2);
        a = std::sin(s * kTwoPi) * ctx.angle;
    } else {
        if (d > ctx.radius1) {
            return false;
        }
        if (ctx.radius1 <= 0.0) {
            // The centre of an empty disc has no distance ratio: it stays where it is.
            return true;
        }
        const double ratio = d / ctx.radius1;
        a = ctx.angle * (ctx.invert ? ratio : 1.0 - ratio);
    }
    const Vec2f centre{static_cast<float>(ctx.center.x), static_cast<float>(ctx.center.y)};
    RotateAround(r, centre, static_cast<float>(a));
    return true;
}

// Folds the turned point into the layer, moves the pixel (x, y) toward it by the power and samples.
template <typename Pixel>
void SampleTurned(const Context& ctx, int32_t x, int32_t y, Vec2f r, Pixel* out)
{
    r.x = ApplyEdgeBehavior(r.x, ctx.maxX, ctx.edgeBehavior);
    r.y = ApplyEdgeBehavior(r.y, ctx.maxY, ctx.edgeBehavior);
    const float sx = static_cast<float>(x + ctx.power * (static_cast<double>(r.x) - x));
    const float sy = static_cast<float>(y + ctx.power * (static_cast<double>(r.y) - y));
    PointSample(ctx.inData, &ctx.sampler, sx, sy, out);
}

// The turned source of a position. A plain pixel outside the disc or the ring keeps its input; a
// super-sampled one samples every sub-position, turned or not, so the untouched area is filtered too.
struct Twirl : MappedPixels<Twirl, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
    {
        Vec2f r{};
        if (Turn(ctx, p.px, p.py, r) || p.subPosition) {
            SampleTurned(ctx, p.x, p.y, r, out);
        }
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Mode", .id = 1, .numChoices = 2, .dephault = kTwirl, .items = "Twirl|Ring"});
    AddCheckbox(list, {.name = "Invert", .id = 2, .text = "On", .dephault = false});
    AddPoint(list, {.name = "Center", .id = 3, .xPercent = 50, .yPercent = 50, .restrictBounds = true});
    AddAngle(list, {.name = "Angle", .id = 4, .dephault = 0});
    AddPercentSlider(list, {.name = "Radius 1", .id = 5, .dephault = 25});
    AddPercentSlider(list, {.name = "Radius 2 (Ring mode only)", .id = 6, .dephault = 60});
    AddEdgeBehaviorPopup(list, {.id = 7, .dephault = kEdgeMirror});
    AddPercentSlider(list, {.name = "Power", .id = 8, .dephault = 100});
    AddSuperSamplePopup(list, {.id = 9});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpSourceSampling(ctx, in_data, params, OutputBounds(output), {kEdgeBehavior, kSuperSample});
    ctx.width = output->width;
    ctx.height = output->height;
    ctx.invPixelAspect = static_cast<float>(1.0 / ctx.pixelAspect);
    ctx.center = PointParam(params, kCenter);
    ctx.mode = PopupChoice(params, kMode, {.last = kRing, .otherwise = kTwirl});

    ctx.angle = -AngleParam(params, kAngle);
    if (ctx.angle == 0.0) {
        return PassThrough(in_data, params, output);
    }
    ctx.power = FixedParam(params, kPower) * 0.01;
    if (ctx.power == 0.0) {
        return PassThrough(in_data, params, output);
    }

    ctx.invert = CheckboxParam(params, kInvert);
    // Radii follow the output's larger side, not the down-sample factor.
    const double larger = std::max(ctx.width, ctx.height);
    ctx.radius1 = FixedParam(params, kRadius1) * 0.01 * larger;
    ctx.radius2 = FixedParam(params, kRadius2) * 0.01 * larger;
    return Twirl::Iterate(in_data, InputLayer(params), output, ctx);
}

} // namespace Spinwell
