// QM Raythrust through the stand-in host: the parameters, the walk along each ray as exact 16.16
// positions for every falloff, the running maximum of premultiplied samples at both depths, the
// unaffected disc and its fade, the Center pixel, negative distances, down-sampling and one-pixel
// outputs.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "effects/stylize/raythrust/raythrust.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Raythrust;
using test::PixelAt;
using test::Px;

class RaythrustTest : public test::EffectTest {
protected:
    RaythrustTest() : EffectTest("Raythrust") { }

    // Pixel (x, y) sampled along its row at x positions first + k x step (16.16), k = 1..n.
    void ExpectWalk(int32_t x, int32_t y, PF_Fixed first, PF_Fixed step, int n) const
    {
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), static_cast<size_t>(n)) << "pixel " << x << "," << y;
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(mine[k].x, first + (k + 1) * step) << "pixel " << x << "," << y << " sample " << k;
            EXPECT_EQ(mine[k].y, y << 16) << "pixel " << x << "," << y << " sample " << k;
        }
    }
};

// Row `y` of a width x height layer from a function of x, at the layer's own scale; every other row
// transparent black.
host::Image RowLayer(int32_t width, int32_t height, int32_t y, bool deep,
                     const std::function<PF_Pixel16(int32_t)>& pixel)
{
    host::Image image(width, height, deep);
    for (int32_t x = 0; x < width; ++x) {
        test::SetAtScale(image, x, y, pixel(x));
    }
    return image;
}

TEST_F(RaythrustTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Raythrust", "QM Raythrust", "QM Raythrust, v4.0.0\r\nRadial Light Extrusion"});
    ExpectParams({
        test::Popup("Falloff", 1, {"Linear", "Exponential", "Constant Length"}, kLinear),
        test::Point("Center", 1, 50, 50, true),
        test::FixedSlider("Distance", 2, -1000, 1000, -100, 100, 30, 2),
        test::FixedSlider("Unaffected Radius", 3, 0, 20000, 5, 250, 0, 2),
        test::FixedSlider("Quality", 4, 0, 500, 0, 100, 50, 1, PF_ValueDisplayFlag_PERCENT),
    });
    ExpectAddParamFailuresStop(test::Range(1, 5));
}

TEST_F(RaythrustTest, ConstantLengthWalksExactlyDistanceTowardThePixel)
{
    // Centre (50, 1); pixel (90, 1) lies 40 out, beyond the Distance of 30: its ray runs from 60 to 90
    // in Quality x 30 steps, at least 3.
    SetPopup(kFalloffParam, kConstantLength);
    SetPoint(kCenter, 50, 1);
    const struct {
        double quality;
        int n;
    } cases[] = {{100, 30}, {50, 15}, {10, 3}, {0, 3}, {500, 150}};
    for (const auto& c : cases) {
        SetFixed(kQuality, c.quality);
        ASSERT_TRUE(Recorded(test::Card(100, 3, false)).ok());
        SCOPED_TRACE(::testing::Message() << "quality " << c.quality);
        ExpectWalk(90, 1, 60 << 16, (30 << 16) / c.n, c.n);
        // Closer than the Distance, a ray is as long as the pixel's own distance: 20 from 50 to 70.
        const int n = std::max(static_cast<int>(20 * c.quality / 100), 3);
        ExpectWalk(70, 1, 50 << 16, FixedAddHalfTruncated(20.0f / n), n);
    }
}

