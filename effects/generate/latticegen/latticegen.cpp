#include "effects/generate/latticegen/latticegen.h"

#include <cmath>

#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"
#include "noise/noise.h"

namespace Latticegen {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The fractal value at one noise-space point, shaped by the phase when rows and columns take it
// separately (in double: the profile rounds it where it stores it).
double ProfileValue(const Context& ctx, float px, float py)
{
    double v = AbsFractalNoise(px, py, ctx.fluctuateZ, 1.0f, ctx.complexity, kNoiseLacunarity, 0.5f);
    if (ctx.phaseAffects == kRowsAndColumnsSeparately) {
        const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
        v = ansi.pow(ansi.sin(ctx.phaseRadians + v * kTwoPi), ctx.thinningPower);
    }
    return v;
}

// Stretches a profile to 0..1 between its extremes (the largest value above 0 and the smallest below
// 1), thinned by a power when the phase shapes nothing. A flat profile has no extent to stretch: it
// becomes 0. The extremes are the values as computed, the profile holds them rounded to float: a
// maximum stored rounded up stretches to just past 1, where the contrast curve has no value, so it
// counts as 1.
void Normalise(const Context& ctx, float* profile, int32_t count, double maximum, double minimum)
{
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    const double range = maximum - minimum;
    for (int32_t i = 0; i < count; ++i) {
        if (range == 0.0) {
            profile[i] = 0.0f;
            continue;
        }
        double v = (profile[i] - minimum) * (1.0 / range);
        if (v > 1.0) {
            v = 1.0;
        }
        if (ctx.phaseAffects == kAffectsNothing) {
            v = ansi.pow(v, ctx.thinningPower * 0.01 + 1.0);
        }
        profile[i] = static_cast<float>(v);
    }
}

// One profile along an axis: `along(i)` is the noise-space point of column or row i.
template <class Point>
void BuildProfile(const Context& ctx, float* profile, int32_t count, Point along)
{
    double maximum = 0.0;
    double minimum = 1.0;
    for (int32_t i = 0; i < count; ++i) {
        float px = 0, py = 0;
        along(i, px, py);
        const double v = ProfileValue(ctx, px, py);
        profile[i] = static_cast<float>(v);
        if (v > maximum) {
            maximum = v;
        }
        if (v < minimum) {
            minimum = v;
        }
    }
    Normalise(ctx, profile, count, maximum, minimum);
}

double Combine(int32_t style, float c, float r)
{
    switch (style) {
    case kHorizontal: return r;
    case kVertical: return c;
    case kRubberStamp: return c < r ? c : r;
    case kPipes: return c < r ? r : c;
    case kBeads: return std::fabs(static_cast<double>(c) - r);
    case kPlaid: return (static_cast<double>(c) + r) * 0.5;
    case kBright: {
        const double v = static_cast<double>(c) + r;
        return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    }
    case kDark: return static_cast<double>(c) * r;
    default: return 0.0;
    }
}

// The grid value of pixel (x, y), 0..1 (before the scale of a depth), in double: only the contrast
// curve's argument and the grey are floats.
double GridValue(const Context& ctx, int32_t x, int32_t y)
{
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    double v = Combine(ctx.style, ctx.columnProfile[x], ctx.rowProfile[y]);
    if (ctx.phaseAffects == kFullGrid) {
        v = ansi.pow(ansi.sin(v * kTwoPi + ctx.phaseRadians), ctx.thinningPower);
    }
    // The trim knee: below the trim 0, and within 0.05 of it a quadratic bend.
    const double d = ansi.fabs(v - ctx.trim);
    if (v < ctx.trim) {
        v = 0.0;
    }
    if (d < 0.05) {
        v = ctx.trim + d * 20.0 * (v - ctx.trim);
    }
    return PerlinGain(static_cast<float>(v), ctx.contrast);
}

template <typename Pixel>
void WriteGrey(const Context& ctx, double v, int32_t max, const Pixel* in, Pixel* out)
{
    using Channel = decltype(out->red);
    float g = static_cast<float>(v * max);
    if (ctx.invert) {
        g = static_cast<float>(max - static_cast<double>(g));
    }
    const Channel grey = static_cast<Channel>(ClampIndex(g, max));
    if (ctx.applyTo == kApplyToAlpha) {
        out->alpha = grey;
        return;
    }
    out->red = out->green = out->blue = grey;
    out->alpha = ctx.useLayerAlpha ? in->alpha : static_cast<Channel>(max);
}

struct Grid : PixelFunctions<Grid, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        WriteGrey(ctx, GridValue(ctx, x, y), kFullScale<Pixel>, &in, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Style", .id = 1, .numChoices = 8, .dephault = kPipes,
                    .items = "Horizontal|Vertical|Rubber Stamp|Pipes|Beads|Plaid|Bright|Dark"});
    AddFixedSlider(list, {.name = "Zoom", .id = 2, .validMin = 1, .validMax = 5000, .sliderMin = 1, .sliderMax = 50,
                          .dephault = 25, .precision = 2});
    AddFixedSlider(list, {.name = "Complexity", .id = 3, .validMin = 1, .validMax = 16, .sliderMin = 1,
                          .sliderMax = 8, .dephault = 1, .precision = 3});
    AddPoint(list, {.name = "Offset", .id = 4, .xPercent = 50, .yPercent = 50});
    AddPopup(list, {.name = "Phase Affects", .id = 11, .numChoices = 3, .dephault = kAffectsNothing,
                    .items = "Nothing|Rows and Columns Separately|Full Grid"});
    AddAngle(list, {.name = "Phase", .id = 5, .dephault = 0});
    AddFixedSlider(list, {.name = "Fluctuate", .id = 12, .validMin = -5000, .validMax = 5000, .sliderMin = 0,
                          .sliderMax = 50, .dephault = 0, .precision = 2});
    AddPercentSlider(list, {.name = "Contrast", .id = 6, .dephault = 35});
    AddPercentSlider(list, {.name = "Trim", .id = 7, .dephault = 0});
    AddPercentSlider(list, {.name = "Thinning", .id = 13, .dephault = 1});
    AddPopup(list, {.name = "Apply to:", .id = 8, .numChoices = 2, .dephault = kApplyToRgb, .items = "RGB|Alpha"});
    // Just under 0.01: 655 in 16.16.
    AddFixedSlider(list, {.name = "Horizontal Squeeze", .id = 14, .validMin = 655 / 65536.0, .validMax = 100,
                          .sliderMin = 1, .sliderMax = 10, .dephault = 1, .precision = 2});
    AddFixedSlider(list, {.name = "Vertical Squeeze", .id = 15, .validMin = 655 / 65536.0, .validMax = 100,
                          .sliderMin = 1, .sliderMax = 10, .dephault = 1, .precision = 2});
    AddCheckbox(list, {.name = "Invert", .id = 9, .text = " ", .dephault = false});
    AddCheckbox(list, {.name = "Use Layer Alpha", .id = 10, .text = " ", .dephault = true});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.inData = in_data;
    const float par = PixelAspect(in_data);
    const int32_t dsx = DownsampleFactor(in_data, kAxisX);
    const int32_t dsy = DownsampleFactor(in_data, kAxisY);
    const int32_t width = output->width > 0 ? output->width : 0;
    const int32_t height = output->height > 0 ? output->height : 0;

    // The two profiles live in host memory for the render.
    PF_UtilCallbacks* utils = in_data->utils;
    AxisTables<float> profiles(in_data, width, height);
    if (profiles.err) {
        return profiles.err;
    }
    ctx.columnProfile = profiles.columns;
    ctx.rowProfile = profiles.rows;

    ctx.offsetX = static_cast<float>(PointParamX(params, kOffset));
    ctx.offsetY = static_cast<float>(PointParamY(params, kOffset));
    // A value no item has reads as none of them, and draws 0.
    ctx.style = PopupChoice(params, kStyle, {.last = kDark, .otherwise = kNoItem});
    ctx.contrast = static_cast<float>(FixedParam(params, kContrast) * 0.01);
    const double complexity = FixedParam(params, kComplexity);
    ctx.complexity =
        static_cast<float>(complexity - utils->ansi.floor(complexity) == 0.0 ? complexity + 0.001 : complexity);
    ctx.useLayerAlpha = CheckboxParam(params, kUseLayerAlpha);

    // A Zoom of -5 (outside its valid range) would divide by zero: it acts as the default 25.
    double zoomTerm = FixedParam(params, kZoom) + 5.0;
    if (zoomTerm == 0.0) {
        zoomTerm = 30.0;
    }
    ctx.scaleX = static_cast<float>(1.0 / (zoomTerm / dsx) + 0.00001);
    ctx.scaleX = static_cast<float>(ctx.scaleX * FixedParam(params, kHorizontalSqueeze));
    ctx.scaleX = static_cast<float>(static_cast<double>(ctx.scaleX) * par);
    ctx.scaleY = static_cast<float>(1.0 / (zoomTerm / dsy) + 0.00001);
    ctx.scaleY = static_cast<float>(ctx.scaleY * FixedParam(params, kVerticalSqueeze));

    ctx.applyTo = PopupChoice(params, kApplyTo, {.last = kApplyToAlpha, .otherwise = kApplyToRgb});
    ctx.invert = CheckboxParam(params, kInvert);
    ctx.trim = static_cast<float>(FixedParam(params, kTrim) * 0.01);
    ctx.phaseRadians = static_cast<float>(AngleParam(params, kPhase) / 360.0 * kTwoPi);
    ctx.phaseAffects = PopupChoice(params, kPhaseAffects, {.last = kFullGrid, .otherwise = kAffectsNothing});
    ctx.fluctuateZ = static_cast<float>(FixedParam(params, kFluctuate) / 10.0);
    ctx.thinningPower = TruncToInt((FixedParam(params, kThinning) + 1.0) * 2.0);

    BuildProfile(ctx, profiles.columns, width, [&](int32_t i, float& px, float& py) {
        px = static_cast<float>((i - static_cast<double>(ctx.offsetX)) * ctx.scaleX);
        py = 1.0f;
    });
    BuildProfile(ctx, profiles.rows, height, [&](int32_t j, float& px, float& py) {
        px = 1.0f;
        py = static_cast<float>((j - static_cast<double>(ctx.offsetY)) * ctx.scaleY);
    });

    return IterateOutput(in_data, InputLayer(params), output, &ctx, Grid::Pixel8, Grid::Pixel16);
}

} // namespace Latticegen
