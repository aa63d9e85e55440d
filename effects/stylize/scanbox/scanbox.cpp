#include "effects/stylize/scanbox/scanbox.h"

#include <algorithm>
#include <utility>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Scanbox {

namespace {

// 1/8192 as a float: a draw scaled to 0..4.
constexpr float kDrawToLevel = 0.0001220703125f;

// The grey level of every static cell, one draw each in cell order. Level 4 wraps to 85 in a byte.
void DrawStatics(uint8_t* cells, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        const int32_t k = TruncToInt(Rand() * static_cast<double>(kDrawToLevel) + 0.5);
        cells[i] = static_cast<uint8_t>(TruncToInt(k * 85.33333) & 0xFF);
    }
}

// One draw a row decides whether it carries a streak; a streak draws its two ends, which may lie up
// to 50 columns off the layer, and its brightening.
void DrawStreaks(Streak* streaks, int32_t width, int32_t height, int32_t divisor, float zMax)
{
    const double span = static_cast<double>(width) + 100.0;
    for (int32_t y = 0; y < height; ++y) {
        if (Rand() % divisor != 0) {
            streaks[y] = Streak{-1.0f, -1.0f, 0.0f};
            continue;
        }
        float x1 = static_cast<float>(Rand() * span / 32768.0 - 50.0);
        float x2 = static_cast<float>(Rand() * span / 32768.0 - 50.0);
        if (x1 > x2) {
            std::swap(x1, x2);
        }
        const float z = static_cast<float>(Rand() * static_cast<double>(zMax) / 32768.0);
        streaks[y] = Streak{x1, x2, z};
    }
}

// Bands of lineSize rows counted from the offset, every other one dark; the band index is cut toward
// zero, so the two bands around the offset's row form one.
void FlagLines(uint8_t* flags, int32_t height, int32_t lineOffset, int32_t lineSize)
{
    for (int32_t y = 0; y < height; ++y) {
        const int64_t q = (static_cast<int64_t>(y) - lineOffset) / lineSize;
        flags[y] = q % 2 != 0 ? 1 : 0;
    }
}

struct Televise : PixelFunctions<Televise, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        using Channel = decltype(Pixel::red);

        // The last partial column of cells reads the first cell of the next row of cells.
        const int64_t cell =
            static_cast<int64_t>(TruncToInt(y * static_cast<double>(ctx.invCellY))) * ctx.staticColumns +
            TruncToInt(x * static_cast<double>(ctx.invCellX));
        const int32_t level = ctx.statics[std::clamp<int64_t>(cell, 0, ctx.staticCells - 1)];
        // At 16 bits the brightest cell is 255 << 7, not full scale.
        const int32_t u = kDeepPixel<Pixel> ? level << 7 : level;

        Channel* channels[3] = {&out->red, &out->green, &out->blue};
        if (ctx.lineFlags[y] != 0) {
            for (Channel* ch : channels) {
                const double v = *ch + static_cast<double>(ctx.staticMix) * (u - *ch);
                *ch = static_cast<Channel>(TruncToInt(v + ctx.lineContrast * (0.0 - v)));
            }
            return;
        }
        const Streak& streak = ctx.streaks[y];
        const bool streaked = streak.x1 < x && x < streak.x2;
        const int32_t add = kDeepPixel<Pixel> ? TruncToInt(streak.z * 128.0) : 0;
        for (Channel* ch : channels) {
            int32_t v = TruncToInt(*ch + static_cast<double>(ctx.staticMix) * (u - *ch));
            if (streaked) {
                if constexpr (kDeepPixel<Pixel>) {
                    v = std::clamp(v + add, 0, kFullScale<Pixel>);
                } else {
                    v = TruncToInt(
                        std::clamp(v + static_cast<double>(streak.z), 0.0, static_cast<double>(kFullScale<Pixel>)));
                }
            }
            *ch = static_cast<Channel>(v);
        }
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddSlider(list, {.name = "Line Size", .id = 1, .validMin = 1, .validMax = 1000, .sliderMin = 1, .sliderMax = 40,
                     .dephault = 1});
    AddPercentSlider(list, {.name = "Line Contrast", .id = 2, .dephault = 60});
    AddSlider(list, {.name = "Line Offset", .id = 6, .validMin = -30000, .validMax = 30000, .sliderMin = -10,
                     .sliderMax = 10, .dephault = 0});
    AddPercentSlider(list, {.name = "Static", .id = 3, .dephault = 8});
    AddPercentSlider(list, {.name = "Static Size", .id = 4, .dephault = 30});
    AddPercentSlider(list, {.name = "Interference", .id = 5, .dephault = 16});
    AddPercentSlider(list, {.name = "Interference Density", .id = 7, .dephault = 25});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.inData = in_data;
    const int32_t factor = DownsampleFactor(in_data, kAxisX);
    ctx.lineSize = std::clamp(SliderParam(params, kLineSize) / factor, 1, 1000);
    ctx.lineContrast = static_cast<float>(FixedParam(params, kLineContrast) * 0.01);
    ctx.lineOffset = SliderParam(params, kLineOffset);
    ctx.staticMix = static_cast<float>(FixedParam(params, kStatic) * 0.01);
    const double cell = std::clamp(FixedParam(params, kStaticSize) * 0.05, 1.0, 20.0);
    ctx.staticSize = static_cast<float>(std::clamp(cell / factor, 1.0, 20.0));
    // At least 1, so that a density above its range divides by something.
    ctx.streakDivisor = std::max(TruncToInt(FixedParam(params, kInterferenceDensity) * 0.01 * -98.0 + 100.0), 1);
    const float zMax = static_cast<float>(FixedParam(params, kInterference) * 2.55);
    ctx.invCellX = ctx.invCellY = static_cast<float>(1.0 / ctx.staticSize);
    const int32_t width = std::max(output->width, 0);
    const int32_t height = std::max(output->height, 0);
    // An output narrower than a cell still has one column of cells.
    ctx.staticColumns = std::max(TruncToInt(width * static_cast<double>(ctx.invCellX)), 1);
    ctx.staticRows = TruncToInt(height * static_cast<double>(ctx.invCellY));
    // A row of cells more for the last partial row, and one cell more for the bottom-right pixels of an
    // output whose width the cells do not divide.
    ctx.staticCells = static_cast<int64_t>(ctx.staticColumns) * (ctx.staticRows + 1) + 1;

    // The static cells, a streak and a line flag per output row.
    const uint64_t rows = static_cast<uint64_t>(height);
    ScopedRenderMemory memory(in_data, {static_cast<uint64_t>(ctx.staticCells), rows * sizeof(Streak), rows});
    if (memory.err) {
        return memory.err;
    }
    uint8_t* statics = memory.Block<uint8_t>(0);
    Streak* streaks = memory.Block<Streak>(1);
    uint8_t* flags = memory.Block<uint8_t>(2);
    ctx.statics = statics;
    ctx.streaks = streaks;
    ctx.lineFlags = flags;

    // Both tables reseed with the time, so a frame renders the same whatever was drawn before.
    Srand(static_cast<uint32_t>(in_data->current_time));
    DrawStatics(statics, ctx.staticCells);
    Srand(static_cast<uint32_t>(in_data->current_time));
    DrawStreaks(streaks, width, height, ctx.streakDivisor, zMax);
    FlagLines(flags, height, ctx.lineOffset, ctx.lineSize);

    return IterateOutput(in_data, InputLayer(params), output, &ctx, Televise::Pixel8, Televise::Pixel16);
}

} // namespace Scanbox
