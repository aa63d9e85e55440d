// transfer_rect: simple modes with opaque sources, opacity and source alpha as the weight, rgb_only,
// clipping to both worlds, and the codes it accepts; every mode, depth and opacity against the rule
// computed plainly, pixel by pixel.
#include <algorithm>
#include <cmath>
#include <random>

#include "tests/host/probe.h"

namespace {

using probe::Services;

PF_CompositeMode Mode(PF_XferMode xfer, uint8_t opacity = 255, bool rgbOnly = true, uint16_t opacitySu = 32768)
{
    PF_CompositeMode m{};
    m.xfer = xfer;
    m.opacity = opacity;
    m.rgb_only = rgbOnly ? 1 : 0;
    m.opacitySu = opacitySu;
    return m;
}

// One 8-bit source pixel laid over one 8-bit destination pixel.
PF_Pixel Over(const Services& sv, PF_Pixel dst, PF_Pixel src, const PF_CompositeMode& mode)
{
    host::Image d(1, 1, false), s(1, 1, false);
    d.At8(0, 0) = dst;
    s.At8(0, 0) = src;
    PF_EffectWorld dw = d.World(), sw = s.World();
    const PF_Rect r{0, 0, 1, 1};
    EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), PF_Quality_HI, 0, 0, &r, &sw, &mode, nullptr, 0, 0, &dw), PF_Err_NONE);
    return d.At8(0, 0);
}

::testing::AssertionResult Is(const PF_Pixel& p, int a, int r, int g, int b)
{
    if (p.alpha == a && p.red == r && p.green == g && p.blue == b) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "ARGB " << int(p.alpha) << " " << int(p.red) << " " << int(p.green) << " "
                                         << int(p.blue);
}

// ---- the rule, plainly -------------------------------------------------------------------------------

// transfer_rect's rule as first written, one pixel at a time in doubles (see host/transfer.cpp): the
// host's tables and loops must give these bytes for every mode, depth, opacity and pixel. Lum, ClipColor,
// SetLum and Sat are the host's own lines, kept so that the rule's Hue, Saturation, Color and Luminosity
// run whole around its sorting SetSat; LuminanceModesShiftAndClipAtBothDepths works them out by hand.
namespace rule {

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
D Composite(const S& s, D d, const PF_CompositeMode& mode)
{
    const double opacity =
        sizeof(D) == sizeof(PF_Pixel16) ? std::min<double>(mode.opacitySu, 32768) / 32768.0 : mode.opacity / 255.0;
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
    return d;
}

// transfer_rect by the rule: source pixel (left + i, top + j) of the rectangle over destination pixel
// (x + i, y + j), where both exist.
template <class S, class D>
void Transfer(const host::Image& src, const PF_Rect& r, const PF_CompositeMode& mode, int32_t x, int32_t y,
              host::Image& dst)
{
    for (int32_t j = 0; j < r.bottom - r.top; ++j) {
        for (int32_t i = 0; i < r.right - r.left; ++i) {
            const int32_t sx = r.left + i, sy = r.top + j, dx = x + i, dy = y + j;
            if (sx < 0 || sy < 0 || sx >= src.width() || sy >= src.height() || dx < 0 || dy < 0 || dx >= dst.width() ||
                dy >= dst.height()) {
                continue;
            }
            const S& s = *reinterpret_cast<const S*>(src.data() + int64_t{src.rowbytes()} * sy + sizeof(S) * sx);
            D& d = *reinterpret_cast<D*>(dst.data() + int64_t{dst.rowbytes()} * dy + sizeof(D) * dx);
            d = Composite(s, d, mode);
        }
    }
}

} // namespace rule

constexpr PF_XferMode kModes[] = {
    PF_Xfer_ADD,        PF_Xfer_MULTIPLY,     PF_Xfer_SCREEN,      PF_Xfer_OVERLAY,      PF_Xfer_SOFT_LIGHT,
    PF_Xfer_HARD_LIGHT, PF_Xfer_DARKEN,       PF_Xfer_LIGHTEN,     PF_Xfer_DIFFERENCE,   PF_Xfer_HUE,
    PF_Xfer_SATURATION, PF_Xfer_COLOR,        PF_Xfer_LUMINOSITY,  PF_Xfer_COLOR_DODGE,  PF_Xfer_COLOR_BURN,
    PF_Xfer_EXCLUSION,  PF_Xfer_LINEAR_DODGE, PF_Xfer_LINEAR_BURN, PF_Xfer_LINEAR_LIGHT, PF_Xfer_VIVID_LIGHT,
    PF_Xfer_PIN_LIGHT,
};

