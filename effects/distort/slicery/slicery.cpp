#include "effects/distort/slicery/slicery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/distort/source_mapping.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Slicery {

namespace {

constexpr double kPi = 3.141592653589793;

// The shift of each strip before the Movement scales it: +1 and -1 in turn (Alternating), one draw of
// the generator per strip in order (Noise), or a curve over the strips' places k / nf.
void StripValues(const Context& ctx, const PF_ANSICallbacks& ansi, int32_t n, float nf, float* offsets)
{
    Srand(static_cast<uint32_t>(ctx.seed));
    for (int32_t k = 0; k < n; ++k) {
        float s = 0.0f;
        switch (ctx.style) {
        case kNoise: {
            const int32_t r = Rand() >> 8; // 0..127
            s = static_cast<float>(ctx.noiseMode == kDirectional ? r / 64.0 : (r - 64) / 32.0);
            break;
        }
        case kSkewed: s = static_cast<float>(3.0 * k / nf + 1.0); break;
        case kRounded: s = static_cast<float>(4.0 * ansi.sin((k + 1) * kPi / (nf + 1.0))); break;
        case kSmoothed:
            s = static_cast<float>(4.0 * SmoothStep(0.0f, 1.0f, static_cast<float>(k / static_cast<double>(nf))) + 1.0);
            break;
        case kRamp1: s = static_cast<float>(4.0 * ansi.pow(k / static_cast<double>(nf), 3.0) + 1.0); break;
        case kRamp2:
            s = static_cast<float>(4.0 * (1.0 - ansi.pow((nf - k) / static_cast<double>(nf), 3.0)) + 1.0);
            break;
        default: // Alternating
            s = k % 2 == 1 ? 1.0f : -1.0f;
            break;
        }
        // Small shifts move one unit further out, so that no strip stays in place.
        if (ctx.style != kAlternating && ctx.style != kRounded && std::fabs(s) < 1.0f) {
            s = s < 0.0f ? static_cast<float>(s - 1.0) : static_cast<float>(s + 1.0);
        }
        offsets[k] = static_cast<float>(static_cast<double>(s) * ctx.movement);
    }
}

// Each pixel slides along its strip by the strip's shift. Off the layer with Edge None it is
// transparent black; the other modes fold the sliding coordinate only.
struct Slide : MappedPixels<Slide, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
    {
        const bool horizontal = ctx.orientation == kHorizontal;
        const int32_t k = (horizontal ? p.y : p.x) / ctx.stripSize;
        const double shift = k < ctx.stripCount ? ctx.offsets[k] : 0.0;
        float u = p.px;
        float v = p.py;
        float& slide = horizontal ? u : v;
        slide = static_cast<float>(slide + shift);
        const int32_t L = horizontal ? ctx.maxX : ctx.maxY;
        if (ctx.edgeBehavior == kEdgeNone) {
            if (!(slide >= 0.0f && slide < L + 1.0)) {
                *out = Pixel{};
                return;
            }
        } else {
            slide = ApplyEdgeBehavior(slide, L, ctx.edgeBehavior);
        }
        PointSample(ctx.inData, &ctx.sampler, u, v, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Orientation", .id = 1, .numChoices = 2, .dephault = kHorizontal,
                    .items = "Horizontal|Vertical"});
    AddPopup(list, {.name = "Style", .id = 2, .numChoices = 7, .dephault = kAlternating,
                    .items = "Alternating|Noise|Skewed|Rounded|Smoothed|Ramp 1|Ramp 2"});
    AddCheckbox(list, {.name = "Flip", .id = 3, .text = "On"});
    AddSlider(list, {.name = "Strip Size", .id = 4, .validMin = 1, .validMax = 1000, .sliderMin = 1, .sliderMax = 100,
                     .dephault = 40});
    AddFixedSlider(list, {.name = "Movement", .id = 5, .validMin = -10000, .validMax = 10000, .sliderMin = -500,
                          .sliderMax = 500, .dephault = 20, .precision = 2});
    AddSlider(list, {.name = "Noise Seed", .id = 6, .validMin = 0, .validMax = 100, .sliderMin = 0, .sliderMax = 100,
                     .dephault = 10});
    AddPopup(list, {.name = "Noise Mode", .id = 7, .numChoices = 2, .dephault = kBiDirectional,
                    .items = "Directional|Bi-Directional"});
    AddEdgeBehaviorPopup(list, {.id = 8, .dephault = kEdgeNone});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    if (params[kMovement]->u.fd.value == 0) {
        return PassThrough(in_data, params, output);
    }
    SetUpSourceSampling(ctx, in_data, params, ExtentBounds(in_data), {.edgeBehavior = kEdgeBehavior});

    // Pop-up values outside the items act as the defaults; Edge Behavior's as None.
    ctx.orientation = PopupChoice(params, kOrientation, {.last = kVertical, .otherwise = kHorizontal});
    ctx.style = PopupChoice(params, kStyle, {.last = kRamp2, .otherwise = kAlternating});
    ctx.noiseMode = PopupChoice(params, kNoiseMode, {.last = kBiDirectional, .otherwise = kBiDirectional});
    ctx.flip = CheckboxParam(params, kFlip);
    ctx.seed = SliderParam(params, kNoiseSeed);
    ctx.movement = static_cast<float>(FixedParam(params, kMovement) / DownsampleFactor(in_data, kAxisX));

    // The strips are stacked along D; the strip size, a distance across them, is nevertheless divided
    // by the x factor for horizontal strips and by the y factor for vertical ones.
    const bool horizontal = ctx.orientation == kHorizontal;
    const int64_t D = std::max(horizontal ? output->height : output->width, 0);
    const uint32_t factor = static_cast<uint32_t>(DownsampleFactor(in_data, horizontal ? kAxisX : kAxisY));
    int64_t stripSize = static_cast<uint32_t>(SliderParam(params, kStripSize)) / factor;
    stripSize = std::max<int64_t>(std::min(std::max<int64_t>(stripSize, 1), D), 1); // 1 on an empty axis too
    ctx.stripSize = static_cast<int32_t>(stripSize);
    if (ctx.style != kAlternating) {
        ctx.movement = -ctx.movement;
    }
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(D / stripSize + 1, 0, kMaxStrips));
    const float nf = static_cast<float>(static_cast<double>(D) / stripSize + 1.0);

    ScopedRenderMemory memory(in_data, {static_cast<uint64_t>(n) * sizeof(float)});
    if (memory.err) {
        return memory.err;
    }
    float* offsets = memory.Block<float>(0);
    ctx.offsets = offsets;
    ctx.stripCount = n;
    StripValues(ctx, in_data->utils->ansi, n, nf, offsets);
    if (ctx.flip) {
        std::reverse(offsets, offsets + n);
    }

    // The progress count is the output's height, not its extent's.
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Slide::Pixel8, Slide::Pixel16, nullptr,
                         output->height);
}

} // namespace Slicery
