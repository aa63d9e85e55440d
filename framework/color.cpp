/*
 * The one-step RGB-to-HSL and HSL-to-RGB conversions, each a chain of the header's inline steps:
 * clamp, extremes, then hue.
 */
#include "framework/color.h"

HslTriple RgbToHsl(float red, float green, float blue)
{
    red = ClampUnit(red);
    green = ClampUnit(green);
    blue = ClampUnit(blue);

    const float minGB = green < blue ? green : blue;
    const float maxGB = green < blue ? blue : green;
    const float min = red < minGB ? red : minGB;
    const float max = red < maxGB ? maxGB : red;

    const HslExtremes e = HslOfExtremes(max, min);
    HslTriple out;
    out.lightness = e.lightness;
    out.saturation = e.saturation;
    // A grey has saturation 0 and inverseSpan 0, so its hue is set to 0 without the hue step.
    out.hue = e.saturation == 0.0f ? 0.0f : HueOfChannels(red, green, blue, max, min, e.inverseSpan);
    return out;
}

RgbTriple HslToRgb(float hue, float saturation, float lightness)
{
    return HslSpanToRgb(HslSpanOf(saturation, lightness), hue);
}
