#include "effects/generate/eddyramp/eddyramp.h"

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Eddyramp {

namespace {

// 1 / (n - 1): the step from one pixel to the next across the frame. A frame one pixel across has no
// span; it takes the step of a two-pixel frame instead of dividing by zero.
float InverseSpan(int32_t n) { return static_cast<float>(1.0 / (n > 1 ? n - 1 : 1)); }

// The grey of pixel (x, y), 0..1 (NaN for settings that leave it undefined; the caller clamps).
double Grey(const Context& ctx, int32_t x, int32_t y)
{
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    float u = static_cast<float>((x - static_cast<double>(ctx.centerX)) * ctx.inverseWidth * ctx.aspect);
    const float v = static_cast<float>((y - static_cast<double>(ctx.centerY)) * ctx.inverseHeight);
    if (ctx.forward) {
        u = -u;
    }
    const double theta = ansi.atan2(u, v);
    const double r = ansi.pow(static_cast<double>(u) * u + static_cast<double>(v) * v, ctx.bulgePower);
    return static_cast<float>((ansi.sin(r * ctx.density + theta + ctx.angle) + 1.0) * 0.5);
}

// The grey over the full scale of the pixel type into red, green and blue; alpha stays the input's.
struct Spiral : PixelFunctions<Spiral, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        using Channel = decltype(Pixel::red);
        const Channel grey = static_cast<Channel>(ClampIndex(Grey(ctx, x, y) * kFullScale<Pixel>, kFullScale<Pixel>));
        out->red = out->green = out->blue = grey;
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPoint(list, {.name = "Center", .id = 1, .xPercent = 50, .yPercent = 50, .restrictBounds = false});
    AddFixedSlider(list, {.name = "Density", .id = 2, .validMin = 0, .validMax = 10000, .sliderMin = 0,
                          .sliderMax = 350, .dephault = 15, .precision = 1});
    AddFixedSlider(list, {.name = "Bulge", .id = 3, .validMin = 655 / 65536.0, .validMax = 50, .sliderMin = 1,
                          .sliderMax = 10, .dephault = 1, .precision = 1});
    AddAngle(list, {.name = "Angle", .id = 4, .dephault = 0});
    AddCheckbox(list, {.name = "Reverse", .id = 5, .text = "On", .dephault = false});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.inData = in_data;
    ctx.width = output->width;
    ctx.height = output->height;

    // Down-sampling shrinks the frame by its own factor per axis; the spiral keeps its full-size shape.
    const double frameAspect = static_cast<double>(ctx.width) / (ctx.height != 0 ? ctx.height : 1);
    ctx.aspect = static_cast<float>(frameAspect * PixelAspect(in_data));
    ctx.aspect = static_cast<float>(
        ctx.aspect * (static_cast<double>(DownsampleFactor(in_data, kAxisX)) / DownsampleFactor(in_data, kAxisY)));

    ctx.centerX = static_cast<float>(PointParamX(params, kCenter));
    ctx.centerY = static_cast<float>(PointParamY(params, kCenter));
    ctx.density = static_cast<float>(FixedParam(params, kDensity));
    ctx.bulgePower = static_cast<float>(FixedParam(params, kBulge) / 5.0);
    ctx.forward = !CheckboxParam(params, kReverse);
    ctx.angle = static_cast<float>(-in_data->utils->ansi.fmod(AngleParam(params, kAngle), 360.0) * kDegreesToRadians);
    ctx.inverseWidth = InverseSpan(ctx.width);
    ctx.inverseHeight = InverseSpan(ctx.height);
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Spiral::Pixel8, Spiral::Pixel16);
}

} // namespace Eddyramp
