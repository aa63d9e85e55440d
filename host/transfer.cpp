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
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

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
        c = Rgb{l + (c.r - l) * (1 - l) / (x - l), l + (c.g - l) * (1 - l) / (x - l),
                l + (c.b - l) * (1 - l) / (x - l)};
    }
    return c;
}

Rgb SetLum(const Rgb& c, double l)
{
    const double d = l - Lum(c);
    return ClipColor(Rgb{c.r + d, c.g + d, c.b + d});
}

double Sat(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

Rgb SetSat(const Rgb& c, double s)
{
    // Each channel's place among the three, equal ones in the order red, green, blue: of two equal
    // channels the later one is the larger, whose rescaled value may differ from the other's by a
    // rounding. Places rather than a sort keep the channels in registers and the branches out.
    const int pr = (c.g < c.r) + (c.b < c.r);
    const int pg = (c.r <= c.g) + (c.b < c.g);
    const int pb = (c.r <= c.b) + (c.g <= c.b);
    const double mn = std::min({c.r, c.g, c.b});
    const double mx = std::max({c.r, c.g, c.b});
    if (!(mx > mn)) {
        return Rgb{0, 0, 0};
    }
    const double mid = pr == 1 ? c.r : pg == 1 ? c.g : c.b;
    const double t = (mid - mn) * s / (mx - mn);
    auto placed = [&](int p) { return p == 0 ? 0.0 : p == 1 ? t : s; };
    return Rgb{placed(pr), placed(pg), placed(pb)};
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

template <int M>
constexpr bool kSeparable =
    !(M == PF_Xfer_HUE || M == PF_Xfer_SATURATION || M == PF_Xfer_COLOR || M == PF_Xfer_LUMINOSITY);

template <int M>
double Separable(double cb, double cs)
{
    if constexpr (M == PF_Xfer_ADD || M == PF_Xfer_LINEAR_DODGE) {
        return std::min(1.0, cb + cs);
    } else if constexpr (M == PF_Xfer_MULTIPLY) {
        return cb * cs;
    } else if constexpr (M == PF_Xfer_SCREEN) {
        return cb + cs - cb * cs;
    } else if constexpr (M == PF_Xfer_OVERLAY) {
        return HardLight(cs, cb);
    } else if constexpr (M == PF_Xfer_SOFT_LIGHT) {
        if (cs <= 0.5) {
            return cb - (1 - 2 * cs) * cb * (1 - cb);
        }
        const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
        return cb + (2 * cs - 1) * (d - cb);
    } else if constexpr (M == PF_Xfer_HARD_LIGHT) {
        return HardLight(cb, cs);
    } else if constexpr (M == PF_Xfer_DARKEN) {
        return std::min(cb, cs);
    } else if constexpr (M == PF_Xfer_LIGHTEN) {
        return std::max(cb, cs);
    } else if constexpr (M == PF_Xfer_DIFFERENCE) {
        return std::fabs(cb - cs);
    } else if constexpr (M == PF_Xfer_COLOR_DODGE) {
        return ColorDodge(cb, cs);
    } else if constexpr (M == PF_Xfer_COLOR_BURN) {
        return ColorBurn(cb, cs);
    } else if constexpr (M == PF_Xfer_EXCLUSION) {
        return cb + cs - 2 * cb * cs;
    } else if constexpr (M == PF_Xfer_LINEAR_BURN) {
        return std::max(0.0, cb + cs - 1);
    } else if constexpr (M == PF_Xfer_LINEAR_LIGHT) {
        return std::clamp(cb + 2 * cs - 1, 0.0, 1.0);
    } else if constexpr (M == PF_Xfer_VIVID_LIGHT) {
        return cs <= 0.5 ? ColorBurn(cb, 2 * cs) : ColorDodge(cb, 2 * cs - 1);
    } else if constexpr (M == PF_Xfer_PIN_LIGHT) {
        return cs <= 0.5 ? std::min(cb, 2 * cs) : std::max(cb, 2 * cs - 1);
    } else {
        static_assert(!kSeparable<M>);
        return cb;
    }
}

template <int M>
Rgb Blend(const Rgb& cb, const Rgb& cs)
{
    if constexpr (M == PF_Xfer_HUE) {
        return SetLum(SetSat(cs, Sat(cb)), Lum(cb));
    } else if constexpr (M == PF_Xfer_SATURATION) {
        return SetLum(SetSat(cb, Sat(cs)), Lum(cb));
    } else if constexpr (M == PF_Xfer_COLOR) {
        return SetLum(cs, Lum(cb));
    } else if constexpr (M == PF_Xfer_LUMINOSITY) {
        return SetLum(cb, Lum(cs));
    } else {
        return Rgb{Separable<M>(cb.r, cs.r), Separable<M>(cb.g, cs.g), Separable<M>(cb.b, cs.b)};
    }
}

template <class P>
constexpr bool kDeep = sizeof(P) == sizeof(PF_Pixel16);

template <class P>
constexpr double Full()
{
    return kDeep<P> ? 32768.0 : 255.0;
}

// v / 255 for every 8-bit value: the same quotients as the division, without one per channel.
constexpr std::array<double, 256> kUnits8 = [] {
    std::array<double, 256> u{};
    for (int v = 0; v < 256; ++v) {
        u[v] = v / 255.0;
    }
    return u;
}();

template <class P>
double Unit(uint32_t v)
{
    if constexpr (kDeep<P>) {
        return static_cast<double>(std::min<uint32_t>(v, 32768)) * (1.0 / 32768.0); // exact, as / 32768
    } else {
        return kUnits8[v];
    }
}

// floor(v x full + 0.5) clamped to 0..full: within the range the floor of a positive value is its
// truncation; NaN gives 0. Clamped before the truncation, without branches: blends that saturate
// (Add, Color Dodge) send values past either end at random.
template <class P>
auto Store(double v)
{
    using C = decltype(P{}.alpha);
    double x = v * Full<P>() + 0.5;
    x = x > 0 ? x : 0.0;
    x = x < Full<P>() ? x : Full<P>();
    return static_cast<C>(static_cast<int32_t>(x));
}

// One channel's composite, Cb + (B - Cb) k, as stored.
template <class D>
auto Mix(double cb, double bl, double k)
{
    return Store<D>(cb + (bl - cb) * k);
}

// The stored channel for every pair of 8-bit channels (destination x 256 + source) at weight 1, for a
// separable mode: built once per mode, on first use.
template <int M>
const uint8_t* FullWeightTable()
{
    static std::unique_ptr<uint8_t[]> table;
    static std::once_flag once;
    std::call_once(once, [] {
        table = std::make_unique<uint8_t[]>(256 * 256);
        for (int cb = 0; cb < 256; ++cb) {
            for (int cs = 0; cs < 256; ++cs) {
                table[cb * 256 + cs] = Mix<PF_Pixel>(kUnits8[cb], Separable<M>(kUnits8[cb], kUnits8[cs]), 1.0);
            }
        }
    });
    return table.get();
}

struct Job {
    const PF_EffectWorld* src;
    PF_EffectWorld* dst;
    int64_t sx, sy, dx, dy;
    int32_t w;
    double opacity;
    bool rgbOnly;
    const uint8_t* fullWeight; // 8-bit pairs at weight 1 (separable modes, 8-bit worlds), or null
};

// Rows [a, b) of the rectangle in mode M: the rule above, per pixel, with what a weight of 1 or 0
// makes of it taken from the table or the destination.
template <class S, class D, int M>
void Rows(const Job& job, int32_t a, int32_t b)
{
    for (int32_t j = a; j < b; ++j) {
        const S* in = Row<const S>(job.src, job.sy + j) + job.sx;
        D* out = Row<D>(job.dst, job.dy + j) + job.dx;
        for (int32_t i = 0; i < job.w; ++i) {
            const S s = in[i];
            D d = out[i];
            const double k = job.opacity * Unit<S>(s.alpha);
            if (!job.rgbOnly) {
                d.alpha = Store<D>(k + Unit<D>(d.alpha) * (1 - k));
            }
            if constexpr (kSeparable<M> && !kDeep<S> && !kDeep<D>) {
                if (k == 1.0 && job.fullWeight != nullptr) {
                    d.red = job.fullWeight[d.red * 256 + s.red];
                    d.green = job.fullWeight[d.green * 256 + s.green];
                    d.blue = job.fullWeight[d.blue * 256 + s.blue];
                    out[i] = d;
                    continue;
                }
            }
            if constexpr ((M == PF_Xfer_ADD || M == PF_Xfer_LINEAR_DODGE) && kDeep<S> && kDeep<D>) {
                if (k == 1.0) {
                    // Channels in 1/32768 add and clip exactly in doubles: the sum of the whole values.
                    auto add = [](uint32_t b, uint32_t a) {
                        return static_cast<uint16_t>(
                            std::min<uint32_t>(32768, std::min<uint32_t>(b, 32768) + std::min<uint32_t>(a, 32768)));
                    };
                    d.red = add(d.red, s.red);
                    d.green = add(d.green, s.green);
                    d.blue = add(d.blue, s.blue);
                    out[i] = d;
                    continue;
                }
            }
            const Rgb cb{Unit<D>(d.red), Unit<D>(d.green), Unit<D>(d.blue)};
            if (kSeparable<M> && k == 0.0) {
                // Cb + (B - Cb) 0 is Cb: B is finite for every separable mode.
                d.red = Store<D>(cb.r);
                d.green = Store<D>(cb.g);
                d.blue = Store<D>(cb.b);
            } else {
                const Rgb cs{Unit<S>(s.red), Unit<S>(s.green), Unit<S>(s.blue)};
                const Rgb bl = Blend<M>(cb, cs);
                d.red = Mix<D>(cb.r, bl.r, k);
                d.green = Mix<D>(cb.g, bl.g, k);
                d.blue = Mix<D>(cb.b, bl.b, k);
            }
            out[i] = d;
        }
    }
}

using RowsFn = void (*)(const Job&, int32_t, int32_t);

template <class S, class D>
RowsFn RowsOfMode(PF_XferMode mode)
{
    switch (mode) {
    case PF_Xfer_ADD: return Rows<S, D, PF_Xfer_ADD>;
    case PF_Xfer_MULTIPLY: return Rows<S, D, PF_Xfer_MULTIPLY>;
    case PF_Xfer_SCREEN: return Rows<S, D, PF_Xfer_SCREEN>;
    case PF_Xfer_OVERLAY: return Rows<S, D, PF_Xfer_OVERLAY>;
    case PF_Xfer_SOFT_LIGHT: return Rows<S, D, PF_Xfer_SOFT_LIGHT>;
    case PF_Xfer_HARD_LIGHT: return Rows<S, D, PF_Xfer_HARD_LIGHT>;
    case PF_Xfer_DARKEN: return Rows<S, D, PF_Xfer_DARKEN>;
    case PF_Xfer_LIGHTEN: return Rows<S, D, PF_Xfer_LIGHTEN>;
    case PF_Xfer_DIFFERENCE: return Rows<S, D, PF_Xfer_DIFFERENCE>;
    case PF_Xfer_HUE: return Rows<S, D, PF_Xfer_HUE>;
    case PF_Xfer_SATURATION: return Rows<S, D, PF_Xfer_SATURATION>;
    case PF_Xfer_COLOR: return Rows<S, D, PF_Xfer_COLOR>;
    case PF_Xfer_LUMINOSITY: return Rows<S, D, PF_Xfer_LUMINOSITY>;
    case PF_Xfer_COLOR_DODGE: return Rows<S, D, PF_Xfer_COLOR_DODGE>;
    case PF_Xfer_COLOR_BURN: return Rows<S, D, PF_Xfer_COLOR_BURN>;
    case PF_Xfer_EXCLUSION: return Rows<S, D, PF_Xfer_EXCLUSION>;
    case PF_Xfer_LINEAR_DODGE: return Rows<S, D, PF_Xfer_LINEAR_DODGE>;
    case PF_Xfer_LINEAR_BURN: return Rows<S, D, PF_Xfer_LINEAR_BURN>;
    case PF_Xfer_LINEAR_LIGHT: return Rows<S, D, PF_Xfer_LINEAR_LIGHT>;
    case PF_Xfer_VIVID_LIGHT: return Rows<S, D, PF_Xfer_VIVID_LIGHT>;
    case PF_Xfer_PIN_LIGHT: return Rows<S, D, PF_Xfer_PIN_LIGHT>;
    default: return nullptr;
    }
}

// The table at weight 1 for a separable mode between 8-bit worlds, null for the others.
const uint8_t* FullWeightTableOfMode(PF_XferMode mode)
{
    switch (mode) {
    case PF_Xfer_ADD: return FullWeightTable<PF_Xfer_ADD>();
    case PF_Xfer_MULTIPLY: return FullWeightTable<PF_Xfer_MULTIPLY>();
    case PF_Xfer_SCREEN: return FullWeightTable<PF_Xfer_SCREEN>();
    case PF_Xfer_OVERLAY: return FullWeightTable<PF_Xfer_OVERLAY>();
    case PF_Xfer_SOFT_LIGHT: return FullWeightTable<PF_Xfer_SOFT_LIGHT>();
    case PF_Xfer_HARD_LIGHT: return FullWeightTable<PF_Xfer_HARD_LIGHT>();
    case PF_Xfer_DARKEN: return FullWeightTable<PF_Xfer_DARKEN>();
    case PF_Xfer_LIGHTEN: return FullWeightTable<PF_Xfer_LIGHTEN>();
    case PF_Xfer_DIFFERENCE: return FullWeightTable<PF_Xfer_DIFFERENCE>();
    case PF_Xfer_COLOR_DODGE: return FullWeightTable<PF_Xfer_COLOR_DODGE>();
    case PF_Xfer_COLOR_BURN: return FullWeightTable<PF_Xfer_COLOR_BURN>();
    case PF_Xfer_EXCLUSION: return FullWeightTable<PF_Xfer_EXCLUSION>();
    case PF_Xfer_LINEAR_DODGE: return FullWeightTable<PF_Xfer_LINEAR_DODGE>();
    case PF_Xfer_LINEAR_BURN: return FullWeightTable<PF_Xfer_LINEAR_BURN>();
    case PF_Xfer_LINEAR_LIGHT: return FullWeightTable<PF_Xfer_LINEAR_LIGHT>();
    case PF_Xfer_VIVID_LIGHT: return FullWeightTable<PF_Xfer_VIVID_LIGHT>();
    case PF_Xfer_PIN_LIGHT: return FullWeightTable<PF_Xfer_PIN_LIGHT>();
    default: return nullptr;
    }
}

} // namespace

bool KnownTransferMode(PF_XferMode mode)
{
    return (mode >= PF_Xfer_ADD && mode <= PF_Xfer_LUMINOSITY) ||
           (mode >= PF_Xfer_COLOR_DODGE && mode <= PF_Xfer_EXCLUSION) ||
           (mode >= PF_Xfer_LINEAR_DODGE && mode <= PF_Xfer_PIN_LIGHT);
}

PF_Err TransferRect(const PF_Rect* src_rect, const PF_EffectWorld* src, const PF_CompositeMode* mode, int32_t dest_x,
                    int32_t dest_y, PF_EffectWorld* dst, ThreadPool* pool, const HostState* host)
{
    const PF_Rect r = src_rect != nullptr ? *src_rect : WholeRect(src);
    // Offsets i, j within the rectangle that have a source pixel and a destination pixel.
    const int64_t i0 = std::max<int64_t>({0, -static_cast<int64_t>(r.left), -static_cast<int64_t>(dest_x)});
    const int64_t j0 = std::max<int64_t>({0, -static_cast<int64_t>(r.top), -static_cast<int64_t>(dest_y)});
    const int64_t i1 =
        std::min<int64_t>({static_cast<int64_t>(r.right) - r.left, static_cast<int64_t>(src->width) - r.left,
                           static_cast<int64_t>(dst->width) - dest_x});
    const int64_t j1 =
        std::min<int64_t>({static_cast<int64_t>(r.bottom) - r.top, static_cast<int64_t>(src->height) - r.top,
                           static_cast<int64_t>(dst->height) - dest_y});
    if (i1 <= i0 || j1 <= j0) {
        return PF_Err_NONE;
    }
    Job job{};
    job.dst = dst;
    job.sx = r.left + i0;
    job.sy = r.top + j0;
    job.dx = dest_x + i0;
    job.dy = dest_y + j0;
    job.w = static_cast<int32_t>(i1 - i0);
    job.opacity = IsDeepWorld(dst) ? std::min<double>(mode->opacitySu, 32768) / 32768.0 : mode->opacity / 255.0;
    job.rgbOnly = mode->rgb_only != 0;
    const int32_t h = static_cast<int32_t>(j1 - j0);
    ForPixelTypes(src, dst, [&]<class S, class D>(const PF_EffectWorld* from) {
        job.src = from;
        const RowsFn fn = RowsOfMode<S, D>(mode->xfer);
        if (fn == nullptr) {
            return;
        }
        if (!kDeep<S> && !kDeep<D> && job.opacity == 1.0) {
            job.fullWeight = FullWeightTableOfMode(mode->xfer);
        }
        auto rows = [&](int32_t a, int32_t b) { fn(job, a, b); };
        auto stop = [host] { return host != nullptr && host->Cancelled(); };
        ParallelRows(pool, 0, h, job.w, rows, &stop);
    });
    return PF_Err_NONE;
}

} // namespace host::detail
