#include "effects/color/phaseprism/phaseprism.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Phaseprism {

namespace {

enum { kStyle = 1, kMasterPhase, kRedPhase, kGreenPhase, kBluePhase, kPower };

constexpr double kTwoPi = 6.283185307179586;
constexpr double kStep8 = 0.024639942381096416;     // 2 pi / 255
constexpr double kStep16 = 0.00019174759848570515;  // 2 pi / 32768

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
        for (int32_t i = 0; i <= max; ++i) {
            const int32_t v = TruncToInt(static_cast<double>(i) + offset + masterOffset);
            rows[c][i] = static_cast<Entry>(FoldIntoRange(v, max));
        }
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
    for (int32_t i = 0; i <= max; ++i) {
        const float x = static_cast<float>(i * step);
        for (int c = 0; c < 3; ++c) {
            // The three angles are summed in double.
            const double s = ansi.sin(static_cast<double>(x) + angles[c] + masterAngle);
            const int32_t curve = ClampIndex(ansi.pow(s, 2.0) * max, max);
            rows[c][i] = static_cast<Entry>(ClampIndex(i + (curve - i) * k, max));
        }
    }
}

} // namespace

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

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    // Any style but Inverse Flux is Spectral Flux.
    ctx.style = PopupChoice(params, kStyle, {.last = kSpectralFlux, .otherwise = kSpectralFlux});
    ctx.masterPhase = PhaseTurns(in_data, params, kMasterPhase);
    ctx.redPhase = PhaseTurns(in_data, params, kRedPhase);
    ctx.greenPhase = PhaseTurns(in_data, params, kGreenPhase);
    ctx.bluePhase = PhaseTurns(in_data, params, kBluePhase);
    // 1 - "Power": how far each phase is scaled toward 0.
    const float shrink = static_cast<float>(1.0 - FixedParam(params, kPower) * 0.01);

    const bool noPhase =
        ctx.masterPhase == 0 && ctx.redPhase == 0 && ctx.greenPhase == 0 && ctx.bluePhase == 0;
    if ((ctx.style == kInverseFlux && noPhase) || shrink == 1.0f) {
        return PassThrough(in_data, params, output);
    }

    // "Power" scales every phase, then stays as the fade of the spectral curve.
    float* phases[4] = {&ctx.masterPhase, &ctx.redPhase, &ctx.greenPhase, &ctx.bluePhase};
    for (float* p : phases) {
        *p = static_cast<float>(*p + (0.0 - *p) * shrink);
    }
    ctx.power = static_cast<float>(1.0 - shrink);
    ctx.inData = in_data;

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
    return IterateOutput(in_data, params, output, &ctx, PhasePixel8, PhasePixel16);
}

PF_Err PhasePixel8(void* refcon, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    out->red = ctx->phaseTable[0][in->red];
    out->green = ctx->phaseTable[1][in->green];
    out->blue = ctx->phaseTable[2][in->blue];
    return PF_Err_NONE;
}

PF_Err PhasePixel16(void* refcon, int32_t, int32_t, PF_Pixel16* in, PF_Pixel16* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    out->red = ctx->phaseTable16[0][Channel16(in->red)];
    out->green = ctx->phaseTable16[1][Channel16(in->green)];
    out->blue = ctx->phaseTable16[2][Channel16(in->blue)];
    return PF_Err_NONE;
}

} // namespace Phaseprism