TEST_F(RaythrustTest, LinearAndExponentialScaleTheRayByTheDistanceOverTheDiagonal)
{
    // 40 x 30 has a diagonal of 50. With the Center at (0, 15), pixel (25, 15) lies half of it out:
    // Linear halves its ray, Exponential quarters it. A step that is not whole is rounded to 16.16 once
    // and added up: 12.5 / 12 is 68267.
    SetPoint(kCenter, 0, 15);
    const struct {
        int falloff;
        double distance, quality;
        PF_Fixed first, step;
        int n;
    } cases[] = {
        {kLinear, 20, 100, 15 << 16, 1 << 16, 10},
        {kLinear, 20, 50, 15 << 16, 2 << 16, 5},
        {kExponential, 20, 100, 20 << 16, 1 << 16, 5},
        {kLinear, 30, 100, FixedAddHalfTruncated(12.5), 68267, 12},
    };
    for (const auto& c : cases) {
        SetPopup(kFalloffParam, c.falloff);
        SetFixed(kDistance, c.distance);
        SetFixed(kQuality, c.quality);
        for (bool deep : {false, true}) {
            ASSERT_TRUE(Recorded(test::Card(40, 30, deep)).ok());
            SCOPED_TRACE(::testing::Message()
                         << "falloff " << c.falloff << " distance " << c.distance << " quality " << c.quality);
            ExpectWalk(25, 15, c.first, c.step, c.n);
        }
    }
    // Values no menu offers: below Constant Length's they scale the ray as Linear does, above it they
    // keep its full length (20), whatever their low 16 bits say.
    SetFixed(kDistance, 20);
    SetFixed(kQuality, 100);
    for (int32_t raw : {0, -1, -65534, 4, 9, 65538}) {
        fx->RawParam(kFalloffParam).u.pd.value = raw;
        ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
        SCOPED_TRACE(::testing::Message() << "falloff " << raw);
        if (raw < kConstantLength) {
            ExpectWalk(25, 15, 15 << 16, 1 << 16, 10);
        } else {
            ExpectWalk(25, 15, 5 << 16, 1 << 16, 20);
        }
    }
}

TEST_F(RaythrustTest, EachChannelIsTheMeanOfItsRunningMaximumOverPremultipliedSamples)
{
    // Constant Length 4 at Quality 100: pixel (60, 50) samples columns 57 to 60 of its row. Red runs
    // 10, 200 at half alpha (premultiplied: 100 at 8 bits, 10000 of 20000 at 16), 30, 20: the running
    // maxima 10, 100, 100, 100 average to 77 (310 / 4); alpha's maxima stay full.
    SetPopup(kFalloffParam, kConstantLength);
    SetFixed(kDistance, 4);
    SetFixed(kQuality, 100);
    for (bool deep : {false, true}) {
        const int32_t full = deep ? 32768 : 255;
        const int32_t reds[4] = {10, deep ? 20000 : 200, 30, 20};
        const host::Image input = RowLayer(100, 100, 50, deep, [&](int32_t x) {
            if (x < 57 || x > 60) {
                return PF_Pixel16{static_cast<uint16_t>(full), 0, 0, 0};
            }
            const uint16_t alpha = static_cast<uint16_t>(x == 58 ? (deep ? 16384 : 128) : full);
            return PF_Pixel16{alpha, static_cast<uint16_t>(reds[x - 57]), 0, 5};
        });
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectWalk(60, 50, 56 << 16, 1 << 16, 4);
        // Blue 5 at half alpha premultiplies to 2: maxima 5, 5, 5, 5.
        EXPECT_EQ(PixelAt(r.output, 60, 50), (Px{full, deep ? 7502 : 77, 0, 5})) << "deep " << deep;
    }
}

TEST_F(RaythrustTest, TheUnaffectedDiscKeepsTheInputAndTheBandOutsideFadesIn)
{
    // Radius 20, Distance 30, Constant Length, Quality 100, on a row that is 0 red up to column 69 and
    // 200 from 70. Pixel 85 (35 out): 16 of its 30 maxima are 200, mean 106, half faded in from 200:
    // 153. Pixel 75 (25 out) takes a ray of its own 25 pixels: 6 of 25 are 200, mean 48, a fifth in:
    // 169. Pixel 65 lies inside the disc and keeps the input without a sample.
    SetPopup(kFalloffParam, kConstantLength);
    SetFixed(kUnaffectedRadius, 20);
    SetFixed(kQuality, 100);
    const host::Image input = RowLayer(100, 100, 50, false, [](int32_t x) {
        return PF_Pixel16{255, static_cast<uint16_t>(x < 70 ? 0 : 200), 0, 0};
    });
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 85, 50), (Px{255, 153, 0, 0}));
    EXPECT_EQ(PixelAt(r.output, 75, 50), (Px{255, 169, 0, 0}));
    EXPECT_EQ(PixelAt(r.output, 65, 50), (Px{255, 0, 0, 0}));
    ExpectUnsampled(65, 50);
    for (int32_t x = 31; x < 70; ++x) {
        ExpectUnsampled(x, 50);
    }
    EXPECT_EQ(SamplesAt(70, 50).size(), 20u);
}

