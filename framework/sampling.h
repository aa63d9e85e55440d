// The host's samplers by pixel type, so that one pixel routine serves both depths: every effect samples
// through these. A position is either 16.16 as the host takes it, or in pixels (float or double), handed
// over as FixedAddHalfTruncated of each coordinate.
//
//     PointSample(ctx.inData, &ctx.sampler, sx, sy, out);            // bilinear at a point
//     AreaSample(ctx.inData, &ctx.sampler, fx, fy, &mean);           // the mean over the sampler's radii
#pragma once

#include "sdk/pf_fixed.h"
#include "sdk/pf_interface.h"

// The layer of `sampler` at (x, y): bilinear between its four pixels.
inline PF_Err PointSample(const PF_InData* in_data, const PF_SampPB* sampler, PF_Fixed x, PF_Fixed y, PF_Pixel* out)
{
    return in_data->utils->subpixel_sample(in_data->effect_ref, x, y, sampler, out);
}
inline PF_Err PointSample(const PF_InData* in_data, const PF_SampPB* sampler, PF_Fixed x, PF_Fixed y, PF_Pixel16* out)
{
    return in_data->utils->subpixel_sample16(in_data->effect_ref, x, y, sampler, out);
}
inline PF_Err PointSample(const PF_InData* in_data, const PF_SampPB* sampler, double x, double y, PF_Pixel* out)
{
    return PointSample(in_data, sampler, FixedAddHalfTruncated(x), FixedAddHalfTruncated(y), out);
}
inline PF_Err PointSample(const PF_InData* in_data, const PF_SampPB* sampler, double x, double y, PF_Pixel16* out)
{
    return PointSample(in_data, sampler, FixedAddHalfTruncated(x), FixedAddHalfTruncated(y), out);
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
inline PF_Err AreaSample(const PF_InData* in_data, const PF_SampPB* sampler, double x, double y, PF_Pixel* out)
{
    return AreaSample(in_data, sampler, FixedAddHalfTruncated(x), FixedAddHalfTruncated(y), out);
}
inline PF_Err AreaSample(const PF_InData* in_data, const PF_SampPB* sampler, double x, double y, PF_Pixel16* out)
{
    return AreaSample(in_data, sampler, FixedAddHalfTruncated(x), FixedAddHalfTruncated(y), out);
}
