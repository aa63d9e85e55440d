// QM Palettor through the built plug-in: identity and parameters, the built-in palettes, the lookups at
// both depths against values worked out from the palette window, cycle, reverse, colour adjustment and
// auto-levels, the gradient strip and the two-area mode, the ramp handle, and the errors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/color/palettor/palette_rules.h"
#include "effects/color/palettor/palettor.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Palettor;

// Builds the palette table once, on the first call, and shares it between tests. The comma
// expression runs BuildPalettes and yields true for the static; the cast to void stops a warning
// that built is never used.
const Palettor::PaletteData& Palettes()
{
    static Palettor::PaletteData table;
    static const bool built = (Palettor::BuildPalettes(table), true);
    static_cast<void>(built);
    return table;
}

// ---- the colour conversions, in single precision as the effect's library defines them ----

struct Hsl {
    float h, s, l;
};
struct Rgb {
    float r, g, b;
};

Hsl ToHsl(float r, float g, float b)
{
    // Inputs are clamped to 0..1 first, so out-of-range channels convert as black or full.
    r = std::clamp(r, 0.0f, 1.0f);
    g = std::clamp(g, 0.0f, 1.0f);
    b = std::clamp(b, 0.0f, 1.0f);
    const float minGB = g < b ? g : b, maxGB = g < b ? b : g;
    // mn and mx are the smallest and largest of the three channels, found through the pair minGB
    // and maxGB.
    const float mn = r < minGB ? r : minGB, mx = r < maxGB ? maxGB : r;
    Hsl out;
    // Lightness is the midpoint of max and min. For r = 1, g = 0.5, b = 0, mx = 1 and mn = 0, so l
    // = 0.5.
    out.l = static_cast<float>((static_cast<double>(mx) + mn) * 0.5);
    const float d = static_cast<float>(static_cast<double>(mx) - mn);
    // Equal channels give a grey: saturation 0, and the hue is then forced to 0 below.
    if (d == 0.0f) {
        out.s = 0.0f;
    } else if (out.l <= 0.5f) {
        // With l at or below one half, saturation is d / (mx + mn). In the example this is 1 / 1 =
        // 1.
        out.s = static_cast<float>(d / (static_cast<double>(mx) + mn));
    } else {
        out.s = static_cast<float>(d / (2.0 - mx - mn));
    }
    if (out.s == 0.0f) {
        out.h = 0.0f;
        return out;
    }
    // rc, gc and bc are each channel's distance below the maximum, in units of d.
    const float k = static_cast<float>(1.0 / d);
    const float rc = static_cast<float>((static_cast<double>(mx) - r) * k);
    const float gc = static_cast<float>((static_cast<double>(mx) - g) * k);
    const float bc = static_cast<float>((static_cast<double>(mx) - b) * k);
    float h;
    // The branch picks the sextant from which channel is the maximum and which the minimum. In the
    // example r is the maximum and b the minimum, so h = 1 - gc = 1 - 0.5 = 0.5, and 0.5 / 6 =
    // 0.0833 of a turn, which is 30 degrees.
    if (r == mx) {
        h = static_cast<float>(g == mn ? 5.0 + bc : 1.0 - gc);
    } else if (g == mx) {
        h = static_cast<float>(b == mn ? 1.0 + rc : 3.0 - bc);
    } else {
        h = static_cast<float>(r == mn ? 3.0 + gc : 5.0 - rc);
    }
    out.h = static_cast<float>(h * 0.166666666667);
    if (out.h < 0.0f) {
        out.h = static_cast<float>(out.h + 1.0);
    }
    return out;
}

Rgb ToRgb(float h, float s, float l)
{
    // m2 is the upper channel level and m1 = 2l - m2 the lower. For h = 0.0833, s = 1, l = 0.5
    // this gives m2 = 1 and m1 = 0.
    const float m2 = l <= 0.5f ? static_cast<float>(l * (static_cast<double>(s) + 1.0))
                               : static_cast<float>(static_cast<double>(l) + s - static_cast<double>(l) * s);
    // A lightness of 0 or less gives m2 <= 0: the result is black, and the division by m2 below is
    // never reached.
    if (m2 <= 0.0f) {
        return {0, 0, 0};
    }
    const float m1 = static_cast<float>(2.0 * l - m2);
    // t * m2 is m2 - m1, so w below is (m2 - m1) * f, the rise within the sextant.
    const float t = static_cast<float>((static_cast<double>(m2) - m1) / m2);
    float h6 = static_cast<float>(h * 6.0);
    // The hue in sixths is folded into 0..6, so the sextant is 0..5 for any hue.
    while (h6 >= 6.0f) {
        h6 = static_cast<float>(h6 - 6.0);
    }
    while (h6 < 0.0f) {
        h6 = static_cast<float>(h6 + 6.0);
    }
    // In the example h6 = 0.5, so the sextant is 0, f = 0.5 and w = 0.5. Case 0 returns {1, 0.5,
    // 0}, the colour ToHsl started from.
    const int sextant = static_cast<int>(h6);
    const float f = static_cast<float>(static_cast<double>(h6) - sextant);
    const float w = static_cast<float>(static_cast<double>(m2) * t * f);
    const float up = static_cast<float>(static_cast<double>(m1) + w);
    const float down = static_cast<float>(static_cast<double>(m2) - w);
    switch (sextant) {
    case 0: return {m2, up, m1};
    case 1: return {down, m2, m1};
    case 2: return {m1, m2, up};
    case 3: return {m1, down, m2};
    case 4: return {up, m1, m2};
    case 5: return {m2, m1, down};
    default: return {0, 0, 0};
    }
}