// Pixel (51, 1) lies 41 right of the Center (10, 1): its direction is 41 x (1 / 41) = 1 across, 0 down
// (1 / 41 held as a float, times 41, would fall one float step short of 1). Its ray of 4 + 2/65536
// (Constant Length) takes 4 steps of 1 + 1/131072, a 16.16 step of 65536.5 + 0.5, so 65537; from 51 - 4 -
// 2/65536 the walk reaches 47 + 65535/65536, 49, 50 + 1/65536 and 51 + 2/65536. On a row that is 0 up to
// column 50 and full red from 51 those sample 0, 0, 1 (32768 / 65536 rounded) and 32768: the mean of
// the running maxima is 32769 / 4 = 8192. (Steps of 65536 would end at 51 - 2/65536: 32767, mean 8191.)
TEST_F(RaythrustTest, TheRayRunsAlongItsExactDirection)
{
    SetPopup(kFalloffParam, kConstantLength);
    SetPoint(kCenter, 10, 1);
    SetFixed(kDistance, 262146 / 65536.0);
    SetFixed(kQuality, 100);
    const host::Image input = RowLayer(60, 3, 1, true, [](int32_t x) {
        return PF_Pixel16{32768, static_cast<uint16_t>(x < 51 ? 0 : 32768), 0, 0};
    });
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    ExpectWalk(51, 1, (51 << 16) - 262146, 65537, 4);
    EXPECT_EQ(PixelAt(r.output, 51, 1), (Px{32768, 8192, 0, 0}));
}

// The fade's share is (d - Unaffected Radius) x (1 / len) with the quotient unrounded. Pixel (75, 1) lies
// 25 from the Center, 5 beyond a radius of 20, on a ray of 6 (Constant Length, Quality 50: 3 samples, at
// 71, 73 and 75). The row is red 3 but for the pixel itself, 255: the maxima 3, 3, 255 average 87, and
// the share 5 x (1 / 6) is the float 0.833333313, so red = trunc(255 + (87 - 255) x 0.833333313) =
// trunc(115.0000033) = 115. (From 1 / 6 rounded to a float the share would be 0.833333373, and red 114.)
TEST_F(RaythrustTest, TheFadeTakesItsShareFromTheExactQuotient)
{
    SetPopup(kFalloffParam, kConstantLength);
    SetPoint(kCenter, 50, 1);
    SetFixed(kDistance, 6);
    SetFixed(kUnaffectedRadius, 20);
    SetFixed(kQuality, 50);
    const host::Image input = RowLayer(100, 3, 1, false, [](int32_t x) {
        return PF_Pixel16{255, static_cast<uint16_t>(x == 75 ? 255 : 3), 0, 0};
    });
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    ExpectWalk(75, 1, 69 << 16, 2 << 16, 3);
    EXPECT_EQ(PixelAt(r.output, 75, 1), (Px{255, 115, 0, 0}));
}

