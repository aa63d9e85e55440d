#include "effects/generate/beamhaze/beamhaze.h"

#include <mutex>
#include <optional>

#include "effects/composite/transfer_modes.h"
#include "framework/geometry.h"
#include "framework/layer_checkout.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"
#include "framework/sampling.h"
#include "noise/noise.h"

namespace Beamhaze {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int32_t kMaxLuminance = 25500;
constexpr float kStep8 = 0.003921568859f; // the float nearest 1/255

// Ramp entry i of the 8-bit path sits at i x kStep8, in double (i x kStep8 takes 32 bits, a float
// would round it: entry 255 would sit at 1 instead of just below).
double Step8Fraction(int32_t i) { return i * static_cast<double>(kStep8); }

// The shadow amount per march step, by luminance x 100 or by alpha: shared by every render of the
// process. A render with shadows holds the lock from writing it until its pixels are drawn, so two
// renders at once never see each other's amounts.
float shadowLut[kShadowLutSize];
std::mutex shadowLutLock;

void WriteShadowLut(int16_t source, bool deep, double scale)
{
    if (source == kAlpha) {
        const int32_t max = deep ? 32768 : 255;
        for (int32_t i = 0; i <= max; ++i) {
            shadowLut[i] = static_cast<float>(i / static_cast<double>(max) * scale);
        }
        return;
    }
    const double unit = deep ? 1.1968e-09 : 1.53787e-07;
    for (int32_t i = 0; i <= kMaxLuminance; ++i) {
        shadowLut[i] = static_cast<float>(i * unit * scale);
    }
}

float Lut(int32_t i, int32_t last) { return shadowLut[i < 0 ? 0 : (i > last ? last : i)]; }

// Luminance x 100 of a sample, 0..25500: the host's at 8 bits, a weighted sum of the channels read as at
// most full scale at 16.
int32_t Luminance(const Context& ctx, const PF_Pixel& p)
{
    int32_t lum = 0;
    ctx.inData->utils->colorCB.Luminance(ctx.inData->effect_ref, &p, &lum);
    return lum;
}

int32_t Luminance(const Context&, const PF_Pixel16& p)
{
    const double weighted = 30.0 * Channel16(p.red) + 59.0 * Channel16(p.green) + 11.0 * Channel16(p.blue);
    return TruncToInt(weighted * 0.007781982422);
}

// A position as the host's 16.16, for a march that may run past the int32 range.
PF_Fixed Saturated(int64_t v)
{
    return static_cast<PF_Fixed>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The steps i >= 0 of a march along one axis, at p0 + i x step (16.16, saturated when sampled), whose
// samples can reach a pixel of an image `size` pixels across: first..last, empty when first > last.
// The host reads pixels outside the image as transparent black, so a sample whose four neighbours all
// lie outside (a whole pixel or more past an edge) is transparent black.
struct StepRange {
    int64_t first, last;
};

StepRange StepsReachingImage(int64_t p0, int64_t step, int32_t size)
{
    constexpr int64_t kNone = INT64_MAX;
    const int64_t lo = -65536;                                   // pixel -1 blends pixel 0 in
    const int64_t edge = static_cast<int64_t>(size) * 65536 - 1; // within pixel size - 1
    const int64_t hi = edge >= INT32_MAX ? kNone : edge;         // saturated samples stay inside
    if (step == 0) {
        return p0 >= lo && p0 <= hi ? StepRange{0, kNone} : StepRange{1, 0};
    }
    int64_t first, last;
    if (step > 0) {
        first = CeilDiv(lo - p0, step);
        last = hi == kNone ? kNone : FloorDiv(hi - p0, step);
    } else {
        first = hi == kNone ? 0 : CeilDiv(p0 - hi, -step);
        last = FloorDiv(p0 - lo, -step);
    }
    return {first > 0 ? first : 0, last};
}

// Darkens R, G, B by marching from (x, y) toward Start through the obscuration image. False when the
// colour went black on the way (the march stops there). Steps whose samples can only be transparent
// black subtract nothing and are not taken: a march from far off the image costs what its part over
// the image costs.
template <typename Pixel>
bool MarchShadow(const Context& ctx, int32_t x, int32_t y, double dx, double dy, double d, float rgb[3])
{
    const float n = static_cast<float>(d * ctx.shadowQuality);
    if (!(n > 0.0f)) {
        return true; // Start itself: no distance to march
    }
    const int64_t stepX = FixedAddHalfTruncated(dx / static_cast<double>(n));
    const int64_t stepY = FixedAddHalfTruncated(dy / static_cast<double>(n));
    const int64_t x0 = FixedAddHalfTruncated(x);
    const int64_t y0 = FixedAddHalfTruncated(y);
    const PF_EffectWorld* image = ctx.obscurationSampler.src;
    const StepRange alongX = StepsReachingImage(x0, stepX, image->width);
    const StepRange alongY = StepsReachingImage(y0, stepY, image->height);
    const int64_t first = alongX.first > alongY.first ? alongX.first : alongY.first;
    const int64_t last = alongX.last < alongY.last ? alongX.last : alongY.last;
    int64_t posX = x0 + first * stepX;
    int64_t posY = y0 + first * stepY;
    const int32_t alphaLast = kFullScale<Pixel>;
    for (int64_t i = first; i <= last && i < n; ++i, posX += stepX, posY += stepY) {
        Pixel p{};
        PointSample(ctx.inData, &ctx.obscurationSampler, Saturated(posX), Saturated(posY), &p);
        const bool coloured = p.red > 0 || p.green > 0 || p.blue > 0;
        double amount = 0.0;
        switch (ctx.shadowSource) {
        case kLuminance:
            if (!coloured) {
                continue;
            }
            amount = Lut(Luminance(ctx, p), kMaxLuminance) * static_cast<double>(kFullScale<Pixel>);
            break;
        case kAlpha:
            if (p.alpha == 0) {
                continue;
            }
            amount = Lut(p.alpha, alphaLast);
            break;
        default: // alpha-weighted luminance
            if (!coloured) {
                continue;
            }
            amount = (p.alpha < alphaLast ? p.alpha : alphaLast) *
                     static_cast<double>(Lut(Luminance(ctx, p), kMaxLuminance));
            break;
        }
        for (int c = 0; c < 3; ++c) {
            const double v = rgb[c] - amount;
            rgb[c] = v > 0.0 ? static_cast<float>(v) : 0.0f;
        }
        if (rgb[0] == 0.0f && rgb[1] == 0.0f && rgb[2] == 0.0f) {
            return false;
        }
    }
    return true;
}

// The beam's colour at (x, y) from the ramps, brightened by the fog, darkened by the shadows; alpha
// stays the layer's.
struct Beam : PixelFunctions<Beam, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        using Channel = decltype(Pixel::red);
        const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
        // Only what is stored into a float is rounded: the beam's geometry stays in double.
        const double dx = (static_cast<double>(ctx.startX) - x) * ctx.aspect;
        const double dy = static_cast<double>(ctx.startY) - y;
        const double d = ansi.sqrt(dx * dx + dy * dy);
        if (d > ctx.beamLength) {
            // Entry 0 of either ramp is the background colour.
            const Pixel& bg = static_cast<const Pixel*>(ctx.startRamp)[0];
            out->red = bg.red;
            out->green = bg.green;
            out->blue = bg.blue;
            return;
        }

        const double w = d / ctx.beamLength;
        const double f = 1.0 - ansi.pow(w, ctx.falloffExponent);
        const double a = ctx.beamAngle - ansi.atan2(dy, dx);
        const double intensity = ansi.pow(0.5 * ansi.sin(a) + 0.5, ctx.focusExponent) * f;
        const int32_t k = ClampIndex(intensity * kFullScale<Pixel>, kFullScale<Pixel>);
        const Pixel& s = static_cast<const Pixel*>(ctx.startRamp)[k];
        const Pixel& e = static_cast<const Pixel*>(ctx.endRamp)[k];
        int32_t rgb[3] = {TruncToInt(s.red + (e.red - static_cast<double>(s.red)) * w),
                          TruncToInt(s.green + (e.green - static_cast<double>(s.green)) * w),
                          TruncToInt(s.blue + (e.blue - static_cast<double>(s.blue)) * w)};
        const auto lit = [&] { return rgb[0] > 0 || rgb[1] > 0 || rgb[2] > 0; };

        if (ctx.fogOn && lit()) {
            double px, py; // handed to the noise as floats
            if (ctx.fogType == kStreaks) {
                px = (ansi.cos(a) * 256.0 + ctx.fogOffsetX) * ctx.fogScaleX;
                py = (d * 0.05 + ctx.fogOffsetY) * ctx.fogScaleY;
            } else {
                px = (x + static_cast<double>(ctx.fogOffsetX)) * ctx.fogScaleX;
                py = (y + static_cast<double>(ctx.fogOffsetY)) * ctx.fogScaleY;
            }
            const float n = FbmNoise(static_cast<float>(px), static_cast<float>(py), ctx.fogZ, 0.5f, kNoiseLacunarity,
                                     ctx.fogOctaves);
            const double add = static_cast<double>(n) * ctx.fogThickness * intensity;
            for (int32_t& c : rgb) {
                c = ClampIndex(c + add, kFullScale<Pixel>);
            }
        }

        if (ctx.shadowsOn && lit()) {
            float shaded[3] = {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2])};
            if (!MarchShadow<Pixel>(ctx, x, y, dx, dy, d, shaded)) {
                out->red = out->green = out->blue = 0;
                return;
            }
            for (int c = 0; c < 3; ++c) {
                rgb[c] = TruncToInt(shaded[c]);
            }
        }
        out->red = static_cast<Channel>(rgb[0]);
        out->green = static_cast<Channel>(rgb[1]);
        out->blue = static_cast<Channel>(rgb[2]);
    }
};

