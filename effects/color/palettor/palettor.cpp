#include "effects/color/palettor/palettor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/color/channel_tables.h"
#include "effects/color/palettor/palette_rules.h"
#include "framework/color.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Palettor {

namespace {

enum {
    kRender = 1,
    kSchemeId,
    kSchemeInput,
    kSchemeFrequency,
    kSlideScheme,
    kReverseScheme,
    kCycleInput,
    kAdjustHue,
    kAdjustSaturation,
    kAdjustLightness,
    kLightnessOverride,
    kFadeAutoLevels,
    kBlendWithOriginal,
};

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
            ctx.paletteLut[c][j] = static_cast<uint8_t>(ClampIndex(x + (y - x) * static_cast<double>(ctx.paletteBlend), 255));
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
        const float s = static_cast<float>(std::clamp(static_cast<double>(hsl.saturation) + ctx.saturationAdjust, 0.0, 1.0));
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

// The deep lookup: the 8-bit one read at k × 255/32768, between neighbouring entries.
void BuildDeepLookup(Context& ctx)
{
    for (int32_t k = 0; k <= 32768; ++k) {
        const float o = static_cast<float>(k * 0.0077819824219);
        const int32_t t = ClampIndex(std::floor(o), 255);
        const float f = static_cast<float>(static_cast<double>(o) - t);
        const int32_t t1 = std::min(t + 1, 255);
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t v = ctx.paletteLut[c][t];
            const int32_t w = ctx.paletteLut[c][t1];
            ctx.paletteLut16[c][k] =
                static_cast<uint16_t>(ClampIndex((v + (w - v) * static_cast<double>(f)) * 128.50196078431, 32768));
        }
    }
}

int16_t RectEdge(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

} // namespace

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

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.width = output->width;
    ctx.height = output->height;
    ctx.inData = in_data;
    // The recoloured layer above row e, the strip from row e down.
    const int32_t e = TruncToInt(ctx.height * 0.9);
    const PF_Rect mapRect{0, 0, RectEdge(e), RectEdge(ctx.width)};
    const PF_Rect stripRect{RectEdge(e), 0, RectEdge(ctx.height), RectEdge(ctx.width)};

    const HostFloor hostFloor = in_data->utils->ansi.floor;
    const HostFmod hostFmod = in_data->utils->ansi.fmod;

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
    ctx.renderMode = PopupChoice(params, kRender, {.last = kBoth, .otherwise = kNoItem});
    ctx.reverse = CheckboxParam(params, kReverseScheme);

    SampleWindow(ctx, hostFloor, hostFmod);
    CycleAndReverse(ctx);
    AdjustColours(ctx, hostFloor);
    if (ctx.fade != 0.0f) {
        FadeAutoLevels(ctx);
    }

    PF_UtilCallbacks* utils = in_data->utils;
    PF_Handle rampHandle = nullptr;
    if (ctx.renderMode > kFinal) {
        rampHandle = utils->host_new_handle(static_cast<uint64_t>(std::max(ctx.width, 0)) * sizeof(StripRamp));
        if (rampHandle == nullptr) {
            return PF_Err_OUT_OF_MEMORY;
        }
        ctx.ramp = static_cast<StripRamp*>(utils->host_lock_handle(rampHandle));
        if (ctx.ramp == nullptr) {
            utils->host_dispose_handle(rampHandle);
            return PF_Err_OUT_OF_MEMORY;
        }
        // Divided by the width, so the last column stops one step short of the lookup's end.
        const double fullScale = IsDeep(output) ? 32768.0 : 255.0;
        for (int32_t x = 0; x < ctx.width; ++x) {
            ctx.ramp[x] = TruncToInt(std::clamp(static_cast<double>(x) / ctx.width, 0.0, 1.0) * fullScale);
        }
    }
    if (IsDeep(output)) {
        BuildDeepLookup(ctx);
    }

    PF_Err err = PF_Err_NONE;
    switch (ctx.renderMode) {
    case kFinal:
        err = IterateOutput(in_data, params, output, &ctx, MapPixel8, MapPixel16);
        break;
    case kScheme:
        err = IterateOutput(in_data, params, output, &ctx, StripPixel8, StripPixel16);
        break;
    case kBoth:
        // A failed first pass leaves the map rows unwritten: report it rather than the strip's result.
        err = IterateOutput(in_data, params, output, &ctx, MapPixel8, MapPixel16, &mapRect);
        if (err == PF_Err_NONE) {
            err = IterateOutput(in_data, params, output, &ctx, StripPixel8, StripPixel16, &stripRect);
        }
        break;
    default:
        break;
    }

    if (rampHandle != nullptr) {
        utils->host_unlock_handle(rampHandle);
        utils->host_dispose_handle(rampHandle);
    }
    return err;
}

PF_Err MapPixel8(void* refcon, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    int32_t i = -1;
    switch (ctx->lookupInput) {
    case kLuminance: i = (30 * in->red + 59 * in->green + 11 * in->blue) / 100; break;
    case kRed: i = in->red; break;
    case kGreen: i = in->green; break;
    case kBlue: i = in->blue; break;
    default: break;
    }
    if (i >= 0) {
        out->red = ctx->paletteLut[0][i];
        out->green = ctx->paletteLut[1][i];
        out->blue = ctx->paletteLut[2][i];
    }
    if (ctx->blend != 0.0f) {
        const double b = ctx->blend;
        out->red = static_cast<uint8_t>(BlendTowardInput(out->red, in->red, b));
        out->green = static_cast<uint8_t>(BlendTowardInput(out->green, in->green, b));
        out->blue = static_cast<uint8_t>(BlendTowardInput(out->blue, in->blue, b));
    }
    return PF_Err_NONE;
}

PF_Err MapPixel16(void* refcon, int32_t, int32_t, PF_Pixel16* in, PF_Pixel16* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    const int32_t red = static_cast<int32_t>(Channel16(in->red));
    const int32_t green = static_cast<int32_t>(Channel16(in->green));
    const int32_t blue = static_cast<int32_t>(Channel16(in->blue));
    int32_t i = -1;
    switch (ctx->lookupInput) {
    case kLuminance: i = (30 * red + 59 * green + 11 * blue) / 100; break;
    case kRed: i = red; break;
    case kGreen: i = green; break;
    case kBlue: i = blue; break;
    default: break;
    }
    if (i >= 0) {
        out->red = ctx->paletteLut16[0][i];
        out->green = ctx->paletteLut16[1][i];
        out->blue = ctx->paletteLut16[2][i];
    }
    if (ctx->blend != 0.0f) {
        const double b = ctx->blend;
        out->red = static_cast<uint16_t>(BlendTowardInput(out->red, in->red, b));
        out->green = static_cast<uint16_t>(BlendTowardInput(out->green, in->green, b));
        out->blue = static_cast<uint16_t>(BlendTowardInput(out->blue, in->blue, b));
    }
    return PF_Err_NONE;
}

PF_Err StripPixel8(void* refcon, int32_t x, int32_t, PF_Pixel*, PF_Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    const int32_t i = ctx->ramp[x];
    *out = PF_Pixel{255, ctx->paletteLut[0][i], ctx->paletteLut[1][i], ctx->paletteLut[2][i]};
    return PF_Err_NONE;
}

PF_Err StripPixel16(void* refcon, int32_t x, int32_t, PF_Pixel16*, PF_Pixel16* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    const int32_t i = ctx->ramp[x];
    *out = PF_Pixel16{32768, ctx->paletteLut16[0][i], ctx->paletteLut16[1][i], ctx->paletteLut16[2][i]};
    return PF_Err_NONE;
}

} // namespace Palettor