// Pixel (257, 0) lies 257 from the Center (0, 0), on a ray of 257 (Constant Length, Quality 0: 3 samples)
// with an Unaffected Radius of 1/65536: 257 - 1/65536 is less than the ray, so the pixel fades, by
// (257 - 1/65536) / 257 = 1 - 2^-24 as a float. The row is red 200 but for the pixel itself, 0; the
// samples at 85.67, 171.33 and 257 + 1/65536 see 200, 200 and 0, so the effect is 200 and red =
// trunc(200 x 0.99999994) = 199. (257 - 1/65536 rounded to a float is 257 itself, which would not fade.)
TEST_F(RaythrustTest, APixelJustInsideTheBandFades)
{
    SetPopup(kFalloffParam, kConstantLength);
    SetPoint(kCenter, 0, 0);
    SetFixed(kDistance, 257);
    SetFixed(kUnaffectedRadius, 1 / 65536.0);
    SetFixed(kQuality, 0);
    const host::Image input = RowLayer(260, 1, 0, false, [](int32_t x) {
        return PF_Pixel16{255, static_cast<uint16_t>(x == 257 ? 0 : 200), 0, 0};
    });
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 257, 0), (Px{255, 199, 0, 0}));
}

TEST_F(RaythrustTest, TheCenterPixelShowsTheInput)
{
    // Pixel (50, 50) is the Center of 100 x 100: no direction, so no ray.
    SetFixed(kQuality, 200);
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(100, 100, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectUnsampled(50, 50);
        EXPECT_EQ(PixelAt(r.output, 50, 50), PixelAt(input, 50, 50));
        EXPECT_EQ(SamplesAt(51, 50).size(), 3u);
    }
}

TEST_F(RaythrustTest, ANegativeDistanceWalksInwardFromBeyondThePixel)
{
    // Distance -4: pixel (60, 50) starts at 64 and steps -1, which 16.16 cuts toward zero to -65535.
    SetPopup(kFalloffParam, kConstantLength);
    SetFixed(kDistance, -4);
    SetFixed(kQuality, 100);
    SetFixed(kUnaffectedRadius, 5); // no fade-in band with a negative length
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    ExpectWalk(60, 50, 64 << 16, -65535, 4);
    ExpectWalk(56, 50, 60 << 16, -65535, 4);
}

TEST_F(RaythrustTest, AnOpaqueLayerStaysOpaque)
{
    SetFixed(kDistance, 60);
    for (int falloff : {kLinear, kExponential, kConstantLength}) {
        SetPopup(kFalloffParam, falloff);
        for (bool deep : {false, true}) {
            const host::RenderResult r = test::RenderStill(*fx, test::Card(64, 48, deep));
            ASSERT_TRUE(r.ok());
            for (int32_t y = 0; y < 48; ++y) {
                for (int32_t x = 0; x < 64; ++x) {
                    ASSERT_EQ(PixelAt(r.output, x, y).a, deep ? 32768 : 255) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(RaythrustTest, LengthsFollowTheHorizontalDownSampling)
{
    // Halved across, the 30-pixel ray is 15 output pixels; halved down only, it stays 30.
    SetPopup(kFalloffParam, kConstantLength);
    SetFixed(kQuality, 100);
    host::RenderRequest request;
    request.downsampleX = 2;
    ASSERT_TRUE(Recorded(test::Card(200, 100, false), request).ok());
    ExpectWalk(90, 50, 75 << 16, 1 << 16, 15);
    request.downsampleX = 1;
    request.downsampleY = 2;
    ASSERT_TRUE(Recorded(test::Card(200, 100, false), request).ok());
    ExpectWalk(190, 25, 160 << 16, 1 << 16, 30);
}

TEST_F(RaythrustTest, OnePixelAndFarRaysRenderSafely)
{
    // Rays that leave the layer sample outside it; the host's sampler takes any position.
    SetFixed(kDistance, 1000);
    SetFixed(kQuality, 500);
    SetPopup(kFalloffParam, kConstantLength);
    for (bool deep : {false, true}) {
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 7}, std::pair{7, 1}}) {
            const host::RenderResult r = test::RenderStill(*fx, test::TranslucentCard(w, h, deep));
            EXPECT_TRUE(r.ok()) << test::Describe(r);
        }
    }
    SetFixed(kDistance, -1000);
    const host::RenderResult r = test::RenderStill(*fx, test::TranslucentCard(5, 3, true));
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST_F(RaythrustTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, 517}, test::Card(10, 10, deep));
    }
}

} // namespace