// ---- the lookups, worked out from the parameter values as the effect reads them ----

struct Values {
    // render and input hold popup item numbers. The doubles hold the sliders in their own units,
    // the angles in degrees.
    int render, input;
    double schemeId, frequency, slide, cycle, hue, saturation, lightness, override, fade, blend;
    bool reverse;
};

Values Read(const host::Effect& fx)
{
    const auto& p = fx.params();
    // The fixed and angle fields are 16.16, so dividing by 65536 gives the value. A raw 6553 reads
    // as about 0.09999, the default frequency.
    const auto fixed = [&](int i) { return p[i].def.u.fd.value / 65536.0; };
    const auto angle = [&](int i) { return p[i].def.u.ad.value / 65536.0; };
    return Values{p[kRender].def.u.pd.value,
                  p[kSchemeInput].def.u.pd.value,
                  fixed(kSchemeId),
                  fixed(kSchemeFrequency),
                  angle(kSlideScheme),
                  angle(kCycleInput),
                  angle(kAdjustHue),
                  fixed(kAdjustSaturation),
                  fixed(kAdjustLightness),
                  fixed(kLightnessOverride),
                  fixed(kFadeAutoLevels),
                  fixed(kBlendWithOriginal),
                  p[kReverseScheme].def.u.bd.value != 0};
}

using Lut = std::vector<std::vector<int32_t>>; // [3][256 or 32769]

// Lookup entries per turn of "Cycle Input": 255, negative angles folded onto the turn.
int32_t CycleOf(double degrees)
{
    // Adding 368640, which is 1024 turns, lifts the angle before fmod. fmod keeps the sign of its
    // input, so an angle below -368640 still needs the correction that follows.
    double turn = std::fmod(degrees + 368640.0, 360.0);
    if (turn < 0) {
        turn += 360.0;
    }
    // 0.708333 is 255 / 360, so one turn spans 255 entries. 359 degrees gives 254.29, truncated to
    // 254; -1 degree becomes 368639, folds to 359, and also gives 254.
    return static_cast<int32_t>(turn * 0.7083333333333334);
}

Lut Lookup(const Values& v)
{
    const auto& T = Palettes();
    Lut lut(3, std::vector<int32_t>(256));
    // Window of the palette, blended with the next one.
    const double id = std::clamp(v.schemeId, 0.0, 700.0);
    // Scheme 2.5 reads palettes p = 2 and q = 3 with paletteBlend 0.5. Scheme 700 reads palette
    // 700 twice, since q is capped there.
    const int32_t p = static_cast<int32_t>(std::floor(id));
    const int32_t q = std::min(p + 1, 700);
    const float paletteBlend = static_cast<float>(id - p);
    float slide = static_cast<float>(v.slide / 360.0);
    if (slide < 0) {
        // A negative slide, in turns, is lifted by 1024 turns, so a and b below start
        // non-negative.
        slide = static_cast<float>(slide + 1024.0);
    }
    const float a = static_cast<float>(slide * 255.0);
    // a and b are the window's first and last positions in palette entries. Frequency is rounded
    // to float before it is added. Slide 0 with frequency 1 spans 0..255, the whole palette.
    // Frequency 0 makes a equal b, so every entry reads one colour.
    const float b = static_cast<float>((static_cast<double>(slide) + static_cast<float>(v.frequency)) * 255.0);
    for (int32_t j = 0; j < 256; ++j) {
        float m = static_cast<float>(a + j * (static_cast<double>(b) - a) / 255.0);
        // Position m moves evenly from a to b over the 256 entries, then folds into 0..255 so a
        // window past a turn wraps around the palette.
        m = static_cast<float>(std::fmod(m, 255.0));
        if (m < 0) {
            m = static_cast<float>(m + 255.0);
        }
        // The entry index t stops at 254, so t + 1 stays inside the palette row. m = 100.25 gives
        // t = 100 and f = 0.25.
        const int32_t t = std::clamp(static_cast<int32_t>(std::floor(m)), 0, 254);
        const float f = static_cast<float>(static_cast<double>(m) - t);
        for (int c = 0; c < 3; ++c) {
            const int32_t x = static_cast<int32_t>(T[p][t][c] + (T[p][t + 1][c] - T[p][t][c]) * static_cast<double>(f));
            const int32_t y = static_cast<int32_t>(T[q][t][c] + (T[q][t + 1][c] - T[q][t][c]) * static_cast<double>(f));
            // Each palette value is interpolated between neighbouring entries and truncated, then
            // blended from palette p toward q and truncated again. The intermediate truncations
            // are part of the expected result.
            lut[c][j] = static_cast<int32_t>(x + (y - x) * static_cast<double>(paletteBlend));
        }
    }
    // Cycle, then reverse.
    const int32_t cycle = CycleOf(v.cycle);
    Lut cycled = lut;
    for (int c = 0; c < 3; ++c) {
        for (int32_t j = 0; j < 256; ++j) {
            // The mask 255 wraps the index modulo 256. With cycle 254, entry 0 reads 254, entry 1
            // reads 255 and entry 2 reads 0.
            cycled[c][j] = lut[c][(j + cycle) & 255];
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int32_t j = 0; j < 256; ++j) {
            // Reversal applies after the cycle, so entry j takes cycled entry 255 - j.
            lut[c][j] = v.reverse ? cycled[c][255 - j] : cycled[c][j];
        }
    }
    // Hue, saturation, lightness and the lightness override.
    const float hueAdjust = static_cast<float>(v.hue / 360.0);
    const float satAdjust = static_cast<float>(v.saturation * 0.01);
    const float lightAdjust = static_cast<float>(v.lightness * 0.01);
    const float override = static_cast<float>(v.override * 0.01);
    // unit is 1/255, mapping entries 0..255 onto 0..1.
    const double unit = 0.00392156862745098;
    for (int32_t j = 0; j < 256; ++j) {
        const Hsl hsl = ToHsl(static_cast<float>(lut[0][j] * unit), static_cast<float>(lut[1][j] * unit),
                              static_cast<float>(lut[2][j] * unit));
        // Adding 10000 turns keeps the sum positive before the floor for any hue angle the 16.16
        // field can hold, as low as -32768 degrees. For a hue of 0.9 turns plus an adjustment of
        // 0.25, the result wraps to 0.15.
        const double turns = static_cast<double>(hsl.h) + hueAdjust + 10000.0;
        const float h = static_cast<float>(turns - std::floor(turns));
        const float s = static_cast<float>(std::clamp(static_cast<double>(hsl.s) + satAdjust, 0.0, 1.0));
        float l = static_cast<float>(std::clamp(static_cast<double>(hsl.l) + lightAdjust, 0.0, 1.0));
        // The override pulls lightness toward j/255 by its fraction. At 100 per cent the lookup's
        // lightness becomes an even ramp over the entries, and at 0 the branch is skipped.
        if (override != 0.0f) {
            l = static_cast<float>(l + static_cast<double>(override) * (j * unit - l));
        }
        const Rgb rgb = ToRgb(h, s, l);
        // Each channel is truncated from 0..1 times 255, so only an exact 1.0 gives 255.
        lut[0][j] = static_cast<int32_t>(rgb.r * 255.0);
        lut[1][j] = static_cast<int32_t>(rgb.g * 255.0);
        lut[2][j] = static_cast<int32_t>(rgb.b * 255.0);
    }
    // Auto-levels, the three channels together.
    const float fade = static_cast<float>(v.fade * 0.01);
    if (fade != 0.0f) {
        // One low and one high are taken over all three channels together, so the stretch keeps
        // the channels' relative balance.
        int32_t hi = 0, lo = 255;
        for (const auto& row : lut) {
            for (int32_t e : row) {
                hi = std::max(hi, e);
                lo = std::min(lo, e);
            }
        }
        // A low end of 254 counts as 255. If the high end is 255, lo then equals hi and nothing is
        // stretched, and that same check avoids dividing by zero.
        if (lo == 254) {
            lo = 255;
        }
        if (lo != hi) {
            for (auto& row : lut) {
                for (int32_t& e : row) {
                    // Each entry moves toward its stretched value (e - lo) * 255 / (hi - lo) by
                    // the fade. With lo 50, hi 200, e 50 and fade 0.5, the stretched value is 0
                    // and e becomes 25.
                    e = static_cast<int32_t>(e + fade * ((e - lo) * (255.0 / (hi - lo)) - e));
                }
            }
        }
    }
    return lut;
}