// Pixels that find the rule's corners: random channels, and channels from a short list of extremes
// (0, 1, half, full, past full at 16 bits) so that greys, ties between channels, empty and opaque
// alphas come often.
host::Image Pixels(int32_t width, int32_t height, bool deep, uint32_t seed)
{
    std::mt19937 rng(seed);
    const uint32_t full = deep ? 32768 : 255;
    const uint32_t extremes[] = {0, 1, full / 2, full / 2 + 1, full - 1, full, deep ? 32769u : full, deep ? 65535u : 0};
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t kind = rng() % 4;
            uint32_t c[4];
            for (uint32_t& v : c) {
                v = kind == 0 ? extremes[rng() % 8] : deep ? rng() % (kind == 1 ? 65536 : 32769) : rng() % 256;
            }
            if (kind == 2) {
                c[2] = c[1]; // a tie, or a grey
                c[3] = rng() % 2 ? c[1] : c[3];
            }
            if (deep) {
                image.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(c[0]), static_cast<uint16_t>(c[1]),
                                              static_cast<uint16_t>(c[2]), static_cast<uint16_t>(c[3])};
            } else {
                image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]),
                                           static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[3])};
            }
        }
    }
    return image;
}

template <class S, class D>
void RuleTransfer(const host::Image& src, const PF_Rect& r, const PF_CompositeMode& mode, int32_t x, int32_t y,
                  host::Image& dst)
{
    rule::Transfer<S, D>(src, r, mode, x, y, dst);
}

void ByRule(const host::Image& src, const PF_Rect& r, const PF_CompositeMode& mode, int32_t x, int32_t y,
            host::Image& dst)
{
    if (!src.deep() && !dst.deep()) {
        RuleTransfer<PF_Pixel, PF_Pixel>(src, r, mode, x, y, dst);
    } else if (!src.deep()) {
        RuleTransfer<PF_Pixel, PF_Pixel16>(src, r, mode, x, y, dst);
    } else if (!dst.deep()) {
        RuleTransfer<PF_Pixel16, PF_Pixel>(src, r, mode, x, y, dst);
    } else {
        RuleTransfer<PF_Pixel16, PF_Pixel16>(src, r, mode, x, y, dst);
    }
}

