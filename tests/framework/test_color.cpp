// RGB and HSL conversions in the hexcone model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/color.h"

namespace {

// h sixths of a turn as the conversion forms them: times 0.166666666667, stored as a float.
float Sixths(double h) { return static_cast<float>(h * 0.166666666667); }

TEST(Color, RgbToHslPrimariesGreysAndClamping)
{
    struct Case {
        float r, g, b;
        float hue, saturation, lightness;
    } cases[] = {
        {1, 0, 0, 1.0f, 1, 0.5f}, // pure red: 5 + 1 sixths comes out as exactly 1
        {0, 1, 0, Sixths(2), 1, 0.5f},
        {0, 0, 1, Sixths(4), 1, 0.5f},
        {1, 1, 0, Sixths(1), 1, 0.5f},
        {0, 1, 1, Sixths(3), 1, 0.5f},
        {1, 0, 1, Sixths(5), 1, 0.5f},
        {1, 0, 0.5f, Sixths(5.5), 1, 0.5f},
        {0.75f, 0.5f, 0.25f, Sixths(0.5), 0.5f, 0.5f},
        {0.875f, 0.75f, 0.625f, Sixths(0.5), 0.5f, 0.75f}, // lightness above one half
        {0.25f, 0.5f, 0.375f, Sixths(2.5), 0.5f / 1.5f, 0.375f},
        // greys
        {0, 0, 0, 0, 0, 0},
        {0.5f, 0.5f, 0.5f, 0, 0, 0.5f},
        {1, 1, 1, 0, 0, 1},
        // clamped first
        {2, -1, 0.5f, Sixths(5.5), 1, 0.5f},
        {7, 7, 7, 0, 0, 1},
        {-3, -0.5f, -1, 0, 0, 0},
        // worked through in single precision, step by step
        {0.9f, 0.1f, 0.3f, 0.9583333134651184f, 0.7999999523162842f, 0.5f},
        {0.33f, 0.21f, 0.8f, 0.7005650401115417f, 0.5959596037864685f, 0.5049999952316284f},
        {0.05f, 0.95f, 0.6f, 0.43518519401550293f, 0.8999999761581421f, 0.5f},
    };
    for (const Case& c : cases) {
        const HslTriple h = RgbToHsl(c.r, c.g, c.b);
        EXPECT_EQ(h.hue, c.hue) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(h.saturation, c.saturation) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(h.lightness, c.lightness) << c.r << " " << c.g << " " << c.b;
    }
    EXPECT_EQ(Sixths(2), 0.3333333432674408f);
    EXPECT_EQ(Sixths(5.5), 0.9166666865348816f);
}

TEST(Color, HslToRgbSextantsAndEdges)
{
    struct Case {
        float hue, saturation, lightness;
        float r, g, b;
    } cases[] = {
        {1, 1, 0.5f, 1, 0, 0}, // 6 folds to 0
        {0, 1, 0.5f, 1, 0, 0},
        {2, 1, 0.5f, 1, 0, 0},
        {0.25f, 1, 0.5f, 0.5f, 1, 0}, // sextant 1, halfway
        {0.5f, 1, 0.5f, 0, 1, 1},     // sextant 3
        {-0.5f, 1, 0.5f, 0, 1, 1},    // folds up by one turn
        {0.75f, 1, 0.5f, 0.5f, 0, 1}, // sextant 4, halfway
        {0.0f, 0.5f, 0.75f, 0.875f, 0.625f, 0.625f},
        // lightness 0: black whatever the rest
        {0.3f, 0.7f, 0, 0, 0, 0},
        {0.9f, 1, 0, 0, 0, 0},
        // saturation 0: the grey of the lightness
        {0.3f, 0, 0.3f, 0.3f, 0.3f, 0.3f},
        {0.6f, 0, 0.7f, 0.7f, 0.7f, 0.7f},
        // a hue just below 0 rounds to h6 = 6, outside the sextants
        {-1e-9f, 1, 0.5f, 0, 0, 0},
        {-std::numeric_limits<float>::denorm_min(), 1, 0.5f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const RgbTriple rgb = HslToRgb(c.hue, c.saturation, c.lightness);
        EXPECT_EQ(rgb.red, c.r) << c.hue << " " << c.saturation << " " << c.lightness;
        EXPECT_EQ(rgb.green, c.g) << c.hue << " " << c.saturation << " " << c.lightness;
        EXPECT_EQ(rgb.blue, c.b) << c.hue << " " << c.saturation << " " << c.lightness;
    }

    // Sextant 1 step by step: h6 = 1.2 as a float, and every intermediate a float.
    const float hue = 0.2f;
    const float s = 0.6f;
    const float l = 0.4f;
    const float m2 = static_cast<float>(l * (static_cast<double>(s) + 1.0));
    const float m1 = static_cast<float>(2.0 * l - m2);
    const float t = static_cast<float>((static_cast<double>(m2) - m1) / m2);
    const float h6 = static_cast<float>(hue * 6.0);
    const float f = static_cast<float>(h6 - 1.0);
    const float w = static_cast<float>(static_cast<double>(m2) * t * f);
    const RgbTriple rgb = HslToRgb(hue, s, l);
    EXPECT_EQ(rgb.red, static_cast<float>(static_cast<double>(m2) - w));
    EXPECT_EQ(rgb.green, m2);
    EXPECT_EQ(rgb.blue, m1);

    // w is rounded to a float before it is added: green would be 0.352272004 otherwise.
    const RgbTriple near0 = HslToRgb(0.01f, 0.16f, 0.41f);
    EXPECT_EQ(near0.red, 0.475600004196167f);
    EXPECT_EQ(near0.green, 0.3522719740867615f);
    EXPECT_EQ(near0.blue, 0.34439998865127563f);
}

TEST(Color, HslToRgbTerminatesOnAnyHue)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (float hue : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        const RgbTriple rgb = HslToRgb(hue, 1.0f, 0.5f);
        EXPECT_EQ(rgb.red, 0.0f) << hue;
        EXPECT_EQ(rgb.green, 0.0f) << hue;
        EXPECT_EQ(rgb.blue, 0.0f) << hue;
    }
    for (float hue : {1e30f, -1e30f, 3e8f, std::numeric_limits<float>::max()}) {
        const RgbTriple rgb = HslToRgb(hue, 1.0f, 0.5f);
        for (float v : {rgb.red, rgb.green, rgb.blue}) {
            EXPECT_GE(v, 0.0f) << hue;
            EXPECT_LE(v, 1.0f) << hue;
        }
    }
}

TEST(Color, WholeTurnsGiveTheSameColourNearAndFar)
{
    // Exact in float, whether the fold runs step by step or by remainder.
    for (float hue : {0.125f, 0.3125f, 0.5625f, 0.9375f}) {
        const RgbTriple want = HslToRgb(hue, 0.8f, 0.45f);
        for (float turns : {3.0f, 500.0f, 1023.0f, 1024.0f, 4096.0f, 100000.0f, -3.0f, -1024.0f, -100000.0f}) {
            const RgbTriple rgb = HslToRgb(hue + turns, 0.8f, 0.45f);
            EXPECT_EQ(rgb.red, want.red) << hue << " + " << turns;
            EXPECT_EQ(rgb.green, want.green) << hue << " + " << turns;
            EXPECT_EQ(rgb.blue, want.blue) << hue << " + " << turns;
        }
    }
}

TEST(Color, RoundTrips)
{
    const float colours[][3] = {
        {1, 0, 0},          {0, 1, 0},          {0, 0, 1},          {0.75f, 0.5f, 0.25f},
        {0.2f, 0.4f, 0.6f}, {0.9f, 0.1f, 0.3f}, {0.3f, 0.3f, 0.3f}, {0.05f, 0.95f, 0.6f},
    };
    for (const auto& c : colours) {
        const HslTriple h = RgbToHsl(c[0], c[1], c[2]);
        const RgbTriple rgb = HslToRgb(h.hue, h.saturation, h.lightness);
        EXPECT_NEAR(rgb.red, c[0], 1e-6) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_NEAR(rgb.green, c[1], 1e-6) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_NEAR(rgb.blue, c[2], 1e-6) << c[0] << " " << c[1] << " " << c[2];
    }
    const RgbTriple red = HslToRgb(RgbToHsl(1, 0, 0).hue, 1, 0.5f);
    EXPECT_EQ(red.red, 1.0f);
    EXPECT_EQ(red.green, 0.0f);
    EXPECT_EQ(red.blue, 0.0f);
}

} // namespace