Lut Lookup16(const Lut& lut)
{
    // The 16-bit table has 32769 entries, one for each level from 0 to 32768.
    Lut deep(3, std::vector<int32_t>(32769));
    for (int32_t k = 0; k <= 32768; ++k) {
        // 0.0077819824219 is close to 255 / 32768, so k = 32768 lands on o = 255 exactly. The min
        // keeps the next entry at 255 for that last step.
        const float o = static_cast<float>(k * 0.0077819824219);
        const int32_t t = static_cast<int32_t>(std::floor(o));
        const float f = static_cast<float>(static_cast<double>(o) - t);
        for (int c = 0; c < 3; ++c) {
            const int32_t v = lut[c][t], w = lut[c][std::min(t + 1, 255)];
            // 128.50196 is close to 32767 / 255. An 8-bit 255 becomes 32767.9999 and truncates to
            // 32767, so full scale is never reached through the table.
            deep[c][k] = static_cast<int32_t>((v + (w - v) * static_cast<double>(f)) * 128.50196078431);
        }
    }
    return deep;
}

// The expected render of an input at the effect's current values.
host::Image Expected(const host::Image& in, const Values& v)
{
    const bool deep = in.deep();
    const Lut lut8 = Lookup(v);
    const Lut lut = deep ? Lookup16(lut8) : lut8;
    const int32_t width = in.width(), height = in.height();
    // In Both, the strip starts at 90 per cent of the height, truncated: 90 on a 100-row layer.
    const int32_t e = static_cast<int32_t>(height * 0.9);
    const double full = deep ? 32768.0 : 255.0;
    const float blend = static_cast<float>(v.blend * 0.01);
    host::Image out = in;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const bool strip = v.render == kScheme || (v.render == kBoth && y >= e);
            int32_t px[4];
            if (deep) {
                const PF_Pixel16 p = in.At16(x, y);
                px[0] = p.alpha, px[1] = p.red, px[2] = p.green, px[3] = p.blue;
            } else {
                const PF_Pixel p = in.At8(x, y);
                px[0] = p.alpha, px[1] = p.red, px[2] = p.green, px[3] = p.blue;
            }
            int32_t o[4] = {px[0], px[1], px[2], px[3]};
            if (strip) {
                // The strip index is x / width of full scale, truncated. On a 256-wide image the
                // last column gives 255 * 255 / 256 = 254.004, so entry 254.
                const int32_t i = static_cast<int32_t>(std::clamp(static_cast<double>(x) / width, 0.0, 1.0) * full);
                // Strip pixels are written opaque at full scale and do not depend on the input
                // pixel at all.
                o[0] = static_cast<int32_t>(full);
                o[1] = lut[0][i], o[2] = lut[1][i], o[3] = lut[2][i];
            } else {
                int32_t c[3];
                for (int k = 0; k < 3; ++k) {
                    // Colour channels are capped at full scale, so a 16-bit value such as 40000
                    // indexes the last entry, as 32768 does.
                    c[k] = std::min(px[k + 1], static_cast<int32_t>(full));
                }
                int32_t i = -1;
                switch (v.input) {
                // Luminance is an integer weighting with 30, 59 and 11 per cent, truncated. Pure
                // red at 8 bits gives 30 * 255 / 100 = 76.
                case kLuminance: i = (30 * c[0] + 59 * c[1] + 11 * c[2]) / 100; break;
                case kRed: i = c[0]; break;
                case kGreen: i = c[1]; break;
                case kBlue: i = c[2]; break;
                default: break;
                }
                // An input item outside the four cases leaves i at -1, and the colours stay as
                // they came in.
                if (i >= 0) {
                    o[1] = lut[0][i], o[2] = lut[1][i], o[3] = lut[2][i];
                }
                if (blend != 0.0f) {
                    for (int k = 1; k < 4; ++k) {
                        // The blend moves each colour back toward the original by its fraction,
                        // and alpha is never touched on this path. At 100 per cent o[k] becomes
                        // exactly px[k].
                        o[k] = static_cast<int32_t>(o[k] + static_cast<double>(blend) * (px[k] - o[k]));
                    }
                }
            }
            if (deep) {
                out.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(o[0]), static_cast<uint16_t>(o[1]),
                                            static_cast<uint16_t>(o[2]), static_cast<uint16_t>(o[3])};
            } else {
                out.At8(x, y) = PF_Pixel{static_cast<uint8_t>(o[0]), static_cast<uint8_t>(o[1]),
                                         static_cast<uint8_t>(o[2]), static_cast<uint8_t>(o[3])};
            }
        }
    }
    return out;
}

