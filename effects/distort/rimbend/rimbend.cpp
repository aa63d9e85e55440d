/*
 * Builds one table that maps each output column (Left, Right) or row (Top, Bottom) to a source
 * column or row, then samples the input through it for every pixel. Render reads the parameters
 * into Context, fills the table with RemapEntry, fades each entry toward identity by the Power and
 * passes Remap to the output iteration. Remap looks up only its own column's or row's entry and
 * keeps the other coordinate. The table must be filled before the iteration starts, and it is
 * sized for the longer axis so that either edge fits.
 */
#include "effects/distort/rimbend/rimbend.h"

#include <algorithm>

#include "effects/distort/source_mapping.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Rimbend {

namespace {

// Just below 1/255 (255 x 255 gives 254) and just above 1/32768 (32768 x 32768 gives full scale).
constexpr double kMultiply8 = 0.003921568627449;
constexpr double kMultiply16 = 0.0000305175789568;

// Source column or row of output column or row i, before the power fade.
float RemapEntry(int16_t edge, int16_t transition, float p, int32_t h, double factor, PF_InData* in_data, int32_t index)
{
    const float i = static_cast<float>(index);
    const double low = static_cast<double>(p) - h;
    const double high = static_cast<double>(p) + h;
    const bool towardStart = edge == kLeft || edge == kTop;
    // Hard: columns on the far side of the Position repeat it. For Left with p = 100, column 40
    // reads 100 and column 140 reads itself.
    if (transition == kHard) {
        if (towardStart) {
            return i < p ? p : i;
        }
        return i > p ? p : i;
    }
    // Smooth toward the start: everything up to p - h repeats p. The band up to p + h rises from p
    // to p + h along the power curve, and beyond it each column reads itself. The pieces meet at
    // both ends, so nothing jumps.
    if (towardStart) {
        if (i <= low) {
            return p;
        }
        if (i < high) {
            const float t = static_cast<float>((i - low) / (high - low));
            // Example: p = 100, h = 25, factor 2, i = 100 gives t = 25 / 50 = 0.5 and entry = 100
            // + 25 x 0.25 = 106.25.
            return static_cast<float>(p + h * in_data->utils->ansi.pow(t, factor));
        }
        return i;
    }
    if (i >= high) {
        return p;
    }
    // Mirrored band: t is 0 at p + h and 1 at p - h, so the entry falls from p to p - h.
    if (i > low) {
        const float t = static_cast<float>((i - high) / (low - high));
        return static_cast<float>(p - h * in_data->utils->ansi.pow(t, factor));
    }
    return i;
}

// Each output pixel samples the source column (or row) of its column (or row) and combines it with
// its own input pixel by the mode, then blends back toward that input.
struct Remap : MappedPixels<Remap, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& at, Pixel* out);
};

