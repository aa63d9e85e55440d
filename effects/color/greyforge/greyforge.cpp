#include "effects/color/greyforge/greyforge.h"

#include "effects/color/channel_tables.h"
#include "framework/color.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Greyforge {

namespace {

// The three tables of one depth. Full scale `max`; the grey point c (never 0, never max) goes to
// `lowScale`, the lower piece spanning 0..lowScale and the upper one starting at `highBase`.
template <typename Entry>
void BuildTables(const Context& ctx, float c, int32_t max, double lowScale, double highBase, double unit,
                 Entry* greyPointTable, float* unitTable, Entry* contrastTable)
{
    const double lowSlope = lowScale / c;
    const double highSlope = lowScale / (max - static_cast<double>(c));
    FillChannelTable(greyPointTable, max, [&](int32_t i) {
        return i <= c ? i * lowSlope : (i - static_cast<double>(c)) * highSlope + highBase;
    });
    for (int32_t i = 0; i <= max; ++i) {
        unitTable[i] = static_cast<float>(i * unit);
    }
    FillChannelTable(contrastTable, max, [&](int32_t i) {
        const double step = SmoothStep(0.0f, static_cast<float>(max), static_cast<float>(i));
        return (step * max - i) * ctx.spread + i;
    });
}

// The weights of red, green and blue for a grey at full scale, and the largest value a blended channel
// keeps.
struct GreyScale {
    double red, green, blue;
    int32_t blendMax;
};
inline constexpr GreyScale kGreyScale8{76.5, 150.45, 28.05, 255};
inline constexpr GreyScale kGreyScale16{9830.4, 19333.12, 3604.48, 65535};

// The whole turns to take off a hue turned by hueShift: floor(h), from the host's floor of the lowest
// turned hue (an unturned hue lies in 0..1, so h starts there and stays within a turn or so of it).
inline double HueFloor(const Context& ctx, float h)
{
    double whole = ctx.hueFloor;
    while (h >= whole + 1.0) {
        whole += 1.0;
    }
    return whole;
}

// The saturation scaled and clamped, then HslToRgb's first step.
inline HslSpan ScaledSpan(const Context& ctx, const HslExtremes& e)
{
    float s = static_cast<float>(static_cast<double>(e.saturation) * ctx.satFactor);
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    return HslSpanOf(s, e.lightness);
}

// The grey of the turned colour: hue turned and folded into 0..1, back to RGB over the span, weighed.
inline double TurnedGrey(const Context& ctx, float hue, const HslSpan& span, double redWeight, double greenWeight,
                         double blueWeight)
{
    float h = static_cast<float>(hue + ctx.hueShift);
    h = static_cast<float>(h - HueFloor(ctx, h));
    if (span.black) {
        return 0.0;
    }
    // h lies in 0..1 (h is never below the floor of the lowest turned hue, and the floor's whole turns are
    // exact), so h6 needs at most one step of HslToRgb's fold.
    float h6 = static_cast<float>(h * 6.0);
    if (h6 >= 6.0f) {
        h6 = static_cast<float>(h6 - 6.0);
    }
    const RgbTriple rgb = HslSpanSextantsToRgb(span, h6);
    return static_cast<float>(rgb.red * redWeight + rgb.green * greenWeight + rgb.blue * blueWeight);
}

// The grey of one pixel's remapped channels after the hue turn and the saturation scale (RgbToHsl, the
// turn, the scale and HslToRgb, in their steps), at 8 bits from the unit-table indices of the three
// channels, the extremes' steps from the table. The unit table rises with its index, so the largest index
// holds the largest fraction, and the fractions (0..1) need no clamp.
inline double Grey8(const Context& ctx, int32_t ir, int32_t ig, int32_t ib)
{
    const int32_t iMinGB = ig < ib ? ig : ib;
    const int32_t iMaxGB = ig < ib ? ib : ig;
    const int32_t iMin = ir < iMinGB ? ir : iMinGB;
    const int32_t iMax = ir < iMaxGB ? iMaxGB : ir;
    const ExtremesEntry& x = ctx.extremes[iMax * (iMax + 1) / 2 + iMin];
    const float* unit = ctx.unitTable;
    // Channels compare as their indices do: the unit table never repeats a value.
    const float hue = x.inverseSpan == 0.0f ? 0.0f
                                            : HueOfKeyedChannels(unit[ir], unit[ig], unit[ib], unit[iMax],
                                                                 x.inverseSpan, ir, ig, ib, iMax, iMin);
    const HslSpan span{x.m1, x.m2, static_cast<double>(x.m2) * x.t, x.m2 <= 0.0f};
    return TurnedGrey(ctx, hue, span, kGreyScale8.red, kGreyScale8.green, kGreyScale8.blue);
}

// The same at 16 bits from the unit-table indices of the three channels. The deep unit table holds
// i / 32768 exactly, so the sum and the difference of two entries are floats as well, and their quotient
// taken in double and stored as a float is their float quotient.
inline double Grey16(const Context& ctx, int32_t ir, int32_t ig, int32_t ib)
{
    const int32_t iMinGB = ig < ib ? ig : ib;
    const int32_t iMaxGB = ig < ib ? ib : ig;
    const int32_t iMin = ir < iMinGB ? ir : iMinGB;
    const int32_t iMax = ir < iMaxGB ? iMaxGB : ir;
    const float* unit = ctx.unitTable16;
    const float max = unit[iMax];
    const float min = unit[iMin];
    const float sum = max + min;
    HslExtremes e;
    e.lightness = sum * 0.5f;
    float hue = 0.0f;
    if (iMax == iMin) {
        e.saturation = 0.0f;
    } else {
        const float d = max - min;
        e.saturation = e.lightness <= 0.5f ? d / sum : d / (2.0f - sum);
        hue = HueOfKeyedChannels(unit[ir], unit[ig], unit[ib], max, 1.0f / d, ir, ig, ib, iMax, iMin);
    }
    return TurnedGrey(ctx, hue, ScaledSpan(ctx, e), kGreyScale16.red, kGreyScale16.green, kGreyScale16.blue);
}

void BuildExtremes(Context& ctx)
{
    for (int32_t iMax = 0; iMax < 256; ++iMax) {
        for (int32_t iMin = 0; iMin <= iMax; ++iMin) {
            const HslExtremes e = HslOfExtremes(ctx.unitTable[iMax], ctx.unitTable[iMin]);
            const HslSpan span = ScaledSpan(ctx, e);
            ExtremesEntry& x = ctx.extremes[iMax * (iMax + 1) / 2 + iMin];
            x.inverseSpan = e.saturation == 0.0f ? 0.0f : e.inverseSpan;
            x.m2 = span.m2;
            x.m1 = span.black ? 0.0f : span.m1;
            x.t = span.black ? 0.0f : static_cast<float>((static_cast<double>(span.m2) - span.m1) / span.m2);
        }
    }
}

// Each colour channel through the grey point, the grey of the three after the hue turn and the
// saturation scale, through the contrast curve, then blended back toward the input.
struct GreyRule : PixelFunctions<GreyRule, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t, int32_t, const Pixel& in, Pixel* out)
    {
        using Channel = decltype(in.red);
        constexpr GreyScale scale = kDeepPixel<Pixel> ? kGreyScale16 : kGreyScale8;
        constexpr int32_t max = kFullScale<Pixel>;
        const auto* greyPoint = TableOfDepth<Pixel>(ctx.greyPointTable, ctx.greyPointTable16);
        const auto* contrast = TableOfDepth<Pixel>(ctx.contrastTable, ctx.contrastTable16);
        double grey;
        if constexpr (kDeepPixel<Pixel>) {
            grey = Grey16(ctx, greyPoint[TableIndex(in.red)], greyPoint[TableIndex(in.green)],
                          greyPoint[TableIndex(in.blue)]);
        } else {
            grey = Grey8(ctx, greyPoint[in.red], greyPoint[in.green], greyPoint[in.blue]);
        }
        const int32_t e = contrast[ClampIndex(grey, max)];
        out->red = out->green = out->blue = static_cast<Channel>(e);
        if (ctx.blend != 0.0f) {
            out->red = static_cast<Channel>(ClampIndex(BlendTowardInput(e, in.red, ctx.blend), scale.blendMax));
            out->green = static_cast<Channel>(ClampIndex(BlendTowardInput(e, in.green, ctx.blend), scale.blendMax));
            out->blue = static_cast<Channel>(ClampIndex(BlendTowardInput(e, in.blue, ctx.blend), scale.blendMax));
        }
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddAngle(list, {.name = "Tone Shift", .id = 1, .dephault = 0});
    AddPercentSlider(list, {.name = "Tone Shift Intensity", .id = 2, .dephault = 85});
    // Intended: "Contrast Spread" and "Gray Shift" share id 3 (4 is unused).
    AddPercentSlider(list, {.name = "Contrast Spread", .id = 3, .dephault = 0});
    AddPercentSlider(list, {.name = "Gray Shift", .id = 3, .dephault = 50});
    AddPercentSlider(list, {.name = "Blend with Original", .id = 5, .dephault = 0});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
        ctx.hueShift = AngleParam(params, kToneShift) / 360.0;
        ctx.spread = FixedParam(params, kContrastSpread) * 0.01;
        ctx.satFactor = static_cast<float>(FixedParam(params, kToneShiftIntensity) * 0.02);
        ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);
        ctx.inData = in_data;
        // The lowest hue a pixel turns to is the turn itself (an unturned hue is never below 0).
        ctx.hueFloor = in_data->utils->ansi.floor(static_cast<float>(0.0f + ctx.hueShift));

        // The grey point, 80 % of full scale at "Gray Shift" 0 down to 20 % at 100.
        const float g = static_cast<float>(FixedParam(params, kGrayShift));
        float c = static_cast<float>((g - 0.0) * -0.6 + 80.0);
        if (IsDeep(output)) {
            c = static_cast<float>(c * 327.68);
            BuildTables(ctx, c, 32768, 16384.0, 16384.0, 0.0000305175781, ctx.greyPointTable16, ctx.unitTable16,
                        ctx.contrastTable16);
        } else {
            c = static_cast<float>(c * 2.55);
            BuildTables(ctx, c, 255, 127.0, 128.0, 0.00392156862745098, ctx.greyPointTable, ctx.unitTable,
                        ctx.contrastTable);
            BuildExtremes(ctx);
        }
        return IterateOutput(in_data, InputLayer(params), output, &ctx, GreyRule::Pixel8, GreyRule::Pixel16);
    });
}

} // namespace Greyforge