// Greys of every level (so every lookup entry is shown), then colours whose luminance truncates, and
// alphas that must pass through.
host::Image Swatch(bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const int32_t width = 256;
    // The grey rows hold levels 0..max, 256 per row: one row at 8 bits ((255 + 256) / 256) and 129
    // rows at 16 bits. The min caps the final row's overflow at max.
    const int32_t greyRows = (max + width) / width;
    // Three coloured rows follow the greys.
    host::Image image(width, greyRows + 3, deep);
    for (int32_t y = 0; y < image.height(); ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int32_t a = max, r, g, b;
            if (y < greyRows) {
                r = g = b = std::min(y * width + x, max);
            } else {
                // k runs from 0 to max across the row's 256 columns. Green and alpha are folded
                // into 0..max by the modulus, giving uneven luminances and varied alphas.
                const int32_t k = x * max / 255;
                r = k;
                g = (k * 7 + y * 13) % (max + 1);
                b = max - k;
                a = (k * 3 + y) % (max + 1);
            }
            if (deep) {
                image.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(a), static_cast<uint16_t>(r),
                                              static_cast<uint16_t>(g), static_cast<uint16_t>(b)};
            } else {
                image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(a), static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                           static_cast<uint8_t>(b)};
            }
        }
    }
    return image;
}

// A setting: the parameters a case changes, with the defaults elsewhere.
struct Setting {
    const char* name;
    // The defaults match the parameter table: Final, scheme 3, Luminance, frequency 6553 / 65536
    // and fade 50. The fields are set in declaration order by brace initialisation after the name.
    int render = kFinal;
    double schemeId = 3;
    int input = kLuminance;
    double frequency = 6553 / 65536.0;
    double slide = 0;
    bool reverse = false;
    double cycle = 0, hue = 0, saturation = 0, lightness = 0, override = 0, fade = 50, blend = 0;
};

// The host's output starts as this pixel, so any pixel the effect leaves unwritten still shows it.
constexpr PF_Pixel16 kFill{9000, 1000, 2000, 3000};

// The 8-bit output as the host hands it over.
host::Image Handed(int32_t width, int32_t height)
{
    // The image an output left untouched at 8 bits must still equal.
    return test::MakeImage(width, height, false, [](int32_t, int32_t) { return kFill; });
}

class PalettorTest : public test::EffectTest {
protected:
    PalettorTest() : EffectTest("Palettor") { }

    void Apply(const Setting& s)
    {
        // Every parameter is set on each call, so a case changes only what its Setting changes.
        SetPopup(kRender, s.render);
        SetFixed(kSchemeId, s.schemeId);
        SetPopup(kSchemeInput, s.input);
        SetFixed(kSchemeFrequency, s.frequency);
        SetAngle(kSlideScheme, s.slide);
        SetCheckbox(kReverseScheme, s.reverse);
        SetAngle(kCycleInput, s.cycle);
        SetAngle(kAdjustHue, s.hue);
        SetFixed(kAdjustSaturation, s.saturation);
        SetFixed(kAdjustLightness, s.lightness);
        SetFixed(kLightnessOverride, s.override);
        SetFixed(kFadeAutoLevels, s.fade);
        SetFixed(kBlendWithOriginal, s.blend);
    }

    // Onto an output the host hands over filled, so that pixels left alone show.
    static host::RenderRequest Filled()
    {
        host::RenderRequest request;
        request.outputFill = kFill;
        return request;
    }

    host::RenderResult Render(const host::Image& in) { return test::RenderStill(*fx, in, Filled()); }