// The ramps from the background to the start and to the end colour, `size` entries, entry i at
// fraction t(i).
template <typename Pixel, class Fraction>
void BuildRamps(Pixel* startRamp, Pixel* endRamp, int32_t size, const Pixel& bg, const Pixel& s, const Pixel& e,
                Fraction t)
{
    using Channel = decltype(bg.red);
    const auto mix = [](Channel from, Channel to, double f) {
        return static_cast<Channel>(TruncToInt(from + (to - static_cast<double>(from)) * f));
    };
    for (int32_t i = 0; i < size; ++i) {
        const double f = t(i);
        startRamp[i] = Pixel{0, mix(bg.red, s.red, f), mix(bg.green, s.green, f), mix(bg.blue, s.blue, f)};
        endRamp[i] = Pixel{0, mix(bg.red, e.red, f), mix(bg.green, e.green, f), mix(bg.blue, e.blue, f)};
    }
}

PF_Pixel16 Deep(const PF_Pixel& c)
{
    return PF_Pixel16{0, static_cast<uint16_t>(c.red << 7), static_cast<uint16_t>(c.green << 7),
                      static_cast<uint16_t>(c.blue << 7)};
}

// "X Scale" or "Y Scale", which divide: 0, outside their valid range, acts as the default 50.
double FogScale(PF_ParamDef* params[], int index)
{
    const double v = FixedParam(params, index);
    return v != 0.0 ? v : 50.0;
}

