#include "effects/generate/staticrun/staticrun.h"

#include <span>

#include "framework/channels.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Staticrun {

namespace {

constexpr double kTurn = 6.283185307179586;
// The green and blue tables run this far ahead of the red one (radians).
constexpr double kGreenLead = 2.0954422999443922;
constexpr double kBlueLead = 1.046150353645401;

// The three cycle tables of one depth: 256 entries at 8 bits, 32769 at 16.
template <typename Entry, int32_t kEntries>
struct CycleTable {
    Entry red[kEntries], green[kEntries], blue[kEntries];
};
using CycleTable8 = CycleTable<uint8_t, 256>;
using CycleTable16 = CycleTable<uint16_t, 32769>;

// Smooth: sin² of the entry's place on one turn, shifted by the cycle; each colour table a third of a
// turn apart. `step` is one turn over the table's span.
template <typename Entry, int32_t kEntries>
void FillSmooth(const Context& ctx, double step, double max, CycleTable<Entry, kEntries>* t)
{
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    const double phase = ctx.cycle * kTurn;
    for (int32_t i = 0; i < kEntries; ++i) {
        const float u = static_cast<float>(i * step);
        t->red[i] = static_cast<Entry>(TruncToInt(ansi.pow(ansi.sin(u + phase), 2) * max));
        if (ctx.colorNoise) {
            t->green[i] = static_cast<Entry>(TruncToInt(ansi.pow(ansi.sin(u + phase + kGreenLead), 2) * max));
            t->blue[i] = static_cast<Entry>(TruncToInt(ansi.pow(ansi.sin(u + phase + kBlueLead), 2) * max));
        }
    }
}

// Crisp at 8 bits: a ramp shifted by the cycle that wraps within a byte.
void FillCrisp(const Context& ctx, CycleTable8* t)
{
    const float phase = static_cast<float>(ctx.cycle * 255.0);
    for (int32_t i = 0; i < 256; ++i) {
        t->red[i] = t->green[i] = t->blue[i] = static_cast<uint8_t>(TruncToInt(i + static_cast<double>(phase)) & 255);
    }
}

// Crisp at 16 bits: the same ramp wrapping within 0..32767.
void FillCrisp(const Context& ctx, CycleTable16* t)
{
    const float phase = static_cast<float>(ctx.cycle * 32768.0);
    const int32_t shift = TruncToInt(phase);
    for (int32_t i = 0; i <= 32768; ++i) {
        int32_t v = (shift + i) % 32768;
        if (v < 0) {
            v += 32768;
        }
        t->red[i] = t->green[i] = t->blue[i] = static_cast<uint16_t>(v);
    }
}

// The noise of the 8-bit path: each channel from the product of two draws, its low byte picking the
// entry.
void FillNoise(const Context& ctx, const CycleTable8& t, int64_t n)
{
    PF_Pixel* noise = static_cast<PF_Pixel*>(ctx.noiseBuffer);
    const auto pick = [](const uint8_t* table) {
        const int32_t a = Rand();
        const int32_t b = Rand();
        return table[(a * b) & 255];
    };
    for (int64_t k = 0; k < n; ++k) {
        noise[k].red = pick(t.red);
        if (ctx.colorNoise) {
            noise[k].green = pick(t.green);
            noise[k].blue = pick(t.blue);
        }
    }
}

// The noise of the 16-bit path: one draw per channel indexes the table directly.
void FillNoise(const Context& ctx, const CycleTable16& t, int64_t n)
{
    PF_Pixel16* noise = static_cast<PF_Pixel16*>(ctx.noiseBuffer);
    for (int64_t k = 0; k < n; ++k) {
        noise[k].red = t.red[Rand()];
        if (ctx.colorNoise) {
            noise[k].green = t.green[Rand()];
            noise[k].blue = t.blue[Rand()];
        }
    }
}

struct Static : PixelFunctions<Static, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        const Pixel& m = static_cast<const Pixel*>(ctx.noiseBuffer)[x + static_cast<int64_t>(y) * ctx.width];
        // Monochrome noise is the red channel alone.
        const Pixel noise = ctx.colorNoise ? m : Pixel{0, m.red, m.red, m.red};
        out->red = noise.red;
        out->green = noise.green;
        out->blue = noise.blue;
        BlendSelectedChannelsTowardInput(in, ctx.blend, kRgbChannels, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Animation", .id = 1, .numChoices = 2, .dephault = kSmooth, .items = "Smooth|Crisp"});
    AddAngle(list, {.name = "Cycle", .id = 2, .dephault = 0});
    AddCheckbox(list, {.name = "Noise Type", .id = 3, .text = "Use Color Noise", .dephault = false});
    AddPercentSlider(list, {.name = "Blend with Original", .id = 4, .dephault = 0});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.inData = in_data;
    ctx.width = output->width;
    ctx.height = output->height;
    ctx.animation = PopupChoice(params, kAnimation, {.last = kCrisp, .otherwise = kSmooth});
    ctx.cycle = static_cast<float>(in_data->utils->ansi.fmod(AngleParam(params, kCycle) / 360.0, 1.0));
    ctx.colorNoise = CheckboxParam(params, kNoiseType);
    ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);
    if (ctx.blend == 1.0f) {
        return PassThrough(in_data, params, output);
    }

    // The noise buffer, and the 16-bit cycle tables (about 192 KB, too much for a render thread's stack).
    const bool deep = IsDeep(output);
    const int64_t n = static_cast<int64_t>(ctx.width > 0 ? ctx.width : 0) * (ctx.height > 0 ? ctx.height : 0);
    const uint64_t sizes[2] = {static_cast<uint64_t>(n) * (deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel)),
                               sizeof(CycleTable16)};
    ScopedRenderMemory memory(in_data, std::span<const uint64_t>(sizes, deep ? 2 : 1));
    if (memory.err) {
        return memory.err;
    }
    ctx.noiseBuffer = memory.Block<void>(0);

    Srand(0);
    if (deep) {
        CycleTable16* tables = memory.Block<CycleTable16>(1);
        if (ctx.animation == kCrisp) {
            FillCrisp(ctx, tables);
        } else {
            FillSmooth(ctx, 0.00019174759848570515, 32768.0, tables);
        }
        FillNoise(ctx, *tables, n);
    } else {
        CycleTable8 tables;
        if (ctx.animation == kCrisp) {
            FillCrisp(ctx, &tables);
        } else {
            FillSmooth(ctx, 0.024639942381096416, 255.0, &tables);
        }
        FillNoise(ctx, tables, n);
    }

    return IterateOutput(in_data, InputLayer(params), output, &ctx, Static::Pixel8, Static::Pixel16);
}

} // namespace Staticrun
