// The host's samplers by pixel type, so that one pixel routine serves both depths.
#pragma once

#include "sdk/pf_interface.h"

// The layer of `sampler` at (x, y) in 16.16: bilinear between its four pixels.
inline PF_Err PointSample(const PF_InData* in_data, const PF_SampPB* sampler, PF_Fixed x, PF_Fixed y, PF_Pixel* out)
{
    return in_data->utils->subpixel_sample(in_data->effect_ref, x, y, sampler, out);
}
inline PF_Err PointSample(const PF_InData* in_data, const PF_SampPB* sampler, PF_Fixed x, PF_Fixed y, PF_Pixel16* out)
{
    return in_data->utils->subpixel_sample16(in_data->effect_ref, x, y, sampler, out);
}

// The mean of the layer over the box of the sampler's radii around (x, y).
inline PF_Err AreaSample(const PF_InData* in_data, const PF_SampPB* sampler, PF_Fixed x, PF_Fixed y, PF_Pixel* out)
{
    return in_data->utils->area_sample(in_data->effect_ref, x, y, sampler, out);
}
inline PF_Err AreaSample(const PF_InData* in_data, const PF_SampPB* sampler, PF_Fixed x, PF_Fixed y, PF_Pixel16* out)
{
    return in_data->utils->area_sample16(in_data->effect_ref, x, y, sampler, out);
}