// ---- the render's steps ------------------------------------------------------------------------------

struct Downsampling {
    int32_t x, y;
};

// The beam: from Start toward End (its horizontal offset scaled by the aspect), lengthened by Extend; its
// direction, focus and fall-off.
void PlaceBeam(Context& ctx, PF_ParamDef* params[], Downsampling ds)
{
    ctx.startX = static_cast<float>(PointParamX(params, kStart));
    ctx.startY = static_cast<float>(PointParamY(params, kStart));
    const double ex = ctx.startX + (PointParamX(params, kEnd) - ctx.startX) * ctx.aspect;
    const double ey = PointParamY(params, kEnd);
    const double extend = FixedParam(params, kExtend) / ds.x;
    const double sx = ctx.startX - ex, sy = ctx.startY - ey;
    const double length0 = SqrtF(static_cast<float>(sx * sx + sy * sy));
    // Start on End has no direction: the beam points straight down.
    double ux = 0.0, uy = 1.0;
    if (length0 > 0.0) {
        ux = (ex - ctx.startX) / length0;
        uy = (ey - ctx.startY) / length0;
    }
    double length = length0 + extend;
    if (!(length > 0.01)) {
        length = 0.01;
    }
    ctx.endX = static_cast<float>(ctx.startX + ux * length);
    ctx.endY = static_cast<float>(ctx.startY + uy * length);
    ctx.beamLength = static_cast<float>(length);

    ctx.beamAngle = static_cast<float>(ctx.inData->utils->ansi.atan2(static_cast<double>(ctx.endY) - ctx.startY,
                                                                     static_cast<double>(ctx.endX) - ctx.startX) +
                                       1.5707963267948966);
    ctx.beamAngle = static_cast<float>(ctx.beamAngle + kPi);
    ctx.focusExponent = static_cast<float>(FixedParam(params, kFocus) + 3.0);
    ctx.falloffExponent = static_cast<float>(10.0 - 0.099 * FixedParam(params, kFalloff));
}

