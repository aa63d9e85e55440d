// The pixels of worlds as the services read and write them: validity, rows, the pixel types of a
// copy, the bilinear mix, whole rectangles and floor division.
#pragma once

#include <cstdint>

#include "host/image.h"
#include "sdk/pf_interface.h"

namespace host::detail {

// a / b rounded toward minus infinity.
inline int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// An image's whole area as a rectangle, whose 16-bit fields stop at 32767.
inline PF_Rect WholeRect(int32_t width, int32_t height)
{
    return PF_Rect{0, 0, static_cast<int16_t>(height < 32767 ? height : 32767),
                   static_cast<int16_t>(width < 32767 ? width : 32767)};
}
inline PF_Rect WholeRect(const PF_EffectWorld* w) { return WholeRect(w->width, w->height); }

// A world is usable as a source or destination: data, sane size and row stride.
bool ValidWorld(const PF_EffectWorld* w);
inline bool IsDeepWorld(const PF_EffectWorld* w) { return (w->world_flags & PF_WorldFlag_DEEP) != 0; }

// The two worlds share memory; a copy between them must read from a snapshot of the source.
bool Overlap(const PF_EffectWorld* a, const PF_EffectWorld* b);
Image Snapshot(const PF_EffectWorld* w);

template <class P>
P* Row(const PF_EffectWorld* w, int64_t y)
{
    return reinterpret_cast<P*>(reinterpret_cast<char*>(w->data) + y * static_cast<int64_t>(w->rowbytes));
}

// Calls f.template operator()<S, D>(source) with the pixel types of the two worlds, for a copy from
// `src` to `dst`; a source that shares memory with the destination is read from a snapshot.
template <class F>
void ForPixelTypes(const PF_EffectWorld* src, const PF_EffectWorld* dst, F&& f)
{
    Image snapshot;
    PF_EffectWorld snapWorld;
    if (Overlap(src, dst)) {
        snapshot = Snapshot(src);
        snapWorld = snapshot.World();
        src = &snapWorld;
    }
    const bool sd = IsDeepWorld(src), dd = IsDeepWorld(dst);
    if (!sd && !dd) {
        f.template operator()<PF_Pixel, PF_Pixel>(src);
    } else if (!sd && dd) {
        f.template operator()<PF_Pixel, PF_Pixel16>(src);
    } else if (sd && !dd) {
        f.template operator()<PF_Pixel16, PF_Pixel>(src);
    } else {
        f.template operator()<PF_Pixel16, PF_Pixel16>(src);
    }
}

// Bilinear between four pixels (p10 right of p00, p01 below it) at the fractions fx, fy (1/65536):
// each channel (alpha included) on its own, rounded to nearest.
template <class Pixel>
Pixel BilinearMix(const Pixel& p00, const Pixel& p10, const Pixel& p01, const Pixel& p11, uint64_t fx, uint64_t fy)
{
    const uint64_t w00 = (65536 - fx) * (65536 - fy), w10 = fx * (65536 - fy);
    const uint64_t w01 = (65536 - fx) * fy, w11 = fx * fy;
    using C = decltype(Pixel{}.alpha);
    auto mix = [&](C a, C b, C c, C d) {
        return static_cast<C>((w00 * a + w10 * b + w01 * c + w11 * d + (uint64_t{1} << 31)) >> 32);
    };
    Pixel out;
    out.alpha = mix(p00.alpha, p10.alpha, p01.alpha, p11.alpha);
    out.red = mix(p00.red, p10.red, p01.red, p11.red);
    out.green = mix(p00.green, p10.green, p01.green, p11.green);
    out.blue = mix(p00.blue, p10.blue, p01.blue, p11.blue);
    return out;
}

} // namespace host::detail
