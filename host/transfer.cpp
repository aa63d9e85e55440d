// transfer_rect: one world laid over another with a blending mode and an opacity.
//
// Channels are taken as 0..1 (8 bits / 255, 16 bits / 32768; 16-bit values above 32768 read as 1).
// Cb is the destination (backdrop), Cs the source; B(Cb, Cs) per mode:
//   Add, Linear Dodge   min(1, Cb + Cs)          Multiply     Cb Cs
//   Screen              Cb + Cs - Cb Cs          Overlay      HardLight(Cs, Cb)
//   Hard Light          Cs <= .5 ? 2 Cb Cs : 1 - 2 (1 - Cb)(1 - Cs)
//   Soft Light          Cs <= .5 ? Cb - (1 - 2 Cs) Cb (1 - Cb) : Cb + (2 Cs - 1)(D(Cb) - Cb),
//                       D(x) = x <= .25 ? ((16 x - 12) x + 4) x : sqrt(x)
//   Darken              min(Cb, Cs)              Lighten      max(Cb, Cs)
//   Difference          |Cb - Cs|                Exclusion    Cb + Cs - 2 Cb Cs
//   Color Dodge         Cb = 0 ? 0 : Cs = 1 ? 1 : min(1, Cb / (1 - Cs))
//   Color Burn          Cb = 1 ? 1 : Cs = 0 ? 0 : 1 - min(1, (1 - Cb) / Cs)
//   Linear Burn         max(0, Cb + Cs - 1)      Linear Light clamp(Cb + 2 Cs - 1, 0, 1)
//   Vivid Light         Cs <= .5 ? ColorBurn(Cb, 2 Cs) : ColorDodge(Cb, 2 Cs - 1)
//   Pin Light           Cs <= .5 ? min(Cb, 2 Cs) : max(Cb, 2 Cs - 1)
//   Hue                 SetLum(SetSat(Cs, Sat(Cb)), Lum(Cb))
//   Saturation          SetLum(SetSat(Cb, Sat(Cs)), Lum(Cb))
//   Color               SetLum(Cs, Lum(Cb))      Luminosity   SetLum(Cb, Lum(Cs))
// with Lum = 0.3 R + 0.59 G + 0.11 B and SetLum, ClipColor, Sat, SetSat of the W3C compositing text.
// Composite: k = opacity (8-bit destination: opacity / 255; 16-bit: opacitySu / 32768) x source
// alpha; colour Cb + (B - Cb) k; alpha kept when rgb_only is 1, else k + Ab (1 - k) (source over).
// Stored rounded to nearest and clamped. Source pixel (left + i, top + j) of the rectangle lands on
// (dest_x + i, dest_y + j); the rectangle is clipped to both worlds.
#include <algorithm>
#include <cmath>

#include "host/pixels.h"
#include "host/services.h"

