#include "effects/stylize/seepgrain/seepgrain.h"

#include <algorithm>
#include <limits>

#include "effects/distort/source_mapping.h"
#include "framework/channels.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Seepgrain {

namespace {

constexpr int32_t kDrawValues = kRandMax + 1;

// a x b, or the largest size when the product does not fit (which no host can give).
uint64_t SaturatingProduct(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// The offset of each value the generator can draw: the angle is the draw itself in radians, the length
// (dX, dY) per axis, and the pair is turned by the cycle.
void FillDrawOffsets(PF_InData* in_data, ScatterOffsetField* draws, float dX, float dY, float invPixelAspect,
                     float cycle)
{
    const PF_ANSICallbacks& ansi = in_data->utils->ansi;
    const float sc = static_cast<float>(ansi.sin(cycle));
    const float cc = static_cast<float>(ansi.cos(cycle));
    for (int32_t r = 0; r < kDrawValues; ++r) {
        float dx = static_cast<float>(ansi.cos(r) * dX * invPixelAspect);
        float dy = static_cast<float>(ansi.sin(r) * dY);
        if (cycle != 0.0f) {
            const float turnedX = static_cast<float>(static_cast<double>(cc) * dx - static_cast<double>(sc) * dy);
            const float turnedY = static_cast<float>(static_cast<double>(cc) * dy + static_cast<double>(sc) * dx);
            dx = turnedX;
            dy = turnedY;
        }
        draws[r] = ScatterOffsetField{dx, dy};
    }
}

// One draw per field entry, in entry order, from the generator seeded with 0. The draws are taken from
// a run of the sequence of one's own, and the generator is then left where drawing them one by one
// would leave it.
void BuildField(ScatterOffsetField* field, uint64_t count, const ScatterOffsetField* draws)
{
    RandRun run{0};
    for (uint64_t i = 0; i < count; ++i) {
        field[i] = draws[run.Next()];
    }
    Srand(run.state);
}

// sum / layers for the sum of `layers` channels (below 2^20) without a division: the reciprocal
// floor(2^32 / layers) + 1 exceeds 2^32 / layers by at most 1, so sum x it / 2^32 exceeds sum / layers
// by less than 2^-12, too little to reach the next whole number (at least 1 / layers away).
int32_t LayerMean(const Context& ctx, int32_t sum)
{
    return static_cast<int32_t>((static_cast<uint64_t>(sum) * ctx.layersReciprocal) >> 32);
}

struct Scatter : PixelFunctions<Scatter, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        constexpr int32_t kFull = kFullScale<Pixel>;
        const int64_t pixel = static_cast<int64_t>(y) * ctx.width + x;
        int32_t sumA = 0, sumR = 0, sumG = 0, sumB = 0;
        for (int32_t k = 0; k < ctx.layers; ++k) {
            const ScatterOffsetField& offset = ctx.field[pixel + ctx.layerOffsets[k]];
            const double sx = ApplyEdgeBehavior(x + static_cast<double>(offset.dx), ctx.maxX, ctx.edgeBehavior);
            const double sy = ApplyEdgeBehavior(y + static_cast<double>(offset.dy), ctx.maxY, ctx.edgeBehavior);
            Pixel s{};
            PointSample(ctx.inData, &ctx.sampler, sx, sy, &s);
            sumA += s.alpha;
            sumR += s.red;
            sumG += s.green;
            sumB += s.blue;
        }
        const auto mean = [&](int32_t sum) { return std::clamp(LayerMean(ctx, sum), 0, kFull); };
        Channels result = {mean(sumA), mean(sumR), mean(sumG), mean(sumB)};
        BlendChannelValuesTowardInput(result, in, ctx.blend);
        StoreChannels(result, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddFixedSlider(list, {.name = "Spill Distance", .id = 5, .validMin = 0, .validMax = 30000, .sliderMin = 0,
                          .sliderMax = 1000, .dephault = 5, .precision = 3});
    AddSlider(list, {.name = "Noise Smoothing", .id = 8, .validMin = 0, .validMax = 8, .sliderMin = 0,
                     .sliderMax = 8, .dephault = 0});
    AddAngle(list, {.name = "Spill Cycle", .id = 9, .dephault = 0});
    AddEdgeBehaviorPopup(list, {.id = 6, .dephault = kEdgeMirror});
    AddPercentSlider(list, {.name = "Blend With Original", .id = 7, .dephault = 0});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.pixelAspect = PixelAspect(in_data);
    ctx.invPixelAspect = static_cast<float>(1.0 / ctx.pixelAspect);
    SetUpInputSampling(ctx, in_data, params, output);

    ctx.distance = static_cast<float>(FixedParam(params, kSpillDistance));
    if (ctx.distance == 0.0f) {
        return PassThrough(in_data, params, output);
    }
    const float dX = static_cast<float>(ctx.distance / static_cast<double>(DownsampleFactor(in_data, kAxisX)));
    const float dY = static_cast<float>(ctx.distance / static_cast<double>(DownsampleFactor(in_data, kAxisY)));
    ctx.edgeBehavior = EdgeBehaviorParam(params, kEdgeBehavior);
    // One to nine samples, whatever the host hands over: the offsets table has nine entries.
    ctx.layers = std::clamp(SliderParam(params, kNoiseSmoothing), 0, kMaxLayers - 1) + 1;
    ctx.layersReciprocal = (uint64_t{1} << 32) / ctx.layers + 1;
    ctx.cycle = static_cast<float>(-AngleParam(params, kSpillCycle) * kDegreesToRadians);
    ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);

    // Sizes and indices in 64 bits: nine layers of a large output pass 32 bits. After the field, the
    // offset of every value the generator can draw, so that the host's cosine and sine run once per value
    // rather than once per entry.
    const uint64_t perLayer = static_cast<uint64_t>(std::max(ctx.width, 0)) * std::max(ctx.height, 0);
    const uint64_t entries = SaturatingProduct(perLayer, static_cast<uint64_t>(ctx.layers));
    constexpr uint64_t kMaxEntries = std::numeric_limits<uint64_t>::max() - kDrawValues;
    const uint64_t slots = entries > kMaxEntries ? std::numeric_limits<uint64_t>::max() : entries + kDrawValues;
    ScopedRenderMemory memory(in_data, {SaturatingProduct(slots, sizeof(ScatterOffsetField))});
    if (memory.err) {
        return memory.err;
    }
    ScatterOffsetField* field = memory.Block<ScatterOffsetField>(0);
    ScatterOffsetField* draws = field + entries;
    ctx.field = field;
    for (int32_t k = 0; k < ctx.layers; ++k) {
        ctx.layerOffsets[k] = static_cast<int64_t>(perLayer) * k;
    }
    FillDrawOffsets(in_data, draws, dX, dY, ctx.invPixelAspect, ctx.cycle);
    BuildField(field, entries, draws);

    return IterateOutput(in_data, InputLayer(params), output, &ctx, Scatter::Pixel8, Scatter::Pixel16);
}

} // namespace Seepgrain
