#include "effects/distort/gyrotunnel/gyrotunnel.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "effects/distort/source_mapping.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/supersample.h"

namespace Gyrotunnel {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The float nearest 2000 pi: keeps the angle positive before the remainder.
constexpr float kTwoThousandPi = 6283.1855f;

// a / b as IEEE arithmetic gives it (an infinity for a non-zero a over 0, NaN for 0 / 0), without the
// division by zero that checked builds trap. Positions that come out of it are made safe where they
// are converted.
double Quotient(double a, double b)
{
    if (b != 0.0) {
        return a / b;
    }
    if (a == 0.0 || std::isnan(a)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::signbit(a) != std::signbit(b) ? -HUGE_VAL : HUGE_VAL;
}

// A pixel's place in the tube: its offset from the Center (warped, turned and scaled), its plain
// distance r and its depth radius d.
struct TubePoint {
    float dx;
    float dy;
    float r;
    float d;
};

TubePoint ToTube(const Context& ctx, double px, double py)
{
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    float dx = static_cast<float>((ctx.center.x - px) * ctx.pixelAspect);
    float dy = static_cast<float>(ctx.center.y - py);
    const float r = static_cast<float>(ansi.hypot(dx, dy));
    if (ctx.warped) {
        // The point the tube turns about moves from the Center toward the layer centre as r grows.
        dx = static_cast<float>(ctx.center.x + r * (ctx.layerCenter.x - ctx.center.x) / ctx.layerCenter.x - px);
        dy = static_cast<float>(ctx.center.y + r * (ctx.layerCenter.y - ctx.center.y) / ctx.layerCenter.y - py);
    }
    if (ctx.postRoll != 0.0f) {
        const double x0 = dx;
        const double y0 = dy;
        dx = static_cast<float>(x0 * ctx.cosRoll - y0 * ctx.sinRoll);
        dy = static_cast<float>(y0 * ctx.cosRoll + x0 * ctx.sinRoll);
    }
    dx = static_cast<float>(static_cast<double>(dx) * ctx.scaleX);
    dy = static_cast<float>(static_cast<double>(dy) * ctx.scaleY);
    const float d =
        static_cast<float>(ansi.sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) + ctx.radiusOffset);
    return {dx, dy, r, d};
}

// The depth as grey: near white, the far end black.
// (x, y) is the output pixel, whose draw the scatter takes.
template <typename Pixel>
void DepthPixel(const Context& ctx, int32_t xi, int32_t yi, int32_t x, int32_t y, Pixel* out)
{
    const TubePoint p = ToTube(ctx, xi, yi);
    float z = static_cast<float>(p.d * ctx.depthScale);
    if (ctx.scatter != 0.0f) {
        const int32_t draw = DrawsOfPixel(ctx.draws, x, y).Next();
        z = static_cast<float>((p.d + (draw / 32768.0 - 0.5) * ctx.scatter) * ctx.depthScale);
    }
    const double full = kFullScale<Pixel>; // a double, so that the blend's full - v is not rounded
    // A depth of 0 or below (a strong scatter when down-sampled) gives an infinite 1 / z: the clamp
    // takes it, and NaN, to an end.
    float v = static_cast<float>(full - Quotient(1.0, z) * full);
    v = v > 0.0f ? (v < full ? v : static_cast<float>(full)) : 0.0f;
    if (ctx.morph == 1.0) {
        v = static_cast<float>(full);
    } else {
        v = static_cast<float>(v + ctx.morph * (full - v));
    }
    using Channel = decltype(out->red);
    const Channel grey = static_cast<Channel>(ClampIndex(v, kFullScale<Pixel>));
    out->alpha = static_cast<Channel>(kFullScale<Pixel>);
    out->red = grey;
    out->green = grey;
    out->blue = grey;
}

// Samples the layer where position (px, py) of the tube shows it; (x, y) is the output pixel that Morph
// to Source pulls toward. Returns the depth past the radius offset, for the alpha fade.
template <typename Pixel>
float TubeSample(const Context& ctx, double px, double py, int32_t x, int32_t y, Pixel* out)
{
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    const TubePoint p = ToTube(ctx, px, py);
    const float z = static_cast<float>(p.d * ctx.depthScale);

    // The row: along the tube.
    float u = 0.0f;
    switch (ctx.motion) {
    case kAxialWarp:
        u = static_cast<float>(2.0 - ansi.fmod(p.r * static_cast<double>(ctx.axialScale) - ctx.movement, 2.0));
        break;
    case kFlat:
        u = static_cast<float>(2.0 - ansi.fmod(p.d * static_cast<double>(ctx.axialScale) - ctx.movement, 2.0));
        break;
    default: u = static_cast<float>(ansi.fmod(Quotient(1.0, z) * ctx.tilesY + ctx.movement, 2.0)); break;
    }
    const float u0 = u;
    if (ctx.mirrorVertical && u >= 1.0f) {
        u = static_cast<float>(2.0 - u);
    }
    float sy = static_cast<float>(ctx.maxY + static_cast<double>(ctx.maxY) * u);

    // The column: around the tube, turned by Stagger, Spiral and Angle. The twist is in radians as it
    // stands.
    const float staggerTerm = ctx.stagger && u0 >= 1.0f ? ctx.halfTileAngle : 0.0f;
    float twist = 0.0f;
    if (ctx.spiral != 0.0) {
        float s = 0.0f;
        if (ctx.twistSpanEmpty) {
            s = p.d > ctx.radiusOffset ? 1.0f : 0.0f;
        } else {
            s = static_cast<float>((p.d - ctx.radiusOffset) * ctx.invTwistSpan);
        }
        s = s > 0.0f ? (s < 1.0f ? s : 1.0f) : 0.0f;
        twist = static_cast<float>(ansi.pow(1.0 - s, ctx.spiralExponent) * ctx.spiral);
    }
    const float theta = static_cast<float>(ansi.fmod(
        -ansi.atan2(-static_cast<double>(p.dy), p.dx) + kTwoThousandPi + staggerTerm + twist + ctx.angle, kTwoPi));
    float sx = static_cast<float>(theta * static_cast<double>(ctx.tileScaleX));
    const int32_t k = TruncToInt(sx * static_cast<double>(ctx.invWidth));
    sx = static_cast<float>(ansi.fmod(sx, ctx.width));
    if (ctx.mirrorHorizontal && k % 2 != 0) {
        sx = static_cast<float>(ctx.width - static_cast<double>(sx));
    }

    sy = ApplyEdgeBehavior(sy, ctx.maxY, ctx.mirrorVertical ? kEdgeMirror : kEdgeWrap);
    sx = ClampToAxis(sx, ctx.maxX);
    sy = ClampToAxis(sy, ctx.maxY);
    if (ctx.morph != 0.0) {
        sx = static_cast<float>(sx + ctx.morph * (x - static_cast<double>(sx)));
        sy = static_cast<float>(sy + ctx.morph * (y - static_cast<double>(sy)));
    }
    PointSample(ctx.inData, &ctx.sampler, sx, sy, out);
    return static_cast<float>(p.d - ctx.radiusOffset);
}

// Alpha Fade: transparent at the far end (n = 0), growing with (n / fadeRadius)^2.
template <typename Pixel>
void FadeAlpha(const Context& ctx, float n, Pixel* out)
{
    // No radius to fade over (an extent centred on the origin): nothing fades.
    if (ctx.fade == 0.0f || !(ctx.fadeRadius > 0.0f) || !(n < ctx.fadeRadius)) {
        return;
    }
    const double q = n / static_cast<double>(ctx.fadeRadius);
    out->alpha = static_cast<decltype(out->alpha)>(ClampIndex(q * q * out->alpha, out->alpha));
}

// The output pixel (x, y) stands at (xi, yi) of the tube: the Offset moved, truncated toward zero.
inline int32_t TubeX(const Context& ctx, int32_t x) { return TruncToInt(x - ctx.offset.x); }
inline int32_t TubeY(const Context& ctx, int32_t y) { return TruncToInt(y - ctx.offset.y); }

struct Tunnel : SuperPixelFunctions<Tunnel, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        const int32_t xi = TubeX(ctx, x);
        const int32_t yi = TubeY(ctx, y);
        if (ctx.renderMode == kDepthMap) {
            DepthPixel(ctx, xi, yi, x, y, out);
            return;
        }
        FadeAlpha(ctx, TubeSample(ctx, xi, yi, x, y, out), out);
    }

    // The sub-positions lie around the tube's (xi, yi); Morph to Source still pulls toward (x, y), and
    // the fade takes the depth of the last sub-position.
    template <typename Pixel>
    static void ApplySuper(const Context& ctx, int32_t x, int32_t y, const Pixel& input, Pixel* out)
    {
        float n = 0.0f;
        SuperSamplePixel(
            ctx.superSampleCount, TubeX(ctx, x), TubeY(ctx, y),
            [&](float px, float py, Pixel* sub) {
                *sub = input;
                n = TubeSample(ctx, px, py, x, y, sub);
            },
            out);
        FadeAlpha(ctx, n, out);
    }
};

