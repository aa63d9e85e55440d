#include "effects/color/palettor/palettor.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "effects/color/channel_tables.h"
#include "effects/color/palettor/palette_rules.h"
#include "framework/color.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Palettor {

namespace {

constexpr double kByteToUnit = 0.00392156862745098; // 1 / 255

using HostFloor = double (*)(double);
using HostFmod = double (*)(double, double);

// One turn of "Cycle Input" steps through 255 lookup entries; negative angles fold onto the turn.
uint8_t CycleOffset(double degrees, HostFmod hostFmod)
{
    double turn = hostFmod(degrees + 368640.0, 360.0);
    if (turn < 0.0) {
        turn += 360.0;
    }
    return static_cast<uint8_t>(ClampIndex(turn * 0.7083333333333334, 254));
}

// Palette entry t (0..254) of one channel moved toward entry t + 1 by f.
int32_t BetweenEntries(const uint8_t (&palette)[kPaletteEntries][3], int32_t t, int32_t c, float f)
{
    const int32_t v = palette[t][c];
    return TruncToInt(v + (palette[t + 1][c] - v) * static_cast<double>(f));
}

// The window of `frequency` palettes' worth of entries from `slide`, wrapping every 255 entries, with
// the next palette mixed in by the fraction of "Scheme ID".
void SampleWindow(Context& ctx, HostFloor hostFloor, HostFmod hostFmod)
{
    if (ctx.slide < 0.0f) {
        ctx.slide = static_cast<float>(ctx.slide + 1024.0);
    }
    const float a = static_cast<float>(ctx.slide * 255.0);
    const float b = static_cast<float>((static_cast<double>(ctx.slide) + ctx.frequency) * 255.0);
    const PaletteData& table = PaletteTable();
    const auto& here = table[ctx.paletteIndex];
    const auto& next = table[std::min(ctx.paletteIndex + 1, kPaletteCount - 1)];
    for (int32_t j = 0; j < 256; ++j) {
        float m = static_cast<float>(a + j * (static_cast<double>(b) - a) / 255.0);
        m = static_cast<float>(hostFmod(m, 255.0));
        if (m < 0.0f) {
            m = static_cast<float>(m + 255.0); // a window that runs below entry 0 wraps like one above
        }
        const int32_t t = ClampIndex(hostFloor(m), 254);
        const float f = static_cast<float>(static_cast<double>(m) - t);
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t x = BetweenEntries(here, t, c, f);
            const int32_t y = BetweenEntries(next, t, c, f);
            const double mixed = x + (y - x) * static_cast<double>(ctx.paletteBlend);
            ctx.paletteLut[c][j] = static_cast<uint8_t>(ClampIndex(mixed, 255));
        }
    }
}

void CycleAndReverse(Context& ctx)
{
    uint8_t cycled[3][256];
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t j = 0; j < 256; ++j) {
            cycled[c][j] = ctx.paletteLut[c][(j + ctx.cycle) & 255];
        }
    }
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t j = 0; j < 256; ++j) {
            ctx.paletteLut[c][j] = ctx.reverse ? cycled[c][255 - j] : cycled[c][j];
        }
    }
}

// Hue, saturation and lightness of every entry, always through the round trip (which is not lossless).
// The hue is folded in double precision.
void AdjustColours(Context& ctx, HostFloor hostFloor)
{
    for (int32_t j = 0; j < 256; ++j) {
        const HslTriple hsl = RgbToHsl(static_cast<float>(ctx.paletteLut[0][j] * kByteToUnit),
                                       static_cast<float>(ctx.paletteLut[1][j] * kByteToUnit),
                                       static_cast<float>(ctx.paletteLut[2][j] * kByteToUnit));
        const double turns = static_cast<double>(hsl.hue) + ctx.hueAdjust + 10000.0;
        const float h = static_cast<float>(turns - hostFloor(turns));
        const float s =
            static_cast<float>(std::clamp(static_cast<double>(hsl.saturation) + ctx.saturationAdjust, 0.0, 1.0));
        float l = static_cast<float>(std::clamp(static_cast<double>(hsl.lightness) + ctx.lightnessAdjust, 0.0, 1.0));
        if (ctx.lightnessOverride != 0.0f) {
            l = static_cast<float>(l + static_cast<double>(ctx.lightnessOverride) * (j * kByteToUnit - l));
        }
        const RgbTriple rgb = HslToRgb(h, s, l);
        ctx.paletteLut[0][j] = static_cast<uint8_t>(ClampIndex(rgb.red * 255.0, 255));
        ctx.paletteLut[1][j] = static_cast<uint8_t>(ClampIndex(rgb.green * 255.0, 255));
        ctx.paletteLut[2][j] = static_cast<uint8_t>(ClampIndex(rgb.blue * 255.0, 255));
    }
}

