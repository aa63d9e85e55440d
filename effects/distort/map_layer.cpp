#include "effects/distort/map_layer.h"

PF_Err SetUpMapDistortion(MapDistortion& d, PF_InData* in_data, PF_ParamDef* params[], const PF_EffectWorld* output,
                          EdgeBounds bounds, const MapDistortionParams& indices, PF_ParamDef* map)
{
    SetUpSourceSampling(d, in_data, params, bounds, indices.edgeBehavior, indices.superSample);
    d.invPixelAspect = static_cast<float>(1.0 / d.pixelAspect);
    d.width = output->width;
    d.height = output->height;
    const PF_Err checkoutErr = CheckoutMapLayer(in_data, indices.map, map);
    SetUpMapSampling(d, d.sampler, checkoutErr, map, output);
    return checkoutErr;
}