// Every mode, both rgb_only values, opacities none, full, past full (16 bits) and between, every pair of
// depths and some placements that clip: the host's bytes are the rule's.
TEST(TransferRect, EveryModeDepthAndOpacityGivesTheRulesBytes)
{
    struct Opacity {
        uint8_t opacity;
        uint16_t opacitySu;
    };
    const Opacity opacities[] = {{0, 0}, {255, 32768}, {1, 1}, {128, 16384}, {254, 32767}, {77, 40000}, {200, 9999}};
    struct Placement {
        PF_Rect rect;
        int32_t x, y;
    };
    const Placement placements[] = {{{0, 0, 24, 40}, 0, 0}, {{-3, 5, 30, 50}, -7, 2}, {{2, -4, 20, 33}, 9, -1}};
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        uint32_t seed = 1;
        for (bool srcDeep : {false, true}) {
            for (bool dstDeep : {false, true}) {
                for (PF_XferMode xfer : kModes) {
                    for (const Opacity& o : opacities) {
                        for (bool rgbOnly : {true, false}) {
                            const Placement& p = placements[seed % 3];
                            const host::Image src = Pixels(40, 24, srcDeep, seed++);
                            const host::Image before = Pixels(36, 26, dstDeep, seed++);
                            host::Image got = before, want = before;
                            PF_CompositeMode mode{};
                            mode.xfer = xfer;
                            mode.opacity = o.opacity;
                            mode.rgb_only = rgbOnly;
                            mode.opacitySu = o.opacitySu;
                            host::Image s = src;
                            PF_EffectWorld sw = s.World(), dw = got.World();
                            ASSERT_EQ(
                                sv.u()->transfer_rect(sv.ref(), 1, 0, 0, &p.rect, &sw, &mode, nullptr, p.x, p.y, &dw),
                                PF_Err_NONE);
                            ByRule(src, p.rect, mode, p.x, p.y, want);
                            EXPECT_TRUE(test::SameImage(got, want))
                                << "mode " << xfer << ", " << (srcDeep ? 16 : 8) << " over " << (dstDeep ? 16 : 8)
                                << " bits, opacity " << int(o.opacity) << "/" << o.opacitySu << ", rgb_only "
                                << rgbOnly;
                        }
                    }
                }
            }
        }
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

// Every pair of 8-bit channels (destination, source) in every mode, at full weight (where the host
// reads a table) and at weights between.
TEST(TransferRect, EveryPairOfEightBitChannelsGivesTheRulesBytes)
{
    host::Image src(256, 256, false), before(256, 256, false);
    for (int32_t y = 0; y < 256; ++y) {
        for (int32_t x = 0; x < 256; ++x) {
            const uint8_t a = static_cast<uint8_t>(x), b = static_cast<uint8_t>(y);
            before.At8(x, y) = PF_Pixel{static_cast<uint8_t>(a ^ b), a, b, static_cast<uint8_t>(a + b)};
            src.At8(x, y) = PF_Pixel{255, b, a, static_cast<uint8_t>(a * 7 + b)};
        }
    }
    host::Image translucent = src;
    for (int32_t y = 0; y < 256; ++y) {
        for (int32_t x = 0; x < 256; ++x) {
            translucent.At8(x, y).alpha = static_cast<uint8_t>(x * 31 + y * 17);
        }
    }
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        for (PF_XferMode xfer : kModes) {
            for (const host::Image* source : {&src, &translucent}) {
                for (uint8_t opacity : {255, 100}) {
                    PF_CompositeMode mode{};
                    mode.xfer = xfer;
                    mode.opacity = opacity;
                    mode.rgb_only = 0;
                    mode.opacitySu = 32768;
                    host::Image got = before, want = before, s = *source;
                    PF_EffectWorld sw = s.World(), dw = got.World();
                    ASSERT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &mode, nullptr, 0, 0, &dw),
                              PF_Err_NONE);
                    ByRule(*source, PF_Rect{0, 0, 256, 256}, mode, 0, 0, want);
                    EXPECT_TRUE(test::SameImage(got, want)) << "mode " << xfer << ", opacity " << int(opacity)
                                                            << (source == &src ? ", opaque" : ", translucent");
                }
            }
        }
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

