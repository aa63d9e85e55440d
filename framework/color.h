// RGB and HSL in the hexcone model, single precision, components 0..1, hue a fraction of a turn.
//
// Each conversion is also given in two steps, the part that depends only on the extremes (the largest
// and smallest channel; the saturation and lightness) and the part that depends on the hue, so that an
// effect can table the first per render. The one-step conversions are made of the same steps.
#pragma once

#include <cmath>
#include <cstdint>

#include "sdk/pf_fixed.h"

struct RgbTriple {
    float red, green, blue;
};

struct HslTriple {
    float hue, saturation, lightness;
};

// Inputs are clamped to 0..1 first; pure red gives hue 1.
HslTriple RgbToHsl(float red, float green, float blue);
// Inputs are not clamped; the hue folds into 0..6 sextants.
RgbTriple HslToRgb(float hue, float saturation, float lightness);

// ---- the steps ---------------------------------------------------------------------------------------
// Every intermediate is a float: the exact comparisons (max against each channel) and the results at the
// edges (pure red, greys) depend on it.

inline float ClampUnit(float v)
{
    if (v < 0.0f) {
        return 0.0f;
    }
    return v > 1.0f ? 1.0f : v;
}

// What RgbToHsl takes from the extremes of the clamped channels.
struct HslExtremes {
    float lightness, saturation;
    float inverseSpan; // 1 / (max - min); 0 where the saturation is 0 (the hue is then 0)
};

inline HslExtremes HslOfExtremes(float max, float min)
{
    HslExtremes out;
    out.lightness = static_cast<float>((static_cast<double>(max) + min) * 0.5);
    const float d = static_cast<float>(static_cast<double>(max) - min);
    if (d == 0.0f) {
        out.saturation = 0.0f;
    } else if (out.lightness <= 0.5f) {
        out.saturation = static_cast<float>(d / (static_cast<double>(max) + min));
    } else {
        out.saturation = static_cast<float>(d / (2.0 - max - min));
    }
    out.inverseSpan = out.saturation == 0.0f ? 0.0f : static_cast<float>(1.0 / d);
    return out;
}

// The hue of clamped channels whose extremes are max and min, where the saturation is not 0. The channels
// are compared by their keys, which are equal exactly where the channels are: the channels themselves, or
// the indices of a rising table they were read from.
template <typename Key>
inline float HueOfKeyedChannels(float red, float green, float blue, float max, float inverseSpan, Key redKey,
                                Key greenKey, Key blueKey, Key maxKey, Key minKey)
{
    const double k = inverseSpan;
    float h;
    if (redKey == maxKey) {
        h = greenKey == minKey ? static_cast<float>(5.0 + static_cast<float>((static_cast<double>(max) - blue) * k))
                               : static_cast<float>(1.0 - static_cast<float>((static_cast<double>(max) - green) * k));
    } else if (greenKey == maxKey) {
        h = blueKey == minKey ? static_cast<float>(1.0 + static_cast<float>((static_cast<double>(max) - red) * k))
                              : static_cast<float>(3.0 - static_cast<float>((static_cast<double>(max) - blue) * k));
    } else {
        h = redKey == minKey ? static_cast<float>(3.0 + static_cast<float>((static_cast<double>(max) - green) * k))
                             : static_cast<float>(5.0 - static_cast<float>((static_cast<double>(max) - red) * k));
    }
    // Not an exact sixth: pure red's 6 comes out as exactly 1.
    float hue = static_cast<float>(h * 0.166666666667);
    if (hue < 0.0f) {
        hue = static_cast<float>(hue + 1.0);
    }
    return hue;
}

inline float HueOfChannels(float red, float green, float blue, float max, float min, float inverseSpan)
{
    return HueOfKeyedChannels(red, green, blue, max, inverseSpan, red, green, blue, max, min);
}

// What HslToRgb takes from the saturation and lightness.
struct HslSpan {
    float m1, m2;
    double m2t; // m2 x (m2 - m1) / m2, the rise over a whole sextant
    bool black; // m2 <= 0: every hue gives black
};

inline HslSpan HslSpanOf(float saturation, float lightness)
{
    HslSpan out{};
    out.m2 = lightness <= 0.5f ? static_cast<float>(lightness * (static_cast<double>(saturation) + 1.0))
                               : static_cast<float>(static_cast<double>(lightness) + saturation -
                                                    static_cast<double>(lightness) * saturation);
    out.black = out.m2 <= 0.0f;
    if (out.black) {
        return out;
    }
    out.m1 = static_cast<float>(2.0 * lightness - out.m2);
    const float t = static_cast<float>((static_cast<double>(out.m2) - out.m1) / out.m2);
    out.m2t = static_cast<double>(out.m2) * t;
    return out;
}

// HslToRgb's last steps, from h6 folded into 0..6 (6 itself, a hue just below 0, gives black), over a span
// that is not black.
[[gnu::always_inline]] inline RgbTriple HslSpanSextantsToRgb(const HslSpan& span, float h6)
{
    const int32_t sextant = static_cast<int32_t>(h6);
    const float f = static_cast<float>(static_cast<double>(h6) - sextant);
    const float w = static_cast<float>(span.m2t * f);
    const float m1 = span.m1, m2 = span.m2;
    const float up = static_cast<float>(static_cast<double>(m1) + w);
    const float down = static_cast<float>(static_cast<double>(m2) - w);

    switch (sextant) {
    case 0: return {m2, up, m1};
    case 1: return {down, m2, m1};
    case 2: return {m1, m2, up};
    case 3: return {m1, down, m2};
    case 4: return {up, m1, m2};
    case 5: return {m2, m1, down};
    default: return {0.0f, 0.0f, 0.0f};
    }
}

// Beyond this the fold loops would take long (or, once subtracting 6 no longer changes a float, never
// end). Below 2^25 the loops' steps are exact, so folding with the exact remainder first gives the same
// value as the loops would.
inline constexpr float kHueFoldLimit = 6144.0f;

// Inlined into the pixel functions that call it: called once a pixel, its call would cost as much as its
// arithmetic.
[[gnu::always_inline]] inline RgbTriple HslSpanToRgb(const HslSpan& span, float hue)
{
    if (span.black) {
        return {0.0f, 0.0f, 0.0f};
    }
    float h6 = static_cast<float>(hue * 6.0);
    if (!std::isfinite(h6)) {
        // No sextant to fall in.
        return {0.0f, 0.0f, 0.0f};
    }
    if (std::fabs(h6) >= kHueFoldLimit) {
        h6 = static_cast<float>(std::fmod(static_cast<double>(h6), 6.0));
        if (h6 == 0.0f) {
            h6 = 0.0f; // a remainder of -0 folds to +0, as the loops give
        }
    }
    while (h6 >= 6.0f) {
        h6 = static_cast<float>(h6 - 6.0);
    }
    // A hue just below 0 rounds up to 6 here and falls outside the sextants: black.
    while (h6 < 0.0f) {
        h6 = static_cast<float>(h6 + 6.0);
    }
    return HslSpanSextantsToRgb(span, h6);
}