    // Renders and compares every pixel with the worked-out image.
    void Check(const host::Image& in, const std::string& name)
    {
        SCOPED_TRACE(name + (in.deep() ? " 16-bit" : " 8-bit"));
        // The expectation is worked from the values the effect stores, through Read, not from the
        // Setting. Rounding into 16.16 is therefore already in the expected image.
        const host::Image want = Expected(in, Read(*fx));
        const host::RenderResult r = Render(in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_TRUE(test::SameImage(r.output, want));
    }
};

TEST_F(PalettorTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Palettor", "QM Palettor", "QM Palettor, v4.0.0\r\nLightning-Fast Palettors."});
    ExpectParams({
        test::Popup("Render", 1, {"Final", "Scheme", "Both"}, 1),
        test::FixedSlider("Scheme ID", 2, 0, 700, 0, 700, 3, 3),
        test::Popup("Scheme Input", 3, {"Luminance", "Red", "Green", "Blue"}, 1),
        test::FixedSlider("Scheme Frequency", 4, 0, 10, 0, 2, FixedToDouble(6553), 5), // 0.1 cut to 16.16
        test::WithFlags(test::Angle("Slide Scheme", 5), PF_ParamFlag_START_COLLAPSED),
        test::Checkbox("Reverse Scheme", 6, "On"),
        test::WithFlags(test::Angle("Cycle Input", 7), PF_ParamFlag_START_COLLAPSED),
        test::WithFlags(test::Angle("Adjust Hue", 8), PF_ParamFlag_START_COLLAPSED),
        test::FixedSlider("Adjust Saturation", 9, -100, 100, -100, 100, 0, 3),
        test::FixedSlider("Adjust Lightness", 10, -100, 100, -100, 100, 0, 3),
        test::PercentSlider("Lightness Override", 12, 0),
        test::PercentSlider("Fade Auto-Levels", 11, 50),
        test::PercentSlider("Blend with Original", 13, 0),
    });
    // Each of the thirteen parameters, when its add fails, must end the table there.
    ExpectAddParamFailuresStop(test::Range(1, 13));
}

// The rows the palettes are known by, and a table that is the same on every build.
TEST(PaletteTable, KnownRowsAndStability)
{
    const auto& T = Palettes();
    const auto expect = [&](int p, int j, int r, int g, int b) {
        EXPECT_EQ(T[p][j][0], r) << p << ":" << j;
        EXPECT_EQ(T[p][j][1], g) << p << ":" << j;
        EXPECT_EQ(T[p][j][2], b) << p << ":" << j;
    };
    expect(0, 0, 185, 234, 235);
    expect(0, 255, 93, 89, 56);
    expect(3, 0, 16, 9, 9);
    expect(3, 64, 164, 141, 121);
    expect(3, 128, 150, 108, 81);
    expect(3, 255, 116, 105, 71);
    expect(100, 0, 255, 128, 0);
    expect(100, 128, 255, 255, 128);
    expect(100, 255, 198, 64, 0);
    expect(700, 0, 0, 68, 38);

    // No two neighbouring palettes are the same, and none is a single colour.
    for (int p = 0; p < Palettor::kPaletteCount; ++p) {
        if (p > 0) {
            // Each palette is compared whole with the one before it.
            EXPECT_NE(std::memcmp(T[p], T[p - 1], sizeof T[p]), 0) << p;
        }
        bool flat = true;
        for (int j = 1; j < 256 && flat; ++j) {
            // A palette is flat only if every entry's three channels equal entry 0's.
            flat = std::memcmp(T[p][j], T[p][0], 3) == 0;
        }
        EXPECT_FALSE(flat) << p;
    }

    // Saved projects name palettes by number: the table must not drift between builds or platforms.
    uint32_t hash = 2166136261u;
    for (int p = 0; p < Palettor::kPaletteCount; ++p) {
        for (int j = 0; j < 256; ++j) {
            for (int c = 0; c < 3; ++c) {
                hash = (hash ^ T[p][j][c]) * 16777619u;
            }
        }
    }
    EXPECT_EQ(hash, 3634592196u);
}

TEST_F(PalettorTest, LookupsAtBothDepths)
{
    std::vector<Setting> cases = {
        {"defaults"},
        {"scheme 2.5 mixes palettes 2 and 3", kFinal, 2.5},
        {"scheme 700 alone", kFinal, 700},
        {"scheme 0, whole palette", kFinal, 0, kLuminance, 1.0},
        {"scheme 431.25, two turns of the palette", kFinal, 431.25, kLuminance, 2.0},
        {"frequency 0: one colour", kFinal, 100, kLuminance, 0.0},
        {"frequency 10", kFinal, 512.75, kLuminance, 10.0},
        {"slide 140 degrees", kFinal, 40, kLuminance, 0.7, 140},
        {"negative slide", kFinal, 40, kLuminance, 0.7, -95.5},
        {"slide past a turn", kFinal, 590, kLuminance, 1.3, 1000},
        {"reverse", kFinal, 230, kLuminance, 1.0, 0, true},
        {"input red", kFinal, 301, kRed, 1.0},
        {"input green", kFinal, 302, kGreen, 1.0},
        {"input blue", kFinal, 303, kBlue, 1.0},
        {"hue adjust", kFinal, 150, kLuminance, 1.0, 0, false, 0, 90},
        {"negative hue adjust", kFinal, 151, kLuminance, 1.0, 0, false, 0, -400},
        {"saturation and lightness", kFinal, 152, kLuminance, 1.0, 0, false, 0, 0, -40.5, 12.25},
        {"more saturation, darker", kFinal, 153, kLuminance, 1.0, 0, false, 0, 0, 60, -30},
        {"lightness override 100", kFinal, 480, kLuminance, 1.0, 0, false, 0, 0, 0, 0, 100},
        {"lightness override 37", kFinal, 481, kLuminance, 1.0, 0, false, 0, 0, 0, 0, 37},
        {"no fade", kFinal, 3, kLuminance, 6553 / 65536.0, 0, false, 0, 0, 0, 0, 0, 0},
        {"full fade", kFinal, 620, kLuminance, 0.3, 0, false, 0, 0, 0, 0, 0, 100},
        {"blend 30", kFinal, 33, kLuminance, 1.0, 0, false, 0, 0, 0, 0, 0, 50, 30},
        {"everything", kFinal, 77.7, kLuminance, 1.7, -30, true, 200, 33, -10, 5, 20, 80, 12.5},
    };
    // Cycle cases cover one step, a quarter turn, just short of a turn, a whole turn and negative
    // angles, each on palette 210 at frequency 1.
    for (double cycle : {1.0, 90.0, 359.0, 360.0, -1.0, -725.5}) {
        Setting s{"cycle", kFinal, 210, kLuminance, 1.0};
        s.cycle = cycle;
        cases.push_back(s);
    }
    for (bool deep : {false, true}) {
        const host::Image in = Swatch(deep);
        for (const Setting& s : cases) {
            Apply(s);
            Check(in, s.name);
            // Stops at the first fatal mismatch, so one broken lookup does not repeat over every
            // later case.
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// Worked edges: one turn of "Cycle Input" is 255 entries; a full blend gives the input back; frequency
// 0 paints one colour; a lookup value of 255 is 32767 at 16 bits, and white indexes entry 32768.
TEST_F(PalettorTest, WorkedEdges)
{
    EXPECT_EQ(CycleOf(359), 254);
    EXPECT_EQ(CycleOf(360), 0);
    EXPECT_EQ(CycleOf(-1), 254);

    for (bool deep : {false, true}) {
        const host::Image in = Swatch(deep);
        Setting full{"blend 100"};
        full.blend = 100;
        full.hue = 77;
        Apply(full);
        host::RenderResult r = Render(in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        // At blend 100 the colours come back exactly and alpha is never changed, so the whole
        // output equals the input even with a hue adjustment set.
        EXPECT_TRUE(r.output == in) << deep;

        Setting one{"frequency 0"};
        one.frequency = 0;
        one.schemeId = 100;
        Apply(one);
        r = Render(in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        // Row 0 of the swatch holds greys of different levels, yet every column must map to the
        // colour of column 0.
        for (int32_t x = 0; x < in.width(); ++x) {
            if (deep) {
                ASSERT_EQ(r.output.At16(x, 0).red, r.output.At16(0, 0).red);
                ASSERT_EQ(r.output.At16(x, 0).green, r.output.At16(0, 0).green);
                ASSERT_EQ(r.output.At16(x, 0).blue, r.output.At16(0, 0).blue);
            } else {
                ASSERT_TRUE(std::memcmp(&r.output.At8(x, 0).red, &r.output.At8(0, 0).red, 3) == 0) << x;
            }
        }
    }

    // Lightness pushed to 1 makes every entry 255: no stretch (lo equals hi), and 32767 at 16 bits.
    Setting white{"white"};
    white.lightness = 100;
    white.fade = 100;
    Apply(white);
    host::Image in(2, 1, true);
    // The first pixel indexes entry 32768 and the second entry 0. Both must read 32767, the 16-bit
    // value of an 8-bit 255.
    in.At16(0, 0) = PF_Pixel16{32768, 32768, 32768, 32768};
    in.At16(1, 0) = PF_Pixel16{100, 0, 0, 0};
    const host::RenderResult r = Render(in);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    for (int32_t x = 0; x < 2; ++x) {
        EXPECT_EQ(r.output.At16(x, 0).red, 32767);
        EXPECT_EQ(r.output.At16(x, 0).green, 32767);
        EXPECT_EQ(r.output.At16(x, 0).blue, 32767);
        EXPECT_EQ(r.output.At16(x, 0).alpha, in.At16(x, 0).alpha);
    }
}

// A lookup whose entries all lie in 254..255 counts its low end as 255 and is left alone by the fade;
// taking 254 literally would stretch it to 0..255.
TEST_F(PalettorTest, AlmostWhiteLookupIsNotStretched)
{
    Setting s{"almost white"};
    s.schemeId = 4; // a ramp from black
    s.frequency = 1.0;
    s.lightness = 99.9;
    s.fade = 100;
    Apply(s);
    // The lookup is worked out directly to show the case is reached: every entry is 254 or 255,
    // and at least one is 254.
    const Lut lut = Lookup(Read(*fx));
    int32_t lo = 255;
    for (const auto& row : lut) {
        for (int32_t e : row) {
            lo = std::min(lo, e);
            ASSERT_GE(e, 254);
        }
    }
    ASSERT_EQ(lo, 254); // the case is live: black entries land on 254
    const host::Image in = Swatch(false);
    Check(in, "almost white");
    const host::RenderResult r = Render(in);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    // Without a stretch, the black end stays at 254.
    EXPECT_EQ(r.output.At8(0, 0).red, 254);
}

// Scheme draws the lookup as a gradient over every row, opaque, whatever the input; the ramp divides by
// the width, so the last column stops short of the last entry.
TEST_F(PalettorTest, SchemeStrip)
{
    Setting s{"scheme", kScheme, 612.5, kLuminance, 1.0};
    Apply(s);
    for (bool deep : {false, true}) {
        const host::Image in = Swatch(deep);
        Check(in, "scheme");
        const host::Image other = test::MakeImage(in.width(), in.height(), deep, [](int32_t x, int32_t y) {
            return PF_Pixel16{static_cast<uint16_t>(x * 100), static_cast<uint16_t>(y * 300), 7, 0};
        });
        // A second input with different pixels must give an identical output, since the strip
        // ignores the layer.
        const host::RenderResult a = Render(in), b = Render(other);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_TRUE(a.output == b.output);
        const Lut lut8 = Lookup(Read(*fx));
        const Lut lut = deep ? Lookup16(lut8) : lut8;
        const int32_t last = in.width() - 1;
        // The last column's entry is 255 * 255 / 256 = 254 at 8 bits and 255 * 32768 / 256 = 32640
        // at 16 bits.
        const int32_t entry = deep ? last * 32768 / in.width() : last * 255 / in.width();
        for (int32_t y = 0; y < in.height(); ++y) {
            if (deep) {
                EXPECT_EQ(a.output.At16(last, y).alpha, 32768);
                EXPECT_EQ(a.output.At16(last, y).red, lut[0][entry]);
            } else {
                EXPECT_EQ(a.output.At8(last, y).alpha, 255);
                EXPECT_EQ(a.output.At8(last, y).red, lut[0][entry]);
            }
        }
    }
}

// Both on a 100-row layer: the map over rows 0..89, the strip over rows 90..99, each pass over its own
// rectangle of every column; the ramp handle is taken, locked, unlocked and disposed of.
TEST_F(PalettorTest, BothSplitsTheLayer)
{
    Setting s{"both", kBoth, 250.5, kLuminance, 1.5};
    Apply(s);
    for (bool deep : {false, true}) {
        const host::Image in = test::MakeImage(37, 100, deep, [](int32_t x, int32_t y) {
            return PF_Pixel16{static_cast<uint16_t>(20000 + x), static_cast<uint16_t>(x * 880),
                              static_cast<uint16_t>(y * 320), static_cast<uint16_t>((x * y * 13) % 32769)};
        });
        Check(in, "both");
        // Recorded renders again while logging the host calls, and the checks below read that log.
        ASSERT_TRUE(Recorded(in, Filled()).ok());
        // The Context, then the ramp of one int32 a column.
        const std::vector<host::HostCall> news = CallsOf("host_new_handle");
        ASSERT_EQ(news.size(), 2u);
        EXPECT_EQ(news[0].args, std::vector<int64_t>{static_cast<int64_t>(sizeof(Context))});
        // The ramp handle is sized at 4 bytes for each of the 37 columns.
        EXPECT_EQ(news[1].args, std::vector<int64_t>{37 * 4});
        const std::string it = deep ? "iterate16" : "iterate";
        // Both handles are created before either is locked. They are released in the reverse
        // order, each unlocked and then disposed of.
        EXPECT_EQ(Services(),
                  (std::vector<std::string>{"host_new_handle", "host_new_handle", "host_lock_handle",
                                            "host_lock_handle", it, it, "host_unlock_handle", "host_dispose_handle",
                                            "host_unlock_handle", "host_dispose_handle"}));
        const std::vector<host::HostCall> passes = CallsOf(it);
        ASSERT_EQ(passes.size(), 2u);
        // The two passes differ only where the rows 0..90 and 90..100 appear, the split at 90 per
        // cent that Expected uses.
        EXPECT_EQ(passes[0].args, (std::vector<int64_t>{0, 100, 1, 0, 0, 90, 37, 1}));
        EXPECT_EQ(passes[1].args, (std::vector<int64_t>{0, 100, 1, 90, 0, 100, 37, 1}));
    }

    // Final takes no ramp, only the Context's handle, and iterates the whole output.
    Apply(Setting{"final"});
    ASSERT_TRUE(Recorded(Swatch(false), Filled()).ok());
    EXPECT_EQ(Services(), (std::vector<std::string>{"host_new_handle", "host_lock_handle", "iterate",
                                                    "host_unlock_handle", "host_dispose_handle"}));
    const std::vector<host::HostCall> passes = CallsOf("iterate");
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].args[2], 0);
}

TEST_F(PalettorTest, Errors)
{
    const host::Image in = Swatch(false);
    const host::Image handed = Handed(in.width(), in.height());
    struct Case {
        const char* name;
        int render;
        host::Service service;
        int n;
        PF_Err code;
        std::vector<std::string> services; // what the render calls, in order
    };
    // Handles: the Context's first, then (Scheme and Both) the ramp's; both are taken before either is
    // locked.
    const std::string kNew = "host_new_handle", kLock = "host_lock_handle", kUnlock = "host_unlock_handle",
                      kDispose = "host_dispose_handle";
    // n is the call of that service that fails: lock 1 is the Context's, lock 2 the ramp's, and
    // new handle 2 is the ramp's. Each sequence shows every handle taken so far disposed of, and a
    // locked one unlocked first.
    const Case cases[] = {
        {"no handle for the Context", kFinal, host::Service::kNewHandle, 1, PF_Err_OUT_OF_MEMORY, {kNew}},
        {"no lock for the Context",
         kFinal,
         host::Service::kLockHandle,
         1,
         PF_Err_OUT_OF_MEMORY,
         {kNew, kLock, kDispose}},
        {"no handle for the ramp", kScheme, host::Service::kNewHandle, 2, PF_Err_OUT_OF_MEMORY, {kNew, kNew, kDispose}},
        {"no lock for the Context, ramp taken",
         kBoth,
         host::Service::kLockHandle,
         1,
         PF_Err_OUT_OF_MEMORY,
         {kNew, kNew, kLock, kDispose, kDispose}},
        {"no lock for the ramp",
         kBoth,
         host::Service::kLockHandle,
         2,
         PF_Err_OUT_OF_MEMORY,
         {kNew, kNew, kLock, kLock, kUnlock, kDispose, kDispose}},
        {"final pass fails",
         kFinal,
         host::Service::kIterate,
         1,
         PF_Interrupt_CANCEL,
         {kNew, kLock, "iterate", kUnlock, kDispose}},
        {"scheme pass fails",
         kScheme,
         host::Service::kIterate,
         1,
         PF_Interrupt_CANCEL,
         {kNew, kNew, kLock, kLock, "iterate", kUnlock, kDispose, kUnlock, kDispose}},
        {"map pass of Both fails: the strip is not drawn",
         kBoth,
         host::Service::kIterate,
         1,
         PF_Interrupt_CANCEL,
         {kNew, kNew, kLock, kLock, "iterate", kUnlock, kDispose, kUnlock, kDispose}},
        {"strip pass of Both fails",
         kBoth,
         host::Service::kIterate,
         2,
         PF_Err_OUT_OF_MEMORY,
         {kNew, kNew, kLock, kLock, "iterate", "iterate", kUnlock, kDispose, kUnlock, kDispose}},
    };
    for (const Case& c : cases) {
        Setting s{c.name};
        s.render = c.render;
        SCOPED_TRACE(c.name);
        Apply(s);
        const host::RenderResult r = ExpectFailureReturned({c.service, c.n, c.code}, in, Filled());
        EXPECT_EQ(Services(), c.services) << c.name;
        // An iterate failure can come after pixels are written, so only the handle failures check
        // the output is still the host's fill.
        if (c.service != host::Service::kIterate) {
            EXPECT_TRUE(r.output == handed) << c.name; // nothing drawn
        }
    }
}

// What a user cannot set but a host might hand over: no index leaves its table.
TEST_F(PalettorTest, ValuesAUserCannotSet)
{
    const host::Image in8 = Swatch(false), in16 = Swatch(true);
    struct Case {
        const char* name;
        Setting base;
        int index;
        int32_t raw; // the record's value field
    };
    const Case cases[] = {
        {"scheme above 700 reads palette 700", {"", kFinal, 0, kLuminance, 1.0}, kSchemeId, 900 << 16},
        {"scheme below 0 reads palette 0", {"", kFinal, 0, kLuminance, 1.0}, kSchemeId, -3 << 16},
        {"negative frequency folds below entry 0", {"", kFinal, 0.5, kLuminance, 1.0}, kSchemeFrequency, -(3 << 15)},
        {"most negative slide", {"", kFinal, 9, kLuminance, 1.0}, kSlideScheme, INT32_MIN},
        {"most negative cycle", {"", kFinal, 9, kLuminance, 1.0}, kCycleInput, INT32_MIN},
        {"largest hue turn", {"", kFinal, 9, kLuminance, 1.0}, kAdjustHue, INT32_MAX},
        {"unknown input leaves the layer",
         {"", kFinal, 9, kLuminance, 1.0, 0, false, 0, 0, 0, 0, 0, 50, 40},
         kSchemeInput,
         9},
    };
    for (const Case& c : cases) {
        Apply(c.base);
        // RawParam writes the record's value field directly, past the slider ranges. The switch
        // picks the union member that matches the parameter's type.
        PF_ParamDef& def = fx->RawParam(c.index);
        switch (def.param_type) {
        case PF_Param_FIX_SLIDER: def.u.fd.value = c.raw; break;
        case PF_Param_ANGLE: def.u.ad.value = c.raw; break;
        case PF_Param_POPUP: def.u.pd.value = c.raw; break;
        default: FAIL() << c.name;
        }
        for (const host::Image* in : {&in8, &in16}) {
            Check(*in, c.name);
            // With an unknown input item, the colours stay as they are. Blending them with
            // themselves changes nothing, so the output equals the input at each depth.
            if (c.index == kSchemeInput) {
                const host::RenderResult r = Render(*in);
                ASSERT_TRUE(r.ok()) << test::Describe(r);
                EXPECT_TRUE(r.output == *in);
            }
        }
    }

    // A render mode no item has draws nothing, yet gives its handle back.
    Apply(Setting{"unknown mode"});
    // Item 7 is not one of the three render modes. The render still succeeds and leaves the fill
    // untouched.
    fx->RawParam(kRender).u.pd.value = 7;
    const host::RenderResult r = Render(in8);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.output == Handed(in8.width(), in8.height()));

    // 16-bit channels above full scale read as full scale.
    Apply(Setting{"over"});
    host::Image over(2, 1, true);
    // Red 65535, green 40000 and blue 32769 are all capped at 32768. The first pixel then has the
    // same luminance, and so the same colour, as the all-32768 pixel beside it.
    over.At16(0, 0) = PF_Pixel16{32768, 65535, 40000, 32769};
    over.At16(1, 0) = PF_Pixel16{32768, 32768, 32768, 32768};
    const host::RenderResult o = Render(over);
    ASSERT_TRUE(o.ok()) << test::Describe(o);
    EXPECT_EQ(o.output.At16(0, 0).red, o.output.At16(1, 0).red);
    EXPECT_EQ(o.output.At16(0, 0).blue, o.output.At16(1, 0).blue);
}

} // namespace
