// RGB and HSL in the hexcone model, single precision, components 0..1, hue a fraction of a turn.
#pragma once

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