// Hue and Saturation rescale the middle and largest channels of one colour: of two equal channels the
// later one (red, green, blue) takes the largest value, the other the rescaled one, which can differ by a
// rounding and so by one in the stored byte. Pixels where the order decides a byte, ties in each pair.
TEST(TransferRect, EqualChannelsKeepTheirOrderInHueAndSaturation)
{
    struct Case {
        PF_XferMode xfer;
        PF_Pixel dst, src, want;
    };
    const Case cases[] = {
        {PF_Xfer_HUE, {255, 108, 213, 90}, {255, 100, 100, 1}, {255, 181, 181, 58}},
        {PF_Xfer_HUE, {255, 83, 123, 230}, {255, 174, 113, 174}, {255, 210, 62, 210}},
        {PF_Xfer_HUE, {255, 230, 6, 171}, {255, 166, 251, 251}, {255, 0, 131, 131}},
        {PF_Xfer_SATURATION, {255, 241, 241, 51}, {255, 15, 255, 250}, {255, 247, 246, 6}},
        {PF_Xfer_SATURATION, {255, 129, 82, 129}, {255, 211, 226, 29}, {255, 217, 21, 218}},
        {PF_Xfer_SATURATION, {255, 117, 165, 165}, {255, 64, 167, 77}, {255, 79, 181, 182}},
    };
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        for (const Case& c : cases) {
            const PF_CompositeMode mode = Mode(c.xfer);
            const PF_Pixel want = rule::Composite(c.src, c.dst, mode);
            EXPECT_TRUE(Is(want, c.want.alpha, c.want.red, c.want.green, c.want.blue));
            EXPECT_TRUE(Is(Over(sv, c.dst, c.src, mode), want.alpha, want.red, want.green, want.blue))
                << "mode " << c.xfer << ", source " << int(c.src.red) << " " << int(c.src.green) << " "
                << int(c.src.blue);
        }
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

// The modes built on luminance, worked out with Lum = 0.3 R + 0.59 G + 0.11 B: SetLum shifts a colour to a
// luminance l and ClipColor brings it back into 0..1 around l, from below (l + (c - l) l / (l - min)) or
// from above (l + (c - l)(1 - l) / (max - l)). An opaque source at full opacity: the blend itself,
// rounded; the destination's alpha kept.
TEST(TransferRect, LuminanceModesShiftAndClipAtBothDepths)
{
    struct Case {
        PF_XferMode xfer;
        bool deep;
        PF_Pixel16 dst, src, want; // 8-bit values at 8 bits
    };
    const Case cases[] = {
        // cb (1, 0, 0) to the luminance of green, 0.59: (1.29, 0.29, 0.29), clipped from above:
        // 0.59 + (0.29 - 0.59) x 0.41 / 0.7 = 0.4143, 105.6 at 8 bits, 13575.3 at 16.
        {PF_Xfer_LUMINOSITY, false, {200, 255, 0, 0}, {255, 0, 255, 0}, {200, 255, 106, 106}},
        {PF_Xfer_LUMINOSITY, true, {20000, 32768, 0, 0}, {32768, 0, 32768, 0}, {20000, 32768, 13575, 13575}},
        // cs (1, 1, 0) to the luminance of blue, 0.11: (0.22, 0.22, -0.78), clipped from below:
        // 0.11 + 0.11 x 0.11 / 0.89 = 0.1236 (31.5, 4050.0) and 0.11 - 0.89 x 0.11 / 0.89 = 0.
        {PF_Xfer_COLOR, false, {200, 0, 0, 255}, {255, 255, 255, 0}, {200, 32, 32, 0}},
        {PF_Xfer_COLOR, true, {20000, 0, 0, 32768}, {32768, 32768, 32768, 0}, {20000, 4050, 4050, 0}},
        // 8 bits, cb (0.8, 0.4, 0.2): Sat 0.6, Lum 0.498. Hue: cs (0.2, 1, 0.6) at Sat 0.6 is
        // (0, 0.6, 0.3), Lum 0.387, shifted by 0.111: (0.111, 0.711, 0.411) = 28.3, 181.3, 104.8.
        {PF_Xfer_HUE, false, {200, 204, 102, 51}, {255, 51, 255, 153}, {200, 28, 181, 105}},
        // Saturation of cs (0, 0.2, 0) = 0.2: cb becomes (0.2, 0.0667, 0), Lum 0.0993, shifted by 0.3987:
        // (0.5987, 0.4653, 0.3987) = 152.7, 118.7, 101.7.
        {PF_Xfer_SATURATION, false, {200, 204, 102, 51}, {255, 0, 51, 0}, {200, 153, 119, 102}},
        // 16 bits, cb (0.75, 0.5, 0.25): Sat 0.5, Lum 0.5475. Hue: cs (0.25, 1, 0.5) at Sat 0.5 is
        // (0, 0.5, 0.1667), Lum 0.3133, shifted by 0.2342: (0.2342, 0.7342, 0.4008) = 7673.2, 24057.2, 13134.5.
        {PF_Xfer_HUE, true, {20000, 24576, 16384, 8192}, {32768, 8192, 32768, 16384}, {20000, 7673, 24057, 13135}},
        // Saturation of cs (0, 0.25, 0) = 0.25: cb becomes (0.25, 0.125, 0), Lum 0.14875, shifted by
        // 0.39875: (0.64875, 0.52375, 0.39875) = 21258.2, 17162.2, 13066.2.
        {PF_Xfer_SATURATION, true, {20000, 24576, 16384, 8192}, {32768, 0, 8192, 0}, {20000, 21258, 17162, 13066}},
    };
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        for (const Case& c : cases) {
            host::Image d(1, 1, c.deep), s(1, 1, c.deep);
            if (c.deep) {
                d.At16(0, 0) = c.dst;
                s.At16(0, 0) = c.src;
            } else {
                const auto to8 = [](const PF_Pixel16& p) {
                    return PF_Pixel{static_cast<uint8_t>(p.alpha), static_cast<uint8_t>(p.red),
                                    static_cast<uint8_t>(p.green), static_cast<uint8_t>(p.blue)};
                };
                d.At8(0, 0) = to8(c.dst);
                s.At8(0, 0) = to8(c.src);
            }
            PF_EffectWorld dw = d.World(), sw = s.World();
            const PF_CompositeMode mode = Mode(c.xfer);
            ASSERT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &mode, nullptr, 0, 0, &dw), PF_Err_NONE);
            const PF_Pixel16 got =
                c.deep ? d.At16(0, 0)
                       : PF_Pixel16{d.At8(0, 0).alpha, d.At8(0, 0).red, d.At8(0, 0).green, d.At8(0, 0).blue};
            EXPECT_TRUE(got.alpha == c.want.alpha && got.red == c.want.red && got.green == c.want.green &&
                        got.blue == c.want.blue)
                << "mode " << c.xfer << " at " << (c.deep ? 16 : 8) << " bits: ARGB " << got.alpha << " " << got.red
                << " " << got.green << " " << got.blue;
        }
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(TransferRect, SimpleModesWithOpaqueSources)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        const PF_Pixel cb{77, 100, 50, 250}, cs{255, 200, 60, 10};
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_ADD)), 77, 255, 110, 255));
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_LINEAR_DODGE)), 77, 255, 110, 255));
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_DARKEN)), 77, 100, 50, 10));
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_LIGHTEN)), 77, 200, 60, 250));
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_DIFFERENCE)), 77, 100, 10, 240));
        // 255 x 128 / 255, 100 x 200 / 255 = 78.4, 0
        EXPECT_TRUE(Is(Over(sv, PF_Pixel{255, 255, 100, 0}, PF_Pixel{255, 128, 200, 77}, Mode(PF_Xfer_MULTIPLY)), 255,
                       128, 78, 0));
        // Color: the source's hue and saturation (grey) at the destination's luminance (green: 0.59).
        EXPECT_TRUE(Is(Over(sv, PF_Pixel{255, 0, 255, 0}, PF_Pixel{255, 128, 128, 128}, Mode(PF_Xfer_COLOR)), 255, 150,
                       150, 150));
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(TransferRect, OpacityAndSourceAlphaWeighTheBlend)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        const PF_Pixel cb{0, 100, 0, 0};
        // Add 60 at weight 128 / 255: 100 + 60 x 0.502 = 130.1.
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{255, 60, 0, 0}, Mode(PF_Xfer_ADD, 128)), 0, 130, 0, 0));
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{128, 60, 0, 0}, Mode(PF_Xfer_ADD)), 0, 130, 0, 0));
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{255, 60, 0, 0}, Mode(PF_Xfer_ADD, 0)), 0, 100, 0, 0));
        // rgb_only 0: source over for alpha.
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{255, 60, 0, 0}, Mode(PF_Xfer_ADD, 255, false)), 255, 160, 0, 0));
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{128, 60, 0, 0}, Mode(PF_Xfer_ADD, 255, false)), 128, 130, 0, 0));
        EXPECT_TRUE(Is(Over(sv, PF_Pixel{128, 0, 0, 0}, PF_Pixel{128, 0, 0, 0}, Mode(PF_Xfer_ADD, 255, false)), 192, 0,
                       0, 0)); // 0.502 + 0.502 x 0.498 = 0.752
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(TransferRect, SixteenBitsUseOpacitySuAndConvertAnEightBitSource)
{
    auto r = probe::WithServices(host::Image(1, 1, true), [&](const Services& sv) {
        host::Image d(2, 1, true), s16(2, 1, true), s8(2, 1, false);
        d.Fill16(PF_Pixel16{32768, 10000, 0, 30000});
        s16.Fill16(PF_Pixel16{32768, 4000, 0, 0});
        s8.Fill8(PF_Pixel{255, 255, 0, 0});
        PF_EffectWorld dw = d.World(), w16 = s16.World(), w8 = s8.World();
        const PF_CompositeMode half = Mode(PF_Xfer_ADD, 0, true, 16384); // the 8-bit opacity is not used
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &w16, &half, nullptr, 0, 0, &dw), PF_Err_NONE);
        EXPECT_EQ(d.At16(1, 0).red, 12000);
        EXPECT_EQ(d.At16(1, 0).blue, 30000);
        const PF_CompositeMode lighten = Mode(PF_Xfer_LIGHTEN, 0, true, 40000); // above full counts as full
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &w8, &lighten, nullptr, 0, 0, &dw), PF_Err_NONE);
        EXPECT_EQ(d.At16(0, 0).red, 32768);
        EXPECT_EQ(d.At16(0, 0).blue, 30000);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(TransferRect, ClipsTheRectangleToBothWorlds)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        // Source 3x3, red = 10 x column + row; destination 4x4 of zeros.
        host::Image s = test::MakeImage8(3, 3, [](int32_t x, int32_t y) {
            return PF_Pixel{255, static_cast<uint8_t>(10 * x + y + 1), 0, 0};
        });
        host::Image d(4, 4, false);
        PF_EffectWorld sw = s.World(), dw = d.World();
        const PF_CompositeMode add = Mode(PF_Xfer_ADD);
        const PF_Rect beyond{0, 0, 10, 10}; // larger than the source
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, &beyond, &sw, &add, nullptr, 2, -1, &dw), PF_Err_NONE);
        std::string got;
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                got += std::to_string(d.At8(x, y).red) + (x < 3 ? " " : y < 3 ? " | " : "");
            }
        }
        // Source (i, j) lands on (2 + i, j - 1).
        EXPECT_EQ(got, "0 0 2 12 | 0 0 3 13 | 0 0 0 0 | 0 0 0 0");
        const PF_Rect inner{1, 1, 2, 2};
        host::Image e(2, 2, false);
        PF_EffectWorld ew = e.World();
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, &inner, &sw, &add, nullptr, 1, 1, &ew), PF_Err_NONE);
        EXPECT_EQ(e.At8(1, 1).red, 12);
        EXPECT_EQ(e.At8(0, 0).red, 0);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