// The shape of the tube: its depth, tiling and twist spans.
void SetUpTube(Context& ctx, PF_InData* in_data, const PF_EffectWorld* output, double fieldOfView)
{
    const PF_ANSICallbacks& ansi = in_data->utils->ansi;
    ctx.radiusOffset = 100.0 / DownsampleFactor(in_data, kAxisX);
    ctx.depthExtent = ansi.hypot(ctx.width, output->height) + ansi.hypot(ansi.fabs(ctx.center.x - ctx.layerCenter.x),
                                                                         ansi.fabs(ctx.center.y - ctx.layerCenter.y));
    ctx.depthScale = Quotient(1.0, Quotient(ctx.depthExtent * 10.0, fieldOfView));
    ctx.tileScaleX = static_cast<float>(ctx.width / kTwoPi * ctx.tilesX);
    ctx.invWidth = static_cast<float>(Quotient(1.0, ctx.width));
    ctx.halfTileAngle = static_cast<float>(Quotient(kTwoPi, 2.0 * ctx.tilesX));
    ctx.axialScale = static_cast<float>(Quotient(2.0, ctx.depthExtent) * ctx.tilesY);
    ctx.fadeRadius = static_cast<float>(ctx.fade * ansi.hypot(ctx.layerCenter.x, ctx.layerCenter.y));
    // A layer whose diagonal is about the radius offset leaves the twist no span: the far end (n = 0)
    // then turns by the whole Spiral and every other pixel by nothing, as a span just above 0 would.
    const double twistSpan = ctx.depthExtent - ctx.radiusOffset;
    ctx.twistSpanEmpty = twistSpan == 0.0;
    ctx.invTwistSpan = ctx.twistSpanEmpty ? 0.0 : 1.0 / twistSpan;
}