// Stretches all three channels together toward 0..255 by `fade` (real division).
void FadeAutoLevels(Context& ctx)
{
    int32_t hi = 0;
    int32_t lo = 255;
    for (const auto& row : ctx.paletteLut) {
        for (uint8_t v : row) {
            hi = std::max<int32_t>(hi, v);
            lo = std::min<int32_t>(lo, v);
        }
    }
    if (lo == 254) {
        lo = 255;
    }
    if (lo == hi) {
        return;
    }
    const double stretch = 255.0 / (hi - lo);
    for (auto& row : ctx.paletteLut) {
        for (uint8_t& v : row) {
            v = static_cast<uint8_t>(ClampIndex(v + ctx.fade * ((v - lo) * stretch - v), 255));
        }
    }
}

// The deep lookup: the 8-bit one read at k x 255/32768, between neighbouring entries.
void BuildDeepLookup(Context& ctx)
{
    for (int32_t c = 0; c < 3; ++c) {
        const uint8_t* row = ctx.paletteLut[c];
        FillChannelTable(ctx.paletteLut16[c], 32768, [row](int32_t k) {
            const float o = static_cast<float>(k * 0.0077819824219);
            const int32_t t = ClampIndex(std::floor(o), 255);
            const float f = static_cast<float>(static_cast<double>(o) - t);
            const int32_t v = row[t];
            const int32_t w = row[std::min(t + 1, 255)];
            return (v + (w - v) * static_cast<double>(f)) * 128.50196078431;
        });
    }
}

int16_t RectEdge(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The settings as the lookup's build steps read them.
void ReadSettings(Context& ctx, PF_ParamDef* params[])
{
    const HostFloor hostFloor = ctx.inData->utils->ansi.floor;
    const HostFmod hostFmod = ctx.inData->utils->ansi.fmod;
    // A scheme number off the table reads as the nearest palette.
    const double schemeId = std::clamp(FixedParam(params, kSchemeId), 0.0, static_cast<double>(kPaletteCount - 1));
    ctx.paletteIndex = TruncToInt(hostFloor(schemeId));
    ctx.paletteBlend = static_cast<float>(schemeId - ctx.paletteIndex);
    ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);
    ctx.slide = static_cast<float>(AngleParam(params, kSlideScheme) / 360.0);
    ctx.cycle = CycleOffset(AngleParam(params, kCycleInput), hostFmod);
    ctx.fade = static_cast<float>(FixedParam(params, kFadeAutoLevels) * 0.01);
    ctx.lightnessOverride = static_cast<float>(FixedParam(params, kLightnessOverride) * 0.01);
    ctx.hueAdjust = static_cast<float>(AngleParam(params, kAdjustHue) / 360.0);
    ctx.saturationAdjust = static_cast<float>(FixedParam(params, kAdjustSaturation) * 0.01);
    ctx.lightnessAdjust = static_cast<float>(FixedParam(params, kAdjustLightness) * 0.01);
    ctx.frequency = static_cast<float>(FixedParam(params, kSchemeFrequency));
    ctx.lookupInput = PopupChoice(params, kSchemeInput, {.last = kBlue, .otherwise = kNoItem});
    ctx.reverse = CheckboxParam(params, kReverseScheme);
}

// The 8-bit lookup: the palette window, cycled, reversed, adjusted and stretched.
void BuildLookup(Context& ctx)
{
    const HostFloor hostFloor = ctx.inData->utils->ansi.floor;
    SampleWindow(ctx, hostFloor, ctx.inData->utils->ansi.fmod);
    CycleAndReverse(ctx);
    AdjustColours(ctx, hostFloor);
    if (ctx.fade != 0.0f) {
        FadeAutoLevels(ctx);
    }
}

// One lookup index per output column, x / width of full scale: divided by the width, so the last column
// stops one step short of the lookup's end.
void FillRamp(Context& ctx, bool deep)
{
    const double fullScale = deep ? 32768.0 : 255.0;
    for (int32_t x = 0; x < ctx.width; ++x) {
        ctx.ramp[x] = TruncToInt(std::clamp(static_cast<double>(x) / ctx.width, 0.0, 1.0) * fullScale);
    }
}

// The recoloured layer: the lookup indexed by the luminance or one channel, blended back toward the
// input. A lookup input no item has leaves the pixel.
struct MapRule : PixelFunctions<MapRule, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t, int32_t, const Pixel& in, Pixel* out)
    {
        const auto& lut = *TableOfDepth<Pixel>(&ctx.paletteLut, &ctx.paletteLut16);
        const int32_t red = static_cast<int32_t>(TableIndex(in.red));
        const int32_t green = static_cast<int32_t>(TableIndex(in.green));
        const int32_t blue = static_cast<int32_t>(TableIndex(in.blue));
        int32_t i = -1;
        switch (ctx.lookupInput) {
        case kLuminance: i = (30 * red + 59 * green + 11 * blue) / 100; break;
        case kRed: i = red; break;
        case kGreen: i = green; break;
        case kBlue: i = blue; break;
        default: break;
        }
        if (i >= 0) {
            out->red = lut[0][i];
            out->green = lut[1][i];
            out->blue = lut[2][i];
        }
        BlendSelectedChannelsTowardInput(in, ctx.blend, kRgbChannels, out);
    }
};

