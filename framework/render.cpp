/*
 * Holds the render steps that call host services: the host check and down-sample factor, the blue
 * guard fill, the pass-through copy, pixel aspect, and the choice between the 8-bit and 16-bit
 * iterate.
 */
#include "framework/render.h"

bool HostIsAfterEffects(const PF_InData* in_data) { return in_data->appl_id == kAfterEffectsApplId; }

int32_t DownsampleFactor(const PF_InData* in_data, Axis axis)
{
    // Other hosts always get 1, and their down-sample fields are never read.
    if (!HostIsAfterEffects(in_data)) {
        return 1;
    }
    uint32_t den = axis == kAxisX ? in_data->downsample_x.den : in_data->downsample_y.den;
    if (den == 0) {
        return 1;
    }
    // For example, a denominator of 256 gives 128, and 4 gives 4.
    return den > 128 ? 128 : static_cast<int32_t>(den);
}

PF_Err HostGuard(PF_InData* in_data, PF_EffectWorld* output)
{
    // The fields run alpha, red, green, blue, so this is opaque pure blue.
    const PF_Pixel blue{255, 0, 0, 255};
    return in_data->utils->fill(in_data->effect_ref, &blue, nullptr, output);
}

PF_Err PassThrough(PF_InData* in_data, PF_ParamDef* params[], PF_EffectWorld* output)
{
    return in_data->utils->copy(in_data->effect_ref, InputLayer(params), output, nullptr, nullptr);
}

float PixelAspect(const PF_InData* in_data)
{
    const PF_RationalScale& par = in_data->pixel_aspect_ratio;
    if (par.num == 0 || par.den == 0) {
        return 1.0f;
    }
    // The division is done in double and only the quotient is narrowed to float.
    return static_cast<float>(static_cast<double>(par.num) / static_cast<double>(par.den));
}

PF_Err IterateOutput(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output, void* context,
                     PF_IteratePixel8Func pix8, PF_IteratePixel16Func pix16, const PF_Rect* area, int32_t progressFinal)
{
    // The output's depth alone picks the service. The input is handed over as it is.
    if (IsDeep(output)) {
        return in_data->utils->iterate16(in_data, 0, progressFinal, input, area, context, pix16, output);
    }
    return in_data->utils->iterate(in_data, 0, progressFinal, input, area, context, pix8, output);
}