template <typename Pixel>
void Remap::Sample(const Context& ctx, const MapPoint& at, Pixel* out)
{
    using Channel = decltype(Pixel::red);
    // The pixel depth picks the product scale, so Multiply of two full channels lands near full
    // scale at either depth.
    constexpr double kProductScale = kDeepPixel<Pixel> ? kMultiply16 : kMultiply8;
    // out holds the pixel on entry. It is copied because out is overwritten at the end, while both
    // the combine and the blend still need it.
    const Pixel p = *out;
    Pixel s{};
    // Left and Right remap the column only and keep the row as a whole pixel in 16.16; Top and
    // Bottom remap the row only.
    if (ctx.edge == kLeft || ctx.edge == kRight) {
        PointSample(ctx.inData, &ctx.sampler, ctx.remapTable[at.x], at.y * 65536, &s);
    } else {
        PointSample(ctx.inData, &ctx.sampler, at.x * 65536, ctx.remapTable[at.y], &s);
    }

    auto combine = [&](int32_t pv, int32_t sv) -> int32_t {
        switch (ctx.mode) {
        // Add saturates at full scale, and Multiply is clamped to the channel range.
        case kAdd: return std::min(pv + sv, kFullScale<Pixel>);
        case kMultiply:
            return std::clamp(TruncToInt(static_cast<double>(pv) * sv * kProductScale), 0, kFullScale<Pixel>);
        case kLighten: return std::max(pv, sv);
        case kDarken: return std::min(pv, sv);
        default: return sv;
        }
    };
    // Alpha comes from the sample unchanged; only the colour channels go through the mode.
    int32_t result[4] = {s.alpha, combine(p.red, s.red), combine(p.green, s.green), combine(p.blue, s.blue)};
    const int32_t original[4] = {p.alpha, p.red, p.green, p.blue};
    // A zero blend leaves the combined result as it is.
    if (ctx.blend != 0.0f) {
        for (int k = 0; k < 4; ++k) {
            result[k] = BlendTowardInput(result[k], original[k], ctx.blend);
        }
    }
    out->alpha = static_cast<Channel>(result[0]);
    out->red = static_cast<Channel>(result[1]);
    out->green = static_cast<Channel>(result[2]);
    out->blue = static_cast<Channel>(result[3]);
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Mode", .id = 7, .numChoices = 5, .dephault = kNormal,
                    .items = "Normal|Add|Multiply|Lighten|Darken"});
    AddPopup(list, {.name = "Edge", .id = 1, .numChoices = 4, .dephault = kLeft, .items = "Left|Right|Top|Bottom"});
    AddPopup(list, {.name = "Transition", .id = 2, .numChoices = 2, .dephault = kSmooth, .items = "Smooth|Hard"});
    AddPoint(list, {.name = "Position", .id = 3, .xPercent = 50, .yPercent = 50, .restrictBounds = false});
    AddSlider(list, {.name = "Smoothing Distance", .id = 4, .validMin = 0, .validMax = 4096, .sliderMin = 0,
                     .sliderMax = 300, .dephault = 50});
    AddFixedSlider(list, {.name = "Smoothing Factor", .id = 5, .validMin = 1.5, .validMax = 16, .sliderMin = 1.5,
                          .sliderMax = 8, .dephault = 2, .precision = 2});
    AddPercentSlider(list, {.name = "Power", .id = 6, .dephault = 100});
    AddPercentSlider(list, {.name = "Blend with Original", .id = 8, .dephault = 0});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpInputSampling(ctx, in_data, params, output);

    // The table serves whichever axis the edge picks, so it takes the longer one. Negative sizes
    // give an empty table.
    const int32_t n = std::max({ctx.width, ctx.height, 0});
    // A 16.16 source column or row per output column or row, whichever the edge needs.
    ScopedRenderMemory memory(in_data, {static_cast<uint64_t>(n) * sizeof(PF_Fixed)});
    if (memory.err) {
        return memory.err;
    }
    PF_Fixed* table = memory.Block<PF_Fixed>(0);
    ctx.remapTable = table;

    ctx.positionX = static_cast<float>(PointParamX(params, kPosition));
    ctx.positionY = static_cast<float>(PointParamY(params, kPosition));
    // Pop-up values outside the items act as the default (Normal, Left, Smooth).
    ctx.mode = PopupChoice(params, kMode, {.last = kDarken, .otherwise = kNormal});
    ctx.edge = PopupChoice(params, kEdge, {.last = kBottom, .otherwise = kLeft});
    ctx.transition = PopupChoice(params, kTransition, {.last = kHard, .otherwise = kSmooth});
    const bool horizontal = ctx.edge == kLeft || ctx.edge == kRight;
    // The distance is down-sampled on the axis that crosses the edge line.
    ctx.distance = SliderParam(params, kSmoothingDistance) / DownsampleFactor(in_data, horizontal ? kAxisX : kAxisY);
    ctx.factor = static_cast<float>(FixedParam(params, kSmoothingFactor));
    ctx.power = static_cast<float>(FixedParam(params, kPower) * 0.01);
    ctx.blend = static_cast<float>(FixedParam(params, kBlend) * 0.01);

    // This is half the distance on each side of the Position: 50 gives a band of 25 either way. 1
    // gives 0, an empty band, and Smooth then behaves like Hard.
    const int32_t h = ctx.distance / 2;
    const float position = horizontal ? ctx.positionX : ctx.positionY;
    const int32_t last = horizontal ? ctx.maxX : ctx.maxY;
    for (int32_t i = 0; i < n; ++i) {
        const float entry = RemapEntry(ctx.edge, ctx.transition, position, h, ctx.factor, in_data, i);
        // Power fades each entry toward identity: with power 0.5, i = 50 and entry 100 give 75.
        // Power 0 leaves every column where it is.
        const float faded = static_cast<float>(i + (static_cast<double>(entry) - i) * ctx.power);
        table[i] = FixedAddHalfTruncated(ClampToAxis(faded, last));
    }

    // The progress count is the output's height, not its extent's.
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Remap::Pixel8, Remap::Pixel16, nullptr,
                         output->height);
}

} // namespace Rimbend