// The lookup drawn as an opaque gradient strip; the input is not read.
struct StripRule : PixelFunctions<StripRule, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t, const Pixel&, Pixel* out)
    {
        using Channel = decltype(out->red);
        const auto& lut = *TableOfDepth<Pixel>(&ctx.paletteLut, &ctx.paletteLut16);
        const int32_t i = ctx.ramp[x];
        *out = Pixel{static_cast<Channel>(kFullScale<Pixel>), lut[0][i], lut[1][i], lut[2][i]};
    }
};

// The passes of the render mode: the recoloured layer, the strip, or the layer above row e and the
// strip from it down; a mode no item has draws nothing.
PF_Err IterateByMode(Context& ctx, PF_ParamDef* params[], PF_EffectWorld* output)
{
    PF_InData* in_data = ctx.inData;
    switch (ctx.renderMode) {
    case kFinal: return IterateOutput(in_data, InputLayer(params), output, &ctx, MapRule::Pixel8, MapRule::Pixel16);
    case kScheme:
        return IterateOutput(in_data, InputLayer(params), output, &ctx, StripRule::Pixel8, StripRule::Pixel16);
    case kBoth: {
        const int32_t e = TruncToInt(ctx.height * 0.9);
        const PF_Rect mapRect{0, 0, RectEdge(e), RectEdge(ctx.width)};
        const PF_Rect stripRect{RectEdge(e), 0, RectEdge(ctx.height), RectEdge(ctx.width)};
        // A failed first pass leaves the map rows unwritten: report it rather than the strip's result.
        const PF_Err err =
            IterateOutput(in_data, InputLayer(params), output, &ctx, MapRule::Pixel8, MapRule::Pixel16, &mapRect);
        if (err != PF_Err_NONE) {
            return err;
        }
        return IterateOutput(in_data, InputLayer(params), output, &ctx, StripRule::Pixel8, StripRule::Pixel16,
                             &stripRect);
    }
    default: return PF_Err_NONE;
    }
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Render", .id = 1, .numChoices = 3, .dephault = kFinal, .items = "Final|Scheme|Both"});
    AddFixedSlider(list, {.name = "Scheme ID", .id = 2, .validMax = 700, .sliderMax = 700, .dephault = 3,
                          .precision = 3});
    AddPopup(list, {.name = "Scheme Input", .id = 3, .numChoices = 4, .dephault = kLuminance,
                    .items = "Luminance|Red|Green|Blue"});
    AddFixedSlider(list, {.name = "Scheme Frequency", .id = 4, .validMax = 10, .sliderMax = 2,
                          .dephault = 6553 / 65536.0, .precision = 5});
    AddAngle(list, {.name = "Slide Scheme", .id = 5, .dephault = 0, .flags = PF_ParamFlag_START_COLLAPSED});
    AddCheckbox(list, {.name = "Reverse Scheme", .id = 6, .text = "On", .dephault = false});
    AddAngle(list, {.name = "Cycle Input", .id = 7, .dephault = 0, .flags = PF_ParamFlag_START_COLLAPSED});
    AddAngle(list, {.name = "Adjust Hue", .id = 8, .dephault = 0, .flags = PF_ParamFlag_START_COLLAPSED});
    AddFixedSlider(list, {.name = "Adjust Saturation", .id = 9, .validMin = -100, .validMax = 100,
                          .sliderMin = -100, .sliderMax = 100, .dephault = 0, .precision = 3});
    AddFixedSlider(list, {.name = "Adjust Lightness", .id = 10, .validMin = -100, .validMax = 100,
                          .sliderMin = -100, .sliderMax = 100, .dephault = 0, .precision = 3});
    AddPercentSlider(list, {.name = "Lightness Override", .id = 12, .dephault = 0});
    AddPercentSlider(list, {.name = "Fade Auto-Levels", .id = 11, .dephault = 50});
    AddPercentSlider(list, {.name = "Blend with Original", .id = 13, .dephault = 0});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    // The Context, and the strip's ramp of one index a column when a strip is drawn.
    const int16_t renderMode = PopupChoice(params, kRender, {.last = kBoth, .otherwise = kNoItem});
    const bool drawsStrip = renderMode == kScheme || renderMode == kBoth;
    const uint64_t sizes[2] = {sizeof(Context), static_cast<uint64_t>(std::max(output->width, 0)) * sizeof(StripRamp)};
    ScopedRenderMemory memory(in_data, std::span<const uint64_t>(sizes, drawsStrip ? 2 : 1));
    if (memory.err) {
        return memory.err;
    }
    Context& ctx = memory.ContextIn<Context>();
    ctx.width = output->width;
    ctx.height = output->height;
    ctx.inData = in_data;
    ctx.renderMode = renderMode;
    ReadSettings(ctx, params);

    BuildLookup(ctx);
    if (drawsStrip) {
        ctx.ramp = memory.Block<StripRamp>(1);
        FillRamp(ctx, IsDeep(output));
    }
    if (IsDeep(output)) {
        BuildDeepLookup(ctx);
    }
    return IterateByMode(ctx, params, output);
}

} // namespace Palettor