// Blends over large images take seconds: a cancelled host skips the bands not yet begun and returns the
// cancel code, as its pixel passes do, until the cancel is cleared.
TEST(TransferRect, ACancelSkipsTheBandsNotYetBegun)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        host::Image d(64, 64, false), s = test::MakeImage8(64, 64, [](int32_t, int32_t) {
                                          return PF_Pixel{255, 40, 50, 60};
                                      });
        PF_EffectWorld dw = d.World(), sw = s.World();
        const PF_CompositeMode add = Mode(PF_Xfer_ADD);
        test::TestHost().Cancel();
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &add, nullptr, 0, 0, &dw),
                  PF_Interrupt_CANCEL);
        test::TestHost().ClearCancel();
        EXPECT_EQ(d, host::Image(64, 64, false)) << "no band ran";
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &add, nullptr, 0, 0, &dw), PF_Err_NONE);
        EXPECT_TRUE(Is(d.At8(63, 63), 0, 40, 50, 60));
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(TransferRect, AcceptsTheListedCodesOnly)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        host::Image d(1, 1, false), s(1, 1, false);
        PF_EffectWorld dw = d.World(), sw = s.World();
        for (int code = -1; code <= 40; ++code) {
            const bool listed = (code >= 4 && code <= 16) || (code >= 23 && code <= 25) || (code >= 29 && code <= 33);
            d.At8(0, 0) = PF_Pixel{200, 90, 140, 250};
            s.At8(0, 0) = PF_Pixel{180, 30, 200, 120};
            const PF_CompositeMode m = Mode(code, 200, false);
            const PF_Err err = sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &m, nullptr, 0, 0, &dw);
            EXPECT_EQ(err, listed ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM) << "code " << code;
            if (!listed) {
                EXPECT_TRUE(Is(d.At8(0, 0), 200, 90, 140, 250)) << "code " << code;
            }
        }
        const PF_CompositeMode add = Mode(PF_Xfer_ADD);
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &add, &sw, 0, 0, &dw),
                  PF_Err_BAD_CALLBACK_PARAM); // masks are not supported
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, nullptr, nullptr, 0, 0, &dw),
                  PF_Err_BAD_CALLBACK_PARAM);
        test::TestHost().FailNth(host::Service::kTransferRect, 1, PF_Err_OUT_OF_MEMORY);
        d.At8(0, 0) = PF_Pixel{200, 90, 140, 250};
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &add, nullptr, 0, 0, &dw),
                  PF_Err_OUT_OF_MEMORY);
        EXPECT_TRUE(Is(d.At8(0, 0), 200, 90, 140, 250));
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

} // namespace
