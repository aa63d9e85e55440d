// What the distortions share: the "Edge Behavior" pop-up, the rule that folds a source position back
// into the layer, and the sampling of the input at a source position.
#pragma once

#include <cstdint>

#include "framework/numeric.h"
#include "framework/supersample.h"
#include "sdk/pf_interface.h"

enum EdgeBehavior : int16_t { kEdgeNone = 1, kEdgeRepeat = 2, kEdgeWrap = 3, kEdgeMirror = 4 };

inline constexpr const char* kEdgeBehaviorLabel = "Edge Behavior";
inline constexpr const char* kEdgeBehaviorItems = "None|Repeat|Wrap|Mirror";

// Folds coordinate c into 0..L by the mode (L is the last coordinate left alone and the period of Wrap
// and Mirror). Coordinates inside [0, L) and every coordinate under None (or an unknown mode) come
// back unchanged, and so does a coordinate that is not a number. A bound L <= 0 folds every outside
// coordinate to 0.
float ApplyEdgeBehavior(float c, int32_t L, int16_t mode);
double ApplyEdgeBehavior(double c, int32_t L, int16_t mode);

// Clamps v into 0..last; NaN (from parameters no user can set) lands on 0.
inline float ClampToAxis(float v, int32_t last)
{
    if (!(v > 0.0f)) {
        return 0.0f;
    }
    return v > static_cast<double>(last) ? static_cast<float>(last) : v;
}

// The host's sample of the sampler's image at a 16.16 source position: subpixel_sample at 8 bits,
// subpixel_sample16 at 16. Positions in pixels (float or double) take the overloads below.
inline void SampleAt(const PF_InData* in_data, const PF_SampPB* sampler, PF_Fixed sx, PF_Fixed sy, PF_Pixel* out)
{
    in_data->utils->subpixel_sample(in_data->effect_ref, sx, sy, sampler, out);
}

inline void SampleAt(const PF_InData* in_data, const PF_SampPB* sampler, PF_Fixed sx, PF_Fixed sy, PF_Pixel16* out)
{
    in_data->utils->subpixel_sample16(in_data->effect_ref, sx, sy, sampler, out);
}

// The same at a source position in pixels, as 16.16 by FixedAddHalfTruncated.
inline void SampleAt(const PF_InData* in_data, const PF_SampPB* sampler, double sx, double sy, PF_Pixel* out)
{
    SampleAt(in_data, sampler, FixedAddHalfTruncated(sx), FixedAddHalfTruncated(sy), out);
}

inline void SampleAt(const PF_InData* in_data, const PF_SampPB* sampler, double sx, double sy, PF_Pixel16* out)
{
    SampleAt(in_data, sampler, FixedAddHalfTruncated(sx), FixedAddHalfTruncated(sy), out);
}

// The plain and super-sampled pixel functions of a distortion whose whole work at a position is
// `Map::Sample(context, x, y, pixel)` (map, fold and sample): the output starts as the input pixel and
// takes the sample; the twin takes a sample at every sub-position and resolves them. `Context` has
// `superSampleCount`, the number of sub-samples (9 or 25) Render chose the twin for.
template <typename Map, typename Context, typename Pixel>
PF_Err MappedPixel(void* refcon, int32_t x, int32_t y, Pixel* in, Pixel* out)
{
    *out = *in;
    Map::Sample(static_cast<const Context*>(refcon), x, y, out);
    return PF_Err_NONE;
}

template <typename Map, typename Context, typename Pixel>
PF_Err MappedSuperPixel(void* refcon, int32_t x, int32_t y, Pixel* in, Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    SuperSamplePixel(
        ctx->superSampleCount, x, y, [ctx](float px, float py, Pixel* sub) { Map::Sample(ctx, px, py, sub); }, out);
    return PF_Err_NONE;
}
