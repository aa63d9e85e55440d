#include "framework/color.h"

#include <cmath>

#include "framework/numeric.h"

// Every intermediate is a float: the exact comparisons below (max against each channel) and the results
// at the edges (pure red, greys) depend on it.

namespace {

float Clamp01(float v)
{
    if (v < 0.0f) {
        return 0.0f;
    }
    return v > 1.0f ? 1.0f : v;
}

// Beyond this the fold loops would take long (or, once subtracting 6 no longer changes a float, never
// end). Below 2^25 the loops' steps are exact, so folding with the exact remainder first gives the same
// value as the loops would.
constexpr float kFoldLimit = 6144.0f;

} // namespace

HslTriple RgbToHsl(float red, float green, float blue)
{
    red = Clamp01(red);
    green = Clamp01(green);
    blue = Clamp01(blue);

    const float minGB = green < blue ? green : blue;
    const float maxGB = green < blue ? blue : green;
    const float min = red < minGB ? red : minGB;
    const float max = red < maxGB ? maxGB : red;

    HslTriple out;
    out.lightness = static_cast<float>((static_cast<double>(max) + min) * 0.5);
    const float d = static_cast<float>(static_cast<double>(max) - min);

    if (d == 0.0f) {
        out.saturation = 0.0f;
    } else if (out.lightness <= 0.5f) {
        out.saturation = static_cast<float>(d / (static_cast<double>(max) + min));
    } else {
        out.saturation = static_cast<float>(d / (2.0 - max - min));
    }

    if (out.saturation == 0.0f) {
        out.hue = 0.0f;
        return out;
    }
    const float k = static_cast<float>(1.0 / d);
    const float rc = static_cast<float>((static_cast<double>(max) - red) * k);
    const float gc = static_cast<float>((static_cast<double>(max) - green) * k);
    const float bc = static_cast<float>((static_cast<double>(max) - blue) * k);
    float h;
    if (red == max) {
        h = static_cast<float>(green == min ? 5.0 + bc : 1.0 - gc);
    } else if (green == max) {
        h = static_cast<float>(blue == min ? 1.0 + rc : 3.0 - bc);
    } else {
        h = static_cast<float>(red == min ? 3.0 + gc : 5.0 - rc);
    }
    // Not an exact sixth: pure red's 6 comes out as exactly 1.
    out.hue = static_cast<float>(h * 0.166666666667);
    if (out.hue < 0.0f) {
        out.hue = static_cast<float>(out.hue + 1.0);
    }
    return out;
}

RgbTriple HslToRgb(float hue, float saturation, float lightness)
{
    const float m2 = lightness <= 0.5f
                         ? static_cast<float>(lightness * (static_cast<double>(saturation) + 1.0))
                         : static_cast<float>(static_cast<double>(lightness) + saturation -
                                              static_cast<double>(lightness) * saturation);
    if (m2 <= 0.0f) {
        return {0.0f, 0.0f, 0.0f};
    }
    const float m1 = static_cast<float>(2.0 * lightness - m2);
    const float t = static_cast<float>((static_cast<double>(m2) - m1) / m2);

    float h6 = static_cast<float>(hue * 6.0);
    if (!std::isfinite(h6)) {
        // No sextant to fall in.
        return {0.0f, 0.0f, 0.0f};
    }
    if (std::fabs(h6) >= kFoldLimit) {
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

    const int32_t sextant = TruncToInt(h6);
    const float f = static_cast<float>(static_cast<double>(h6) - sextant);
    const float w = static_cast<float>(static_cast<double>(m2) * t * f);
    const float up = static_cast<float>(static_cast<double>(m1) + w);
    const float down = static_cast<float>(static_cast<double>(m2) - w);

    switch (sextant) {
    case 0:
        return {m2, up, m1};
    case 1:
        return {down, m2, m1};
    case 2:
        return {m1, m2, up};
    case 3:
        return {m1, down, m2};
    case 4:
        return {up, m1, m2};
    case 5:
        return {m2, m1, down};
    default:
        return {0.0f, 0.0f, 0.0f};
    }
}