namespace host::detail {

namespace {

struct Rgb {
    double r, g, b;
};

double Lum(const Rgb& c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; }

Rgb ClipColor(Rgb c)
{
    const double l = Lum(c);
    const double n = std::min({c.r, c.g, c.b});
    const double x = std::max({c.r, c.g, c.b});
    if (n < 0) {
        c = Rgb{l + (c.r - l) * l / (l - n), l + (c.g - l) * l / (l - n), l + (c.b - l) * l / (l - n)};
    }
    if (x > 1) {
        c = Rgb{l + (c.r - l) * (1 - l) / (x - l), l + (c.g - l) * (1 - l) / (x - l), l + (c.b - l) * (1 - l) / (x - l)};
    }
    return c;
}

Rgb SetLum(const Rgb& c, double l)
{
    const double d = l - Lum(c);
    return ClipColor(Rgb{c.r + d, c.g + d, c.b + d});
}

double Sat(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

Rgb SetSat(Rgb c, double s)
{
    double* ch[3] = {&c.r, &c.g, &c.b};
    std::sort(ch, ch + 3, [](const double* a, const double* b) { return *a < *b; });
    double& mn = *ch[0];
    double& mid = *ch[1];
    double& mx = *ch[2];
    if (mx > mn) {
        mid = (mid - mn) * s / (mx - mn);
        mx = s;
    } else {
        mid = 0;
        mx = 0;
    }
    mn = 0;
    return c;
}

double ColorDodge(double cb, double cs)
{
    if (cb == 0) {
        return 0;
    }
    if (cs >= 1) {
        return 1;
    }
    return std::min(1.0, cb / (1 - cs));
}

double ColorBurn(double cb, double cs)
{
    if (cb >= 1) {
        return 1;
    }
    if (cs <= 0) {
        return 0;
    }
    return 1 - std::min(1.0, (1 - cb) / cs);
}

double HardLight(double cb, double cs) { return cs <= 0.5 ? 2 * cb * cs : 1 - 2 * (1 - cb) * (1 - cs); }

double Separable(PF_XferMode mode, double cb, double cs)
{
    switch (mode) {
    case PF_Xfer_ADD:
    case PF_Xfer_LINEAR_DODGE: return std::min(1.0, cb + cs);
    case PF_Xfer_MULTIPLY: return cb * cs;
    case PF_Xfer_SCREEN: return cb + cs - cb * cs;
    case PF_Xfer_OVERLAY: return HardLight(cs, cb);
    case PF_Xfer_SOFT_LIGHT: {
        if (cs <= 0.5) {
            return cb - (1 - 2 * cs) * cb * (1 - cb);
        }
        const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
        return cb + (2 * cs - 1) * (d - cb);
    }
    case PF_Xfer_HARD_LIGHT: return HardLight(cb, cs);
    case PF_Xfer_DARKEN: return std::min(cb, cs);
    case PF_Xfer_LIGHTEN: return std::max(cb, cs);
    case PF_Xfer_DIFFERENCE: return std::fabs(cb - cs);
    case PF_Xfer_COLOR_DODGE: return ColorDodge(cb, cs);
    case PF_Xfer_COLOR_BURN: return ColorBurn(cb, cs);
    case PF_Xfer_EXCLUSION: return cb + cs - 2 * cb * cs;
    case PF_Xfer_LINEAR_BURN: return std::max(0.0, cb + cs - 1);
    case PF_Xfer_LINEAR_LIGHT: return std::clamp(cb + 2 * cs - 1, 0.0, 1.0);
    case PF_Xfer_VIVID_LIGHT: return cs <= 0.5 ? ColorBurn(cb, 2 * cs) : ColorDodge(cb, 2 * cs - 1);
    case PF_Xfer_PIN_LIGHT: return cs <= 0.5 ? std::min(cb, 2 * cs) : std::max(cb, 2 * cs - 1);
    default: return cb;
    }
}

Rgb Blend(PF_XferMode mode, const Rgb& cb, const Rgb& cs)
{
    switch (mode) {
    case PF_Xfer_HUE: return SetLum(SetSat(cs, Sat(cb)), Lum(cb));
    case PF_Xfer_SATURATION: return SetLum(SetSat(cb, Sat(cs)), Lum(cb));
    case PF_Xfer_COLOR: return SetLum(cs, Lum(cb));
    case PF_Xfer_LUMINOSITY: return SetLum(cb, Lum(cs));
    default: return Rgb{Separable(mode, cb.r, cs.r), Separable(mode, cb.g, cs.g), Separable(mode, cb.b, cs.b)};
    }
}

template <class P>
constexpr double Full()
{
    return sizeof(P) == sizeof(PF_Pixel16) ? 32768.0 : 255.0;
}

template <class P>
double Unit(uint32_t v)
{
    return std::min(static_cast<double>(v), Full<P>()) / Full<P>();
}

template <class P>
auto Store(double v)
{
    using C = decltype(P{}.alpha);
    return static_cast<C>(std::clamp(std::floor(v * Full<P>() + 0.5), 0.0, Full<P>()));
}

template <class S, class D>
void Composite(const PF_EffectWorld* src, PF_EffectWorld* dst, const PF_CompositeMode& mode, int64_t sx0, int64_t sy0,
               int64_t dx0, int64_t dy0, int32_t w, int32_t h, ThreadPool* pool, const std::atomic<bool>* stop)
{
    const double opacity = sizeof(D) == sizeof(PF_Pixel16) ? std::min<double>(mode.opacitySu, 32768) / 32768.0
                                                            : mode.opacity / 255.0;
    auto rows = [&](int32_t a, int32_t b) {
        for (int32_t j = a; j < b; ++j) {
            const S* in = Row<const S>(src, sy0 + j) + sx0;
            D* out = Row<D>(dst, dy0 + j) + dx0;
            for (int32_t i = 0; i < w; ++i) {
                const S& s = in[i];
                D& d = out[i];
                const double k = opacity * Unit<S>(s.alpha);
                const Rgb cb{Unit<D>(d.red), Unit<D>(d.green), Unit<D>(d.blue)};
                const Rgb cs{Unit<S>(s.red), Unit<S>(s.green), Unit<S>(s.blue)};
                const Rgb bl = Blend(mode.xfer, cb, cs);
                if (!mode.rgb_only) {
                    d.alpha = Store<D>(k + Unit<D>(d.alpha) * (1 - k));
                }
                d.red = Store<D>(cb.r + (bl.r - cb.r) * k);
                d.green = Store<D>(cb.g + (bl.g - cb.g) * k);
                d.blue = Store<D>(cb.b + (bl.b - cb.b) * k);
            }
        }
    };
    ParallelRows(pool, 0, h, w, rows, stop);
}

} // namespace

bool KnownTransferMode(PF_XferMode mode)
{
    return (mode >= PF_Xfer_ADD && mode <= PF_Xfer_LUMINOSITY) ||
           (mode >= PF_Xfer_COLOR_DODGE && mode <= PF_Xfer_EXCLUSION) ||
           (mode >= PF_Xfer_LINEAR_DODGE && mode <= PF_Xfer_PIN_LIGHT);
}

PF_Err TransferRect(const PF_Rect* src_rect, const PF_EffectWorld* src, const PF_CompositeMode* mode, int32_t dest_x,
                    int32_t dest_y, PF_EffectWorld* dst, ThreadPool* pool, const std::atomic<bool>* stop)
{
    const PF_Rect r = src_rect != nullptr ? *src_rect : WholeRect(src);
    // Offsets i, j within the rectangle that have a source pixel and a destination pixel.
    const int64_t i0 = std::max<int64_t>({0, -static_cast<int64_t>(r.left), -static_cast<int64_t>(dest_x)});
    const int64_t j0 = std::max<int64_t>({0, -static_cast<int64_t>(r.top), -static_cast<int64_t>(dest_y)});
    const int64_t i1 = std::min<int64_t>({static_cast<int64_t>(r.right) - r.left, static_cast<int64_t>(src->width) - r.left,
                                          static_cast<int64_t>(dst->width) - dest_x});
    const int64_t j1 = std::min<int64_t>({static_cast<int64_t>(r.bottom) - r.top, static_cast<int64_t>(src->height) - r.top,
                                          static_cast<int64_t>(dst->height) - dest_y});
    if (i1 <= i0 || j1 <= j0) {
        return PF_Err_NONE;
    }
    const int64_t sx = r.left + i0, sy = r.top + j0, dx = dest_x + i0, dy = dest_y + j0;
    const int32_t w = static_cast<int32_t>(i1 - i0), h = static_cast<int32_t>(j1 - j0);
    ForPixelTypes(src, dst, [&]<class S, class D>(const PF_EffectWorld* from) {
        Composite<S, D>(from, dst, *mode, sx, sy, dx, dy, w, h, pool, stop);
    });
    return PF_Err_NONE;
}

} // namespace host::detail
