/*
 * Draws a wheel of light blades. Each pixel's brightness comes from its angle around the centre
 * and, with falloff on, from its distance, and it picks an entry in a ramp from black to the
 * chosen colour. Render reads the parameters into a Context and fills the ramp in render memory at
 * the output's depth. With mode None it runs Blade over the output directly, blending toward the
 * input by the opacity; otherwise it hands Blade to the compositor, which applies the mode and the
 * opacity. Blade only reads the Context and the ramp.
 */
#include "effects/generate/bladeray/bladeray.h"

#include "effects/composite/transfer_modes.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Bladeray {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Just above 1/255, so entry 255 with colour 255 comes to slightly over 255 and truncates to 255
// rather than 254.
constexpr float kStep8 = 0.003921568859f; // the float nearest 1/255

struct Blade : PixelFunctions<Blade, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        constexpr int32_t Max = kFullScale<Pixel>;
        using Channel = decltype(out->red);
        const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
        // The offsets from the centre are rounded to float, the aspect-scaled offset and the distance
        // are not.
        const double dx = static_cast<float>(ctx.centerX - x) * static_cast<double>(ctx.pixelAspect);
        const float dy = static_cast<float>(ctx.centerY - y);

        // The brightness, 0 beyond the falloff (and everywhere when the falloff has no length).
        float brightness = 0.0f;
        bool inside = true;
        double v = 0.0;
        if (ctx.falloffOn) {
            const float length = ctx.falloffLength;
            const double d = ansi.sqrt(dx * dx + static_cast<double>(dy) * dy);
            inside = length > 0.0f && !(d > length);
            if (inside) {
                // v runs from 1 at the centre down to 0 at the falloff edge: length 100 and d 25
                // give v = 0.75, and v^1.5, about 0.65, later scales the brightness.
                v = (d - length) * (1.0 / (0.0 - length));
            }
        }
        if (inside) {
            // The raised sine spans 0..1 and has Blades periods per turn, so Blades 3 gives three
            // bright blades; Gap Size as the exponent narrows the peaks, e.g. a raised value of
            // 0.5 becomes 0.25 at gap 2.
            const float a = static_cast<float>(ansi.fmod(kPi - ansi.atan2(dy, dx) + ctx.angle, kTwoPi));
            brightness = static_cast<float>(ansi.pow(ansi.sin(a * ctx.blades) * 0.5 + 0.5, ctx.gap));
            if (ctx.falloffOn) {
                brightness = static_cast<float>(brightness * ansi.pow(v, 1.5));
            }
        }
        // Brightness 0..1 times the full scale picks the ramp entry, clamped so it stays inside
        // the ramp.
        const Pixel& c = static_cast<const Pixel*>(ctx.ramp)[ClampIndex(static_cast<double>(brightness) * Max, Max)];
        out->red = c.red;
        out->green = c.green;
        out->blue = c.blue;
        // Opacity is applied here only for mode None; the composited modes pass it to
        // CompositeModeFor instead.
        if (ctx.modeIsNone && ctx.opacity < 1.0f) {
            const auto blend = [&](Channel i, Channel o) {
                const double mixed = i + static_cast<double>(ctx.opacity) * (o - static_cast<double>(i));
                return static_cast<Channel>(ClampIndex(mixed, Max));
            };
            out->red = blend(in.red, out->red);
            out->green = blend(in.green, out->green);
            out->blue = blend(in.blue, out->blue);
        }
        // Every output pixel is opaque, whatever the input's alpha.
        out->alpha = static_cast<Channel>(Max);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPoint(list, {.name = "Center", .id = 1, .xPercent = 50, .yPercent = 50});
    // Lower bounds just under 0.01 and 0.1: 655 and 6553 in 16.16.
    AddFixedSlider(list, {.name = "Gap Size", .id = 2, .validMin = 655 / 65536.0, .validMax = 200,
                          .sliderMin = 655 / 65536.0, .sliderMax = 50, .dephault = 1, .precision = 2});
    AddFixedSlider(list, {.name = "Blades", .id = 3, .validMin = 6553 / 65536.0, .validMax = 500, .sliderMin = 1,
                          .sliderMax = 10, .dephault = 3, .precision = 2});
    AddAngle(list, {.name = "Angle", .id = 4, .dephault = 0});
    AddCheckbox(list, {.name = "Falloff", .id = 5, .text = "Enabled", .dephault = false});
    AddPercentSlider(list, {.name = "Falloff Distance", .id = 6, .dephault = 50});
    AddColor(list, {.name = "Color", .id = 7, .red = 255, .green = 255, .blue = 255});
    AddTransferModePopup(list, "Transfer Mode", 8, kTransferNone);
    AddPercentSlider(list, {.name = "Opacity", .id = 9, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.inData = in_data;
    ctx.centerX = PointParamX(params, kCenter);
    ctx.centerY = PointParamY(params, kCenter);
    ctx.gap = FixedParam(params, kGapSize);
    ctx.blades = FixedParam(params, kBlades);
    ctx.falloffOn = CheckboxParam(params, kFalloff);
    const double falloffFraction = FixedParam(params, kFalloffDistance) * 0.01;
    const PF_Pixel color = ColorParam(params, kColor);
    ctx.opacity = static_cast<float>(FixedParam(params, kOpacity) * 0.01);
    ctx.pixelAspect = PixelAspect(in_data);
    ctx.angle = AngleParam(params, kAngle) * kDegreesToRadians;
    // The falloff length is a share of the frame's diagonal: 1920 by 1080 gives about 2203 pixels,
    // so 50% is about 1101.
    ctx.falloffLength = static_cast<float>(in_data->utils->ansi.hypot(output->width, output->height) * falloffFraction);

    // The ramp from black to the colour, for the output's depth, in memory taken for the render.
    const bool deep = IsDeep(output);
    const uint64_t bytes = deep ? kRampSize16 * sizeof(PF_Pixel16) : kRampSize8 * sizeof(PF_Pixel);
    // ctx.ramp points into this block, so both the iteration and the composite run before this
    // function returns.
    ScopedRenderMemory ramp(in_data, {bytes});
    if (ramp.err) {
        return ramp.err;
    }
    if (deep) {
        PF_Pixel16* r = ramp.Block<PF_Pixel16>(0);
        const auto entry = [](int32_t i, uint8_t c) {
            // At i = 32768 colour 255 gives 255 x 128 = 32640, and entries in between scale
            // linearly.
            return static_cast<uint16_t>(TruncToInt(i / 32768.0 * (c * 128.0)));
        };
        for (int32_t i = 0; i < kRampSize16; ++i) {
            // The ramp's alpha is 0; Blade ignores it and writes alpha itself.
            r[i] = PF_Pixel16{0, entry(i, color.red), entry(i, color.green), entry(i, color.blue)};
        }
        ctx.ramp = r;
    } else {
        PF_Pixel* r = ramp.Block<PF_Pixel>(0);
        const auto entry = [](int32_t i, uint8_t c) {
            // e.g. i = 128 with colour 200 gives 128 x 200 / 255, about 100.4, truncated to 100.
            return static_cast<uint8_t>(TruncToInt(i * static_cast<double>(kStep8) * c));
        };
        for (int32_t i = 0; i < kRampSize8; ++i) {
            r[i] = PF_Pixel{0, entry(i, color.red), entry(i, color.green), entry(i, color.blue)};
        }
        ctx.ramp = r;
    }

    // An unknown mode acts as None.
    const PF_XferMode xfer =
        TransferModeCode(PopupChoice(params, kTransferMode, {.last = kTransferModeCount, .otherwise = kTransferNone}));
    ctx.modeIsNone = xfer == kNoTransfer;
    if (ctx.modeIsNone) {
        return IterateOutput(in_data, InputLayer(params), output, &ctx, Blade::Pixel8, Blade::Pixel16);
    }
    CompositeDrawing drawing{};
    drawing.context = &ctx;
    drawing.pix8 = Blade::Pixel8;
    drawing.pix16 = Blade::Pixel16;
    // In this branch Blade writes the full colour, and the mode built from xfer and the opacity
    // does the blending.
    drawing.mode = CompositeModeFor(xfer, ctx.opacity);
    drawing.sourceRect = in_data->extent_hint;
    return CompositeDrawingOverInput(in_data, params, output, drawing);
}

} // namespace Bladeray
