#include "effects/stylize/raythrust/raythrust.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/channels.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/sampling.h"

namespace Raythrust {

namespace {

// A walked 16.16 position as the host takes it; the walk runs in 64 bits so that no step overflows.
PF_Fixed WalkedFixed(int64_t v)
{
    return static_cast<PF_Fixed>(
        std::clamp<int64_t>(v, std::numeric_limits<PF_Fixed>::min(), std::numeric_limits<PF_Fixed>::max()));
}

struct Extrude : PixelFunctions<Extrude, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        // Near 1/255 at 8 bits, exactly 1/32768 at 16.
        constexpr float kAlphaScale = kDeepPixel<Pixel> ? 3.0517578125e-05f : 0.003921569f;

        const float dx = static_cast<float>(x - static_cast<double>(ctx.center.x));
        const float dy = static_cast<float>(y - static_cast<double>(ctx.center.y));
        const float d = FloatHypot(dx, dy, ctx.inData->utils->ansi.hypot);
        // The unaffected disc keeps the input, and so does the Center itself, which has no direction.
        if (d < ctx.unaffectedRadius || d == 0.0f) {
            return;
        }
        float len = d < ctx.rayLength ? d : ctx.rayLength;
        if (ctx.falloff != kConstantLength) {
            float f = std::min(static_cast<float>(static_cast<double>(d) * ctx.invDiagonal), 1.0f);
            if (ctx.falloff == kExponential) {
                f = static_cast<float>(static_cast<double>(f) * f);
            }
            len = static_cast<float>(static_cast<double>(len) * f);
        }
        const int32_t n = std::max(TruncToInt(std::fabs(static_cast<double>(len) * ctx.sampleDensity)), 3);

        const double k = 1.0 / d;
        const float ux = static_cast<float>(dx * k);
        const float uy = static_cast<float>(dy * k);
        const float sx = static_cast<float>(x - static_cast<double>(ux) * len);
        const float sy = static_cast<float>(y - static_cast<double>(uy) * len);
        const float step = static_cast<float>(static_cast<double>(len) / n);
        const float tx = static_cast<float>(static_cast<double>(step) * ux);
        const float ty = static_cast<float>(static_cast<double>(step) * uy);

        // A fixed 16.16 step per sample, so the step's rounding adds up along the walk.
        int64_t px = FixedAddHalfTruncated(sx), py = FixedAddHalfTruncated(sy);
        const int64_t stepX = FixedAddHalfTruncated(tx), stepY = FixedAddHalfTruncated(ty);
        // The running maxima and their sums, channel by channel (alpha, red, green, blue).
        int32_t maxA = 0, maxR = 0, maxG = 0, maxB = 0;
        int64_t sumA = 0, sumR = 0, sumG = 0, sumB = 0;
        for (int32_t i = 0; i < n; ++i) {
            px += stepX;
            py += stepY;
            Pixel s{};
            PointSample(ctx.inData, &ctx.sampler, WalkedFixed(px), WalkedFixed(py), &s);
            int32_t r = s.red, g = s.green, b = s.blue;
            if (s.alpha != kFullScale<Pixel>) {
                // A channel times at most about 2: truncated in range.
                const double a = static_cast<float>(s.alpha * static_cast<double>(kAlphaScale));
                r = static_cast<int32_t>(r * a);
                g = static_cast<int32_t>(g * a);
                b = static_cast<int32_t>(b * a);
            }
            maxA = std::max<int32_t>(maxA, s.alpha);
            maxR = std::max(maxR, r);
            maxG = std::max(maxG, g);
            maxB = std::max(maxB, b);
            sumA += maxA;
            sumR += maxR;
            sumG += maxG;
            sumB += maxB;
        }
        Channels result = {static_cast<int32_t>(sumA / n), static_cast<int32_t>(sumR / n),
                           static_cast<int32_t>(sumG / n), static_cast<int32_t>(sumB / n)};

        // Within one ray length of the unaffected disc the effect fades in.
        const double band = static_cast<double>(d) - ctx.unaffectedRadius;
        if (band < len) {
            const float o = static_cast<float>(band * (1.0 / len));
            const Channels original = ChannelsOf(in);
            for (int j = 1; j < 4; ++j) {
                result[j] = TruncToInt(original[j] + (result[j] - original[j]) * static_cast<double>(o));
            }
            if (result[0] != original[0]) {
                result[0] = TruncToInt(original[0] + (result[0] - original[0]) * static_cast<double>(o));
            }
        }
        StoreChannels(result, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Falloff", .id = 1, .numChoices = 3, .dephault = kLinear,
                    .items = "Linear|Exponential|Constant Length"});
    // "Falloff" and "Center" share the identifier 1.
    AddPoint(list, {.name = "Center", .id = 1, .xPercent = 50, .yPercent = 50, .restrictBounds = true});
    AddFixedSlider(list, {.name = "Distance", .id = 2, .validMin = -1000, .validMax = 1000, .sliderMin = -100,
                          .sliderMax = 100, .dephault = 30, .precision = 2});
    // The default lies below the slider's own minimum.
    AddFixedSlider(list, {.name = "Unaffected Radius", .id = 3, .validMin = 0, .validMax = 20000, .sliderMin = 5,
                          .sliderMax = 250, .dephault = 0, .precision = 2});
    AddFixedSlider(list, {.name = "Quality", .id = 4, .validMin = 0, .validMax = 500, .sliderMin = 0, .sliderMax = 100,
                          .dephault = 50, .precision = 1, .displayFlags = PF_ValueDisplayFlag_PERCENT});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.sampler.src = InputLayer(params);
    ctx.inData = in_data;
    // Rays are scaled for every value below Constant Length's, squared for Exponential's only; values no
    // menu offers fall on one side or the other.
    const int32_t falloff = params[kFalloffParam]->u.pd.value;
    ctx.falloff = falloff >= kConstantLength ? kConstantLength : (falloff == kExponential ? kExponential : kLinear);
    const Point2d center = PointParam(params, kCenter);
    ctx.center = Vec2f{static_cast<float>(center.x), static_cast<float>(center.y)};
    // Both lengths follow the horizontal down-sampling.
    const double factor = DownsampleFactor(in_data, kAxisX);
    ctx.rayLength = static_cast<float>(FixedParam(params, kDistance) / factor);
    ctx.unaffectedRadius = static_cast<float>(FixedParam(params, kUnaffectedRadius) / factor);
    ctx.sampleDensity = static_cast<float>(FixedParam(params, kQuality) * 0.01);
    ctx.invDiagonal = static_cast<float>(1.0 / in_data->utils->ansi.hypot(output->width, output->height));
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Extrude::Pixel8, Extrude::Pixel16);
}

} // namespace Raythrust
