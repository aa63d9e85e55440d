/*
 * Sets up the input's sampling, then the output's size, then a map sampler copied from the
 * input's.
 */
#include "effects/distort/map_layer.h"

void SetUpMapDistortion(MapDistortion& d, PF_InData* in_data, PF_ParamDef* params[], const PF_EffectWorld* output,
                        EdgeBounds bounds, SourcePopups popups, LayerCheckout& map)
{
    SetUpSourceSampling(d, in_data, params, bounds, popups);
    d.invPixelAspect = static_cast<float>(1.0 / d.pixelAspect);
    d.width = output->width;
    d.height = output->height;
    // This comes after SetUpSourceSampling, whose sampler it copies.
    SetUpMapSampling(d, d.sampler, map, output);
}
