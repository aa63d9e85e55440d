#include "effects/color/phaseprism/phaseprism.h"

#include <cmath>
#include <cstddef>

#include "effects/color/channel_tables.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Phaseprism {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kStep8 = 0.024639942381096416;    // 2 pi / 255
constexpr double kStep16 = 0.00019174759848570515; // 2 pi / 32768

// Reflects v at 0 and at max until it lies in 0..max.
inline int32_t FoldIntoRange(int32_t v, int32_t max)
{
    while (v < 0 || v > max) {
        if (v > max) {
            v = 2 * max - v;
        }
        if (v < 0) {
            v = -v;
        }
    }
    return v;
}

// An angle in 16.16 degrees as turns, its whole turns removed by the host's fmod: -1 < turns < 1.
float PhaseTurns(PF_InData* in_data, PF_ParamDef* params[], int index)
{
    return static_cast<float>(in_data->utils->ansi.fmod(AngleParam(params, index) / 360.0, 1.0));
}

float Fraction(float p) { return static_cast<float>(p - std::floor(p)); }

// Inverse Flux: channel value shifted by its phase plus the master phase, folded into 0..max.
// `scale` is the offset of one full turn, twice the full scale.
template <typename Entry, size_t N>
void BuildFoldTables(const Context& ctx, Entry (&rows)[3][N], int32_t max, double scale)
{
    const float phases[3] = {Fraction(ctx.redPhase), Fraction(ctx.greenPhase), Fraction(ctx.bluePhase)};
    const float masterOffset = static_cast<float>(Fraction(ctx.masterPhase) * scale);
    for (int c = 0; c < 3; ++c) {
        const float offset = static_cast<float>(phases[c] * scale);
        FillChannelTable(rows[c], max, [&](int32_t i) {
            return FoldIntoRange(TruncToInt(static_cast<double>(i) + offset + masterOffset), max);
        });
    }
}

// Spectral Flux: the squared sine of the value shifted by the phases, faded toward the identity by k.
template <typename Entry, size_t N>
void BuildSpectralTables(const Context& ctx, Entry (&rows)[3][N], int32_t max, double step)
{
    PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    const float angles[3] = {static_cast<float>(ctx.redPhase * kTwoPi), static_cast<float>(ctx.greenPhase * kTwoPi),
                             static_cast<float>(ctx.bluePhase * kTwoPi)};
    const float masterAngle = static_cast<float>(ctx.masterPhase * kTwoPi);
    const double k = ctx.power;
    for (int c = 0; c < 3; ++c) {
        FillChannelTable(rows[c], max, [&](int32_t i) {
            const float x = static_cast<float>(i * step);
            // The three angles are summed in double.
            const double s = ansi.sin(static_cast<double>(x) + angles[c] + masterAngle);
            const int32_t curve = ClampIndex(ansi.pow(s, 2.0) * max, max);
            return i + (curve - i) * k;
        });
    }
}

// Red, green and blue each through its own row.
struct Phase : PixelFunctions<Phase, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t, int32_t, const Pixel&, Pixel* out)
    {
        const auto& rows = *TableOfDepth<Pixel>(&ctx.phaseTable, &ctx.phaseTable16);
        MapSelectedChannels(rows[0], {1, 0, 0, 0}, out);
        MapSelectedChannels(rows[1], {0, 1, 0, 0}, out);
        MapSelectedChannels(rows[2], {0, 0, 1, 0}, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Style", .id = 1, .numChoices = 2, .dephault = kInverseFlux,
                    .items = "Inverse Flux|Spectral Flux"});
    AddAngle(list, {.name = "Master Phase", .id = 2, .dephault = 0});
    AddAngle(list, {.name = "Red Phase", .id = 3, .dephault = 0});
    AddAngle(list, {.name = "Green Phase", .id = 4, .dephault = 0});
    AddAngle(list, {.name = "Blue Phase", .id = 5, .dephault = 0});
    AddPercentSlider(list, {.name = "Power", .id = 6, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    // Any style but Inverse Flux is Spectral Flux.
    const int16_t style = PopupChoice(params, kStyle, {.last = kSpectralFlux, .otherwise = kSpectralFlux});
    const float turns[4] = {PhaseTurns(in_data, params, kMasterPhase), PhaseTurns(in_data, params, kRedPhase),
                            PhaseTurns(in_data, params, kGreenPhase), PhaseTurns(in_data, params, kBluePhase)};
    // 1 - "Power": how far each phase is scaled toward 0.
    const float shrink = static_cast<float>(1.0 - FixedParam(params, kPower) * 0.01);
    const bool noPhase = turns[0] == 0 && turns[1] == 0 && turns[2] == 0 && turns[3] == 0;
    if ((style == kInverseFlux && noPhase) || shrink == 1.0f) {
        return PassThrough(in_data, params, output);
    }

    return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
        ctx.style = style;
        ctx.inData = in_data;
        // "Power" scales every phase, then stays as the fade of the spectral curve.
        float* phases[4] = {&ctx.masterPhase, &ctx.redPhase, &ctx.greenPhase, &ctx.bluePhase};
        for (int k = 0; k < 4; ++k) {
            *phases[k] = static_cast<float>(turns[k] + (0.0 - turns[k]) * shrink);
        }
        ctx.power = static_cast<float>(1.0 - shrink);

        const bool deep = IsDeep(output);
        if (ctx.style == kInverseFlux) {
            if (deep) {
                BuildFoldTables(ctx, ctx.phaseTable16, 32768, 65536.0);
            } else {
                BuildFoldTables(ctx, ctx.phaseTable, 255, 510.0);
            }
        } else if (deep) {
            BuildSpectralTables(ctx, ctx.phaseTable16, 32768, kStep16);
        } else {
            BuildSpectralTables(ctx, ctx.phaseTable, 255, kStep8);
        }
        return IterateOutput(in_data, InputLayer(params), output, &ctx, Phase::Pixel8, Phase::Pixel16);
    });
}

} // namespace Phaseprism
