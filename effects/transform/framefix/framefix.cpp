#include "effects/transform/framefix/framefix.h"

#include <algorithm>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"
#include "framework/sampling.h"

namespace Framefix {

namespace {

// A margin in pixels at this resolution: unsigned division by the axis's down-sample factor.
double Margin(PF_ParamDef* params[], int index, int32_t factor)
{
    return static_cast<uint32_t>(SliderParam(params, index)) / static_cast<uint32_t>(factor);
}

// The inner rectangle, inclusive. The first inner column is Left + 1, so with Left 0 column 0 is
// already margin; every margin stops at the extent's centre.
PF_Rect Inner(PF_InData* in_data, PF_ParamDef* params[], const Context& ctx)
{
    const int32_t dsX = DownsampleFactor(in_data, kAxisX), dsY = DownsampleFactor(in_data, kAxisY);
    const double cx = ctx.centerX, cy = ctx.centerY;
    PF_Rect r;
    r.left = static_cast<int16_t>(TruncToInt(std::min(Margin(params, kLeft, dsX) + 1, cx)));
    r.top = static_cast<int16_t>(TruncToInt(std::min(Margin(params, kTop, dsY) + 1, cy)));
    r.right = static_cast<int16_t>(TruncToInt(ctx.width - std::min(Margin(params, kRight, dsX), cx) - 1));
    r.bottom = static_cast<int16_t>(TruncToInt(ctx.height - std::min(Margin(params, kBottom, dsY), cy) - 1));
    return r;
}

// Output column (or row) i of `size` shows position first + i (last - first) / (size - 1) of the input:
// the whole axis laid linearly over the inner span. A one-pixel axis shows `first`.
void FillMap(PF_Fixed* map, int32_t size, int32_t first, int32_t last)
{
    const int32_t maxI = size - 1;
    const double step = maxI > 0 ? (last - first) / static_cast<double>(maxI) : 0.0;
    for (int32_t i = 0; i < size; ++i) {
        map[i] = FixedAddHalfTruncated(i * step + first);
    }
}

struct Remap : PixelFunctions<Remap, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        if (ctx.method == kScale) {
            PointSample(ctx.inData, &ctx.sampler, ctx.columnMap[x], ctx.rowMap[y], out);
            return;
        }
        const int32_t l = ctx.inner.left, t = ctx.inner.top, r = ctx.inner.right, b = ctx.inner.bottom;
        int32_t sx, sy;
        if (ctx.method == kReflect) {
            sx = x > r ? 2 * r - x : (x < l ? 2 * l - x : x);
            sy = y > b ? 2 * b - y : (y < t ? 2 * t - y : y);
            if (sx == x && sy == y) {
                return;
            }
        } else {
            // Clamped as min(max(c, low), high): an inner rectangle turned inside out still gives one answer.
            sx = std::min(std::max(x, l), r);
            sy = std::min(std::max(y, t), b);
            if (l < sx && sx < r && t < sy && sy < b) {
                return;
            }
        }
        PointSample(ctx.inData, &ctx.sampler, FixedAddHalfTruncated(sx), FixedAddHalfTruncated(sy), out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Method", .id = 1, .numChoices = 3, .dephault = kScale, .items = "Scale|Reflect|Repeat"});
    AddSlider(list, {.name = "Left", .id = 2, .validMin = 0, .validMax = 1000, .sliderMin = 0, .sliderMax = 16});
    AddSlider(list, {.name = "Top", .id = 3, .validMin = 0, .validMax = 1000, .sliderMin = 0, .sliderMax = 16});
    AddSlider(list, {.name = "Right", .id = 4, .validMin = 0, .validMax = 1000, .sliderMin = 0, .sliderMax = 16});
    AddSlider(list, {.name = "Bottom", .id = 5, .validMin = 0, .validMax = 1000, .sliderMin = 0, .sliderMax = 16});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpInputSampling(ctx, in_data, params, output);
    const PF_Rect& extent = in_data->extent_hint;
    ctx.centerX = static_cast<float>((extent.left + extent.right) * 0.5);
    ctx.centerY = static_cast<float>((extent.top + extent.bottom) * 0.5);
    // Values no item gives act as Scale, the default.
    ctx.method = PopupChoice(params, kMethod, {.last = kRepeat, .otherwise = kScale});
    ctx.inner = Inner(in_data, params, ctx);

    // Scale's maps: one 16.16 position a column and one a row, in memory taken for the render; the other
    // methods take none.
    const uint64_t columns = static_cast<uint64_t>(std::max(ctx.width, 0));
    const uint64_t rows = static_cast<uint64_t>(std::max(ctx.height, 0));
    const uint64_t sizes[2] = {columns * sizeof(PF_Fixed), rows * sizeof(PF_Fixed)};
    ScopedRenderMemory memory(in_data, std::span<const uint64_t>(sizes, ctx.method == kScale ? 2 : 0));
    if (memory.err) {
        return memory.err;
    }
    if (ctx.method == kScale) {
        PF_Fixed* columnMap = memory.Block<PF_Fixed>(0);
        PF_Fixed* rowMap = memory.Block<PF_Fixed>(1);
        FillMap(columnMap, ctx.width, ctx.inner.left, ctx.inner.right);
        FillMap(rowMap, ctx.height, ctx.inner.top, ctx.inner.bottom);
        ctx.columnMap = columnMap;
        ctx.rowMap = rowMap;
    }
    // The progress count is the output's height, not its extent's.
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Remap::Pixel8, Remap::Pixel16, nullptr,
                         output->height);
}

} // namespace Framefix