// "Depth Map Scatter" is enabled while "Render" is Depth Map, through the host's interface suite. Without
// the suite the control stays as it is shown.
void ShowScatterFor(PF_InData* in_data, PF_ParamDef* params[])
{
    SPBasicSuite* basic = in_data->pica_basicP;
    if (basic == nullptr) {
        return;
    }
    PF_ParamDef scatter = *params[kDepthMapScatter];
    scatter.ui_flags |= PF_PUI_DISABLED;
    if (PopupChoice(params, kRender, {.last = kDepthMap, .otherwise = kNormal}) == kDepthMap) {
        scatter.ui_flags &= ~static_cast<PF_ParamUIFlags>(PF_PUI_DISABLED);
    }
    scatter.flags |= PF_ParamFlag_START_COLLAPSED;

    const void* suite = nullptr;
    if (basic->AcquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1, &suite) != 0) {
        return;
    }
    if (suite != nullptr) {
        static_cast<const PF_ParamUtilsSuite1*>(suite)->PF_UpdateParamUI(in_data->effect_ref, kDepthMapScatter,
                                                                         &scatter);
    }
    basic->ReleaseSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1);
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    // Intended: "Motion" and "Render" share id 1, "Spiral Depth" and "Field of View" id 9 (8 is unused).
    AddPopup(list, {.name = "Motion", .id = 1, .numChoices = 4, .dephault = kConcentric,
                    .items = "Concentric|Warped|Axial Warp|Flat"});
    AddPopup(list, {.name = "Render", .id = 1, .numChoices = 2, .dephault = kNormal, .items = "Normal|Depth Map",
                    .flags = PF_ParamFlag_SUPERVISE});
    AddPercentSlider(list, {.name = "Depth Map Scatter", .id = 3, .dephault = 0,
                            .flags = PF_ParamFlag_START_COLLAPSED, .uiFlags = PF_PUI_DISABLED});
    AddPoint(list, {.name = "Center", .id = 4, .xPercent = 50, .yPercent = 50});
    AddAngle(list, {.name = "Movement", .id = 5});
    AddAngle(list, {.name = "Angle", .id = 6});
    AddAngle(list, {.name = "Spiral", .id = 7});
    AddFixedSlider(list, {.name = "Spiral Depth", .id = 9, .validMin = 0, .validMax = 100, .sliderMin = 0,
                          .sliderMax = 100, .dephault = 3, .precision = 2});
    AddFixedSlider(list, {.name = "Field of View", .id = 9, .validMin = 1, .validMax = 500, .sliderMin = 1,
                          .sliderMax = 500, .dephault = 120, .precision = 2});
    AddPopup(list, {.name = "Scaling", .id = 10, .numChoices = 2, .dephault = kUniform,
                    .items = "Uniform (x only)|Non-Uniform (x & y)"});
    AddFixedSlider(list, {.name = "Scale x", .id = 11, .validMin = 655 / 65536.0, .validMax = 100,
                          .sliderMin = 6553 / 65536.0, .sliderMax = 10, .dephault = 1, .precision = 1});
    AddFixedSlider(list, {.name = "Scale y", .id = 12, .validMin = 655 / 65536.0, .validMax = 100,
                          .sliderMin = 6553 / 65536.0, .sliderMax = 10, .dephault = 1, .precision = 1,
                          .flags = PF_ParamFlag_START_COLLAPSED});
    AddSlider(list, {.name = "X Tiles", .id = 13, .validMin = 1, .validMax = 100, .sliderMin = 1, .sliderMax = 10,
                     .dephault = 4});
    AddSlider(list, {.name = "Y Tiles", .id = 14, .validMin = 1, .validMax = 100, .sliderMin = 1, .sliderMax = 10,
                     .dephault = 2});
    AddCheckbox(list, {.name = "Mirror Horizontal", .id = 15, .text = "On", .dephault = true});
    AddCheckbox(list, {.name = "Mirror Vertical", .id = 16, .text = "On", .dephault = true});
    AddCheckbox(list, {.name = "Stagger", .id = 17, .text = "On", .dephault = false});
    AddAngle(list, {.name = "Post Roll", .id = 18});
    AddPoint(list, {.name = "Offset", .id = 19, .xPercent = 0, .yPercent = 0});
    AddPercentSlider(list, {.name = "Alpha Fade", .id = 20, .dephault = 0});
    AddPercentSlider(list, {.name = "Morph to Source", .id = 21, .dephault = 0});
    AddSuperSamplePopup(list, {.id = 22});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    const PF_ANSICallbacks& ansi = in_data->utils->ansi;
    Context ctx{};
    SetUpSourceSampling(ctx, in_data, params, OutputBounds(output), {.superSample = kSuperSample});
    const PF_Rect& extent = in_data->extent_hint;
    ctx.layerCenter = {(extent.left + extent.right) * 0.5, (extent.top + extent.bottom) * 0.5};
    ctx.width = static_cast<float>(output->width);
    ctx.motion = PopupChoice(params, kMotion, {.last = kFlat, .otherwise = kConcentric});
    ctx.renderMode = PopupChoice(params, kRender, {.last = kDepthMap, .otherwise = kNormal});

    ctx.morph = FixedParam(params, kMorphToSource) * 0.01;
    if (ctx.morph == 1.0 && ctx.renderMode == kNormal) {
        return PassThrough(in_data, params, output);
    }
    ctx.scatter = static_cast<float>(FixedParam(params, kDepthMapScatter));
    Srand(0);
    if (ctx.renderMode == kDepthMap && ctx.scatter != 0.0f) {
        // One draw a pixel, each where a pass over the rows in order would take it, whatever the threads.
        ctx.draws = TakeRowOrderDraws(0, 0, output->width, output->height, 1);
    }

    ctx.center = PointParam(params, kCenter);
    ctx.offset = PointParam(params, kOffset);
    ctx.movement = 2.0 * ansi.fmod((AngleParam(params, kMovement) + 3600000.0) / 360.0, 1.0);
    ctx.angle = ansi.fmod(AngleParam(params, kAngle), 360.0) / 360.0 * -kTwoPi;
    ctx.spiral = AngleParam(params, kSpiral) / -360.0;
    ctx.spiralExponent = static_cast<float>(FixedParam(params, kSpiralDepth) + 1.0);
    const double fieldOfView = FixedParam(params, kFieldOfView);

    ctx.scaleX = static_cast<float>(Quotient(1.0, FixedParam(params, kScaleX)));
    ctx.scaleY = PopupChoice(params, kScaling, {.last = kNonUniform, .otherwise = kNonUniform}) == kUniform
                     ? ctx.scaleX
                     : static_cast<float>(Quotient(1.0, FixedParam(params, kScaleY)));
    ctx.mirrorHorizontal = CheckboxParam(params, kMirrorHorizontal);
    ctx.mirrorVertical = CheckboxParam(params, kMirrorVertical);
    ctx.stagger = CheckboxParam(params, kStagger);
    ctx.tilesX = SliderParam(params, kXTiles);
    ctx.tilesY = SliderParam(params, kYTiles);

    ctx.postRoll = static_cast<float>(-AngleParam(params, kPostRoll));
    ctx.sinRoll = static_cast<float>(ansi.sin(ctx.postRoll * kDegreesToRadians));
    ctx.cosRoll = static_cast<float>(ansi.cos(ctx.postRoll * kDegreesToRadians));

    const double fade = FixedParam(params, kAlphaFade) * 0.01;
    ctx.fade = static_cast<float>(fade + (0.0 - fade) * ctx.morph);
    // The depth map is drawn, never sampled: it is never super-sampled.
    if (ctx.renderMode != kNormal) {
        ctx.superSampleCount = 1;
    }

    // An extent whose centre lies on an axis (left + right or top + bottom 0) leaves the warp nothing to
    // move toward: the tube then turns about the Center.
    ctx.warped =
        (ctx.motion == kWarped || ctx.motion == kAxialWarp) && ctx.layerCenter.x != 0.0 && ctx.layerCenter.y != 0.0;
    SetUpTube(ctx, in_data, output, fieldOfView);

    return Tunnel::Iterate(in_data, InputLayer(params), output, ctx);
}

PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef*, void* extra)
{
    const auto* changed = static_cast<const PF_UserChangedParamExtra*>(extra);
    if (changed != nullptr && changed->param_index == kRender) {
        ShowScatterFor(in_data, params);
    }
    out_data->out_flags |= PF_OutFlag_FORCE_RERENDER;
    return PF_Err_NONE;
}

} // namespace Gyrotunnel