// The shadows' settings; returns the scale of the shadow amounts.
double ReadShadows(Context& ctx, PF_ParamDef* params[], bool deep, Downsampling ds)
{
    ctx.shadowsOn = CheckboxParam(params, kShadows);
    ctx.shadowQuality = static_cast<float>(FixedParam(params, kQuality) * 0.01);
    if (!(ctx.shadowQuality >= 0.01f)) {
        ctx.shadowQuality = 0.01f;
    }
    ctx.shadowSource = PopupChoice(params, kShadowSource, {.last = kAlpha, .otherwise = kAlphaWeightedLuminance});
    double strength = FixedParam(params, kStrength) * 0.1;
    if (deep) {
        strength *= 128.0;
    }
    return strength / (static_cast<double>(ctx.shadowQuality) / ds.x);
}

// The fog's settings: its noise's scale, detail and offsets.
void ReadFog(Context& ctx, PF_ParamDef* params[], bool deep, Downsampling ds)
{
    ctx.fogOn = CheckboxParam(params, kFog);
    ctx.fogType = PopupChoice(params, kFogType, {.last = kStreaks, .otherwise = kNormalFog});
    ctx.fogThickness = static_cast<float>(FixedParam(params, kFogThickness) * 0.01 * (deep ? 8192.0 : 64.0));
    ctx.fogScaleX = static_cast<float>(1.0 / FogScale(params, kXScale));
    if (ctx.fogType == kNormalFog) {
        ctx.fogScaleX = static_cast<float>(static_cast<double>(ctx.fogScaleX) * ds.x);
    }
    ctx.fogScaleY = static_cast<float>(ds.y / FogScale(params, kYScale));
    ctx.fogScaleX = static_cast<float>(static_cast<double>(ctx.fogScaleX) * ctx.aspect);
    if (CheckboxParam(params, kScaling)) {
        ctx.fogScaleY = ctx.fogScaleX;
    }
    ctx.fogOctaves = static_cast<float>(FixedParam(params, kDetail));
    ctx.fogOffsetX = static_cast<float>(-PointParamX(params, kOffset));
    ctx.fogOffsetY = static_cast<float>(-PointParamY(params, kOffset));
    ctx.fogZ = static_cast<float>(FixedParam(params, kZOffset) * 0.1);
}

// The start, end and background colours: as set, or taken from the layer at the two points (clipped to
// the layer) and averaged over the "Color Smoothing" radius; at 16 bits the set ones scaled by 128.
void TakeColours(Context& ctx, PF_InData* in_data, PF_ParamDef* params[], bool deep)
{
    ctx.startColor = ColorParam(params, kStartColor);
    ctx.endColor = ColorParam(params, kEndColor);
    ctx.backgroundColor = ColorParam(params, kBackgroundColor);
    ctx.colorSource = PopupChoice(params, kBeamColor, {.last = kBlendStartToEnd, .otherwise = kManual});
    if (ctx.colorSource >= kFromStartPoint) {
        double radius =
            FixedParam(params, kColorSmoothing) * (ctx.width > ctx.height ? ctx.width : ctx.height) * 0.0005;
        if (radius < 2.0) {
            radius = 2.0;
        }
        Vec2f p0{static_cast<float>(PointParamX(params, kStart)), static_cast<float>(PointParamY(params, kStart))};
        Vec2f p1{static_cast<float>(PointParamX(params, kEnd)), static_cast<float>(PointParamY(params, kEnd))};
        ClipSegmentToRect(0.0f, 0.0f, static_cast<float>(ctx.width - 1.0), static_cast<float>(ctx.height - 1.0), p0,
                          p1);
        PF_SampPB sampler{};
        sampler.x_radius = sampler.y_radius = FixedAddHalfTruncated(radius);
        sampler.src = InputLayer(params);
        const auto sample = [&](const Vec2f& p, PF_Pixel* c8, PF_Pixel16* c16) {
            const PF_Fixed fx = FixedAddHalfTruncated(p.x), fy = FixedAddHalfTruncated(p.y);
            if (deep) {
                AreaSample(in_data, &sampler, fx, fy, c16);
            } else {
                AreaSample(in_data, &sampler, fx, fy, c8);
            }
        };
        sample(ctx.colorSource == kFromEndPoint ? p1 : p0, &ctx.startColor, &ctx.startColor16);
        if (ctx.colorSource == kBlendStartToEnd) {
            sample(p1, &ctx.endColor, &ctx.endColor16);
        }
    }
    if (deep) {
        if (ctx.colorSource == kManual) {
            ctx.startColor16 = Deep(ctx.startColor);
        }
        if (ctx.colorSource != kBlendStartToEnd) {
            ctx.endColor16 = Deep(ctx.endColor);
        }
        ctx.backgroundColor16 = Deep(ctx.backgroundColor);
    }
}

// The ramps of the output's depth into the render memory taken for them.
void FillRamps(Context& ctx, ScopedRenderMemory& ramps, bool deep)
{
    if (deep) {
        PF_Pixel16* start = ramps.Block<PF_Pixel16>(0);
        PF_Pixel16* end = start + kRampSize16;
        BuildRamps(start, end, kRampSize16, ctx.backgroundColor16, ctx.startColor16, ctx.endColor16,
                   [](int32_t i) { return i / 32768.0; });
        ctx.startRamp = start;
        ctx.endRamp = end;
    } else {
        PF_Pixel* start = ramps.Block<PF_Pixel>(0);
        PF_Pixel* end = start + kRampSize8;
        BuildRamps(start, end, kRampSize8, ctx.backgroundColor, ctx.startColor, ctx.endColor,
                   [](int32_t i) { return Step8Fraction(i); });
        ctx.startRamp = start;
        ctx.endRamp = end;
    }
}

// The pass: straight into the output under None, else composited over the layer. The obscuration layer
// (null without shadows) is checked in once the pass is done; a failed checkout of it is reported first.
PF_Err DrawBeam(Context& ctx, PF_InData* in_data, PF_ParamDef* params[], PF_EffectWorld* output, PF_XferMode xfer,
                LayerCheckout* obscuration)
{
    const PF_Err checkoutErr = obscuration ? obscuration->checkoutErr : PF_Err_NONE;
    if (xfer == kNoTransfer) {
        const PF_Err err = IterateOutput(in_data, InputLayer(params), output, &ctx, Beam::Pixel8, Beam::Pixel16);
        if (obscuration) {
            obscuration->CheckIn();
        }
        return FirstError({checkoutErr, err});
    }
    CompositeDrawing drawing{};
    drawing.context = &ctx;
    drawing.pix8 = Beam::Pixel8;
    drawing.pix16 = Beam::Pixel16;
    drawing.mode = CompositeModeFor(xfer, ctx.opacity);
    drawing.sourceRect = WholeWorld(output);
    drawing.layer = obscuration;
    return FirstError({checkoutErr, CompositeDrawingOverInput(in_data, params, output, drawing)});
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPoint(list, {.name = "Start", .id = 1, .xPercent = 50, .yPercent = 25});
    AddPoint(list, {.name = "End", .id = 2, .xPercent = 50, .yPercent = 85});
    AddFixedSlider(list, {.name = "Extend", .id = 11, .validMin = -5000, .validMax = 5000, .sliderMin = -100,
                          .sliderMax = 100, .dephault = 0, .precision = 2});
    AddFixedSlider(list, {.name = "Focus", .id = 3, .validMin = 0, .validMax = 10000, .sliderMin = 0,
                          .sliderMax = 200, .dephault = 64, .precision = 2});
    AddPercentSlider(list, {.name = "Falloff", .id = 4, .dephault = 50});

    AddGroupStart(list, {.name = "Color", .id = 12});
    AddPopup(list, {.name = "Beamhaze Color", .id = 8, .numChoices = 4, .dephault = kManual,
                    .items = "Manual|From Start Point|From End Point|Blend Start to End"});
    AddPercentSlider(list, {.name = "Color Smoothing", .id = 9, .dephault = 5});
    AddColor(list, {.name = "Start Color (Manual)", .id = 5, .red = 255, .green = 255, .blue = 255});
    AddColor(list, {.name = "End Color (Manual)", .id = 32, .red = 255, .green = 255, .blue = 255});
    AddColor(list, {.name = "Background Color", .id = 10, .red = 0, .green = 0, .blue = 0});
    AddGroupEnd(list, {.id = 13});

    AddGroupStart(list, {.name = "Fog", .id = 14});
    AddCheckbox(list, {.name = "Fog", .id = 15, .text = "Enable", .dephault = false});
    AddPopup(list, {.name = "Fog Type", .id = 16, .numChoices = 2, .dephault = kNormalFog, .items = "Normal|Streaks"});
    AddPercentSlider(list, {.name = "Fog Thickness", .id = 17, .dephault = 30});
    AddFixedSlider(list, {.name = "X Scale", .id = 18, .validMin = 1, .validMax = 500, .sliderMin = 35,
                          .sliderMax = 75, .dephault = 50, .precision = 2});
    AddFixedSlider(list, {.name = "Y Scale", .id = 19, .validMin = 1, .validMax = 500, .sliderMin = 35,
                          .sliderMax = 75, .dephault = 50, .precision = 2});
    AddCheckbox(list, {.name = "Scaling", .id = 20, .text = "Link Y to X", .dephault = true});
    AddFixedSlider(list, {.name = "Detail", .id = 21, .validMin = 1, .validMax = 16, .sliderMin = 1, .sliderMax = 5,
                          .dephault = 4, .precision = 2});
    AddPoint(list, {.name = "Offset", .id = 22, .xPercent = 0, .yPercent = 0});
    AddFixedSlider(list, {.name = "Z-Offset", .id = 23, .validMin = -10000, .validMax = 10000, .sliderMin = -10,
                          .sliderMax = 10, .dephault = 0, .precision = 5});
    AddGroupEnd(list, {.id = 24});

    AddGroupStart(list, {.name = "Shadows", .id = 25});
    AddCheckbox(list, {.name = "Shadows", .id = 26, .text = "Enable", .dephault = false});
    AddLayer(list, {.name = "Obscuration Layer", .id = 27, .dephault = kLayerNone});
    AddPopup(list, {.name = "Source", .id = 28, .numChoices = 3, .dephault = kAlphaWeightedLuminance,
                    .items = "Alpha-Weighted Luminance|Luminance|Alpha"});
    AddPercentSlider(list, {.name = "Strength", .id = 29, .dephault = 25});
    AddPercentSlider(list, {.name = "Quality", .id = 30, .dephault = 30});
    AddGroupEnd(list, {.id = 31});

    AddTransferModePopup(list, "Transfer Mode", 6, kTransferAdd);
    AddPercentSlider(list, {.name = "Transfer Opacity", .id = 7, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    if (!HostIsAfterEffects(in_data)) {
        return HostGuard(in_data, output);
    }
    Context ctx{};
    const bool deep = IsDeep(output);
    const Downsampling ds{DownsampleFactor(in_data, kAxisX), DownsampleFactor(in_data, kAxisY)};
    ctx.inData = in_data;
    ctx.aspect = static_cast<float>(static_cast<double>(ds.x) / ds.y * PixelAspect(in_data));
    ctx.width = static_cast<float>(output->width);
    ctx.height = static_cast<float>(output->height);

    // A mode at opacity 0 leaves the layer as it is; an unknown mode acts as None.
    const PF_XferMode xfer =
        TransferModeCode(PopupChoice(params, kTransferMode, {.last = kTransferModeCount, .otherwise = kTransferNone}));
    if (xfer != kNoTransfer && FixedParam(params, kTransferOpacity) == 0.0) {
        return PassThrough(in_data, params, output);
    }
    ctx.opacity = static_cast<float>(FixedParam(params, kTransferOpacity) * 0.01);

    PlaceBeam(ctx, params, ds);
    const double shadowScale = ReadShadows(ctx, params, deep, ds);
    ReadFog(ctx, params, deep, ds);

    // The ramps of the output's depth, in memory taken for the render.
    const int32_t rampSize = deep ? kRampSize16 : kRampSize8;
    const uint64_t rampBytes = 2ull * rampSize * (deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel));
    ScopedRenderMemory ramps(in_data, {rampBytes});
    if (ramps.err) {
        return ramps.err;
    }

    // Shadows: the obscuration layer at the current time, or the input when it cannot be had or has no
    // pixels; a failed checkout is reported once the render is done, and leaves nothing to check in. A
    // render with shadows holds the amounts' lock until its pixels are drawn.
    std::optional<LayerCheckout> obscuration;
    std::unique_lock<std::mutex> lutHeld(shadowLutLock, std::defer_lock);
    if (ctx.shadowsOn) {
        obscuration.emplace(in_data, kObscurationLayer, in_data->current_time, AfterFailedCheckout::kNothing);
        PF_EffectWorld* image = obscuration->Pixels();
        ctx.obscurationSampler.src = image != nullptr ? image : InputLayer(params);
        lutHeld.lock();
        WriteShadowLut(ctx.shadowSource, deep, shadowScale);
    }

    TakeColours(ctx, in_data, params, deep);
    FillRamps(ctx, ramps, deep);
    return DrawBeam(ctx, in_data, params, output, xfer, obscuration ? &*obscuration : nullptr);
}

} // namespace Beamhaze
