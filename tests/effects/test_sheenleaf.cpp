// QM Sheenleaf through the stand-in host: identity and parameters, the pass-through at Power 0, the
// four diagonal sample positions of the best-quality path (in 16.16, clamped at the borders, per
// down-sampled axis), uniform fields worked by hand at both depths and qualities, every pixel of the
// low-quality path against its rule, the fade below Power 5, Invert, and the host's errors.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/stylize/sheenleaf/sheenleaf.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Sheenleaf;
using test::Px;

float F(double v) { return static_cast<float>(v); }

host::Image Uniform(int32_t width, int32_t height, bool deep, PF_Pixel16 p)
{
    return test::MakeImage(width, height, deep, [&](int32_t, int32_t) { return p; });
}

host::Image Uniform8(int32_t width, int32_t height, PF_Pixel p)
{
    return test::MakeImage8(width, height, [&](int32_t, int32_t) { return p; });
}

// The low-quality path by its rule: integer offsets from the channel sum, whole-pixel samples on the
// four diagonals kept on the layer, the sum over the divisor, then Invert and the fade.
host::Image LowQuality(const host::Image& in, double power, bool invert, int32_t factorX = 1, int32_t factorY = 1)
{
    const bool deep = in.deep();
    const int32_t full = deep ? 32768 : 255, bias = deep ? 1024 : 8;
    const double numerator = deep ? 384.0 : 3.0;
    const double offsetScale = deep ? power * 0.01 / 128.0 : power * 0.01;
    host::Image out = in;
    for (int32_t y = 0; y < in.height(); ++y) {
        for (int32_t x = 0; x < in.width(); ++x) {
            const Px p = test::PixelAt(in, x, y);
            const int32_t s = p.r + p.g + p.b;
            const int32_t d = static_cast<int32_t>((s / 3) * offsetScale);
            const int32_t dx = d / factorX, dy = d / factorY;
            const double m = 1.0 / (((s >> 1) + bias) >> 3) * numerator;
            const int32_t xs[4] = {x + dx, x + dx, x - dx, x - dx}, ys[4] = {y + dy, y - dy, y - dy, y + dy};
            int32_t sum[3] = {2 * p.r, 2 * p.g, 2 * p.b};
            for (int i = 0; i < 4; ++i) {
                const Px q =
                    test::PixelAt(in, std::clamp(xs[i], 0, in.width() - 1), std::clamp(ys[i], 0, in.height() - 1));
                sum[0] += q.r, sum[1] += q.g, sum[2] += q.b;
            }
            const int32_t source[3] = {p.r, p.g, p.b};
            int32_t c[3];
            for (int k = 0; k < 3; ++k) {
                c[k] = static_cast<int32_t>(std::clamp(sum[k] * m, 0.0, static_cast<double>(full)));
                if (invert) {
                    c[k] = full - c[k];
                }
                if (power < 5) {
                    c[k] = static_cast<int32_t>(source[k] + (c[k] - source[k]) * static_cast<double>(F(power * 0.2)));
                }
            }
            if (deep) {
                out.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(p.a), static_cast<uint16_t>(c[0]),
                                            static_cast<uint16_t>(c[1]), static_cast<uint16_t>(c[2])};
            } else {
                out.At8(x, y) = PF_Pixel{static_cast<uint8_t>(p.a), static_cast<uint8_t>(c[0]),
                                         static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])};
            }
        }
    }
    return out;
}

class SheenleafTest : public test::EffectTest {
protected:
    SheenleafTest() : EffectTest("Sheenleaf") { }

    host::Image Render(const host::Image& in, host::RenderRequest request = {})
    {
        const host::RenderResult r = test::RenderStill(*fx, in, request);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return r.output;
    }

    // The best-quality sample positions of pixel (x, y) whose channel sum is s, at 8 bits, with the
    // layer's last column and row; offsets divided per axis by the down-sample factors.
    void ExpectDiagonals(int32_t x, int32_t y, int32_t s, double power, int32_t maxX, int32_t maxY, int32_t fx = 1,
                         int32_t fy = 1) const
    {
        float d = F(s * 0.3333333);
        d = F(d * (power * 0.01));
        const float dx = fx == 1 && fy == 1 ? d : F(static_cast<double>(d) / fx);
        const float dy = fx == 1 && fy == 1 ? d : F(static_cast<double>(d) / fy);
        const auto clamp = [](float v, int32_t last) {
            return v < 0 ? 0.0f : (v > last ? static_cast<float>(last) : v);
        };
        const double xs[4] = {x + static_cast<double>(dx), x + static_cast<double>(dx), x - static_cast<double>(dx),
                              x - static_cast<double>(dx)};
        const double ys[4] = {y + static_cast<double>(dy), y - static_cast<double>(dy), y - static_cast<double>(dy),
                              y + static_cast<double>(dy)};
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), 4u) << "pixel " << x << "," << y;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(mine[i].x, FixedAddHalfTruncated(clamp(F(xs[i]), maxX)))
                << "pixel " << x << "," << y << " sample " << i;
            EXPECT_EQ(mine[i].y, FixedAddHalfTruncated(clamp(F(ys[i]), maxY)))
                << "pixel " << x << "," << y << " sample " << i;
            EXPECT_FALSE(mine[i].area);
        }
    }
};

TEST_F(SheenleafTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Sheenleaf", "ADBE Sheenleaf", "QM Sheenleaf, v4.0.0\r\nStylistic Foil Effect."});
    ExpectParams({test::PercentSlider("Power", 1, 100), test::Checkbox("Invert", 2, "Yes", false)});
    ExpectAddParamFailuresStop({1, 2});
}

// Power 0 copies the layer through the host and runs no pixel function; the copy's error comes back.
TEST_F(SheenleafTest, PowerZeroCopiesTheLayer)
{
    SetFixed(kPower, 0);
    SetCheckbox(kInvert, true);
    for (bool deep : {false, true}) {
        const host::Image in = test::TranslucentCard(23, 17, deep);
        const host::RenderResult r = Recorded(in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_TRUE(test::SameImage(r.output, in));
        EXPECT_EQ(Services(), std::vector<std::string>{"copy"});
        EXPECT_EQ(CallsOf("copy")[0].args[0], 0); // no rectangles: the whole layer
        EXPECT_EQ(CallsOf("copy")[0].args[5], 0);
        ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, in);
    }
}

// Uniform fields, where every sample is the pixel itself: grey 128 gives 92 at both qualities; white
// gives 94 at best quality and 95 at low (the divisor 48.8125 against 48); at 16 bits 16384 gives
// 11796 and 32768 gives 12037 at both. Invert takes the result from full scale; Power 2.5 moves
// halfway from the layer; alpha stays.
TEST_F(SheenleafTest, UniformFieldsWorkedByHand)
{
    struct Case {
        bool deep;
        int32_t value;
        PF_Quality quality;
        double power;
        bool invert;
        int32_t want;
    };
    const Case cases[] = {
        {false, 128, PF_Quality_HI, 100, false, 92},     {false, 128, PF_Quality_LO, 100, false, 92},
        {false, 255, PF_Quality_HI, 100, false, 94},     {false, 255, PF_Quality_LO, 100, false, 95},
        {false, 128, PF_Quality_HI, 100, true, 163},     {false, 128, PF_Quality_HI, 2.5, false, 110},
        {false, 128, PF_Quality_HI, 2.5, true, 145},     {false, 0, PF_Quality_HI, 100, false, 0},
        {false, 0, PF_Quality_LO, 37, true, 255},        {true, 16384, PF_Quality_HI, 100, false, 11796},
        {true, 16384, PF_Quality_LO, 100, false, 11796}, {true, 32768, PF_Quality_HI, 100, false, 12037},
        {true, 32768, PF_Quality_LO, 100, false, 12037}, {true, 16384, PF_Quality_HI, 2.5, false, 14090},
        {true, 16384, PF_Quality_LO, 100, true, 20972},  {true, 0, PF_Quality_HI, 60, true, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.deep ? "16-bit " : "8-bit ") << c.value << " quality " << c.quality
                                          << " power " << c.power << (c.invert ? " inverted" : ""));
        SetFixed(kPower, c.power);
        SetCheckbox(kInvert, c.invert);
        const uint16_t v = static_cast<uint16_t>(c.value);
        const host::Image in =
            c.deep ? Uniform(9, 7, true, PF_Pixel16{20000, v, v, v})
                   : Uniform8(9, 7,
                              PF_Pixel{77, static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
        host::RenderRequest request;
        request.quality = c.quality;
        const host::Image out = Render(in, request);
        for (int32_t y = 0; y < 7; ++y) {
            for (int32_t x = 0; x < 9; ++x) {
                ASSERT_EQ(test::PixelAt(out, x, y), (Px{c.deep ? 20000 : 77, c.want, c.want, c.want}))
                    << "pixel " << x << "," << y;
            }
        }
    }
}

// Best quality: the four diagonal positions from the pixel's own brightness, clamped to the layer; a
// black pixel samples itself four times and stays black whatever surrounds it.
TEST_F(SheenleafTest, BestQualitySamplesTheDiagonals)
{
    SetFixed(kPower, 50);
    const host::Image in = test::MakeImage8(120, 90, [](int32_t x, int32_t y) {
        if (x == 60 && y == 45) {
            return PF_Pixel{255, 0, 0, 0};
        }
        return PF_Pixel{255, static_cast<uint8_t>((x * 7 + y) % 256), static_cast<uint8_t>((y * 5) % 256),
                        static_cast<uint8_t>((x + y * 3) % 256)};
    });
    const host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    for (const auto& [x, y] :
         std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {30, 20}, {119, 89}, {60, 45}, {5, 80}}) {
        const Px p = test::PixelAt(in, x, y);
        ExpectDiagonals(x, y, p.r + p.g + p.b, 50, 119, 89);
    }
    EXPECT_EQ(test::PixelAt(r.output, 60, 45), (Px{255, 0, 0, 0}));
    for (const host::SampleCall& s : SamplesAt(60, 45)) {
        EXPECT_EQ(s.x, 60 << 16);
        EXPECT_EQ(s.y, 45 << 16);
    }
    // Hand-worked: (30, 20) has s = 230 + 100 + 90 = 420; d = 139.999985 x 0.5 = 69.9999924, so the
    // diagonals reach 99.9999924 across (100 in 16.16) and -39.99 (0), and 89.99 (89) and -49.99 (0)
    // down.
    const std::vector<host::SampleCall> worked = SamplesAt(30, 20);
    ASSERT_EQ(worked.size(), 4u);
    EXPECT_EQ(worked[0].x, 100 << 16);
    EXPECT_EQ(worked[0].y, 89 << 16);
    EXPECT_EQ(worked[1].y, 0);
    EXPECT_EQ(worked[2].x, 0);
}

// Down-sampling divides each axis's offset by its own factor (both paths); a factor of 1 on both axes
// divides nothing.
TEST_F(SheenleafTest, DownSampledOffsetsPerAxis)
{
    const host::Image in = Uniform8(200, 120, PF_Pixel{255, 30, 30, 30}); // s = 90
    host::RenderRequest request;
    request.downsampleX = 2;
    ASSERT_TRUE(Recorded(in, request).ok());
    ExpectDiagonals(50, 60, 90, 100, 99, 119, 2, 1);
    ExpectDiagonals(0, 119, 90, 100, 99, 119, 2, 1);

    request.quality = PF_Quality_LO;
    ASSERT_TRUE(Recorded(in, request).ok());
    // d = 30: 15 across, 30 down.
    const std::vector<host::SampleCall> mine = SamplesAt(50, 60);
    ASSERT_EQ(mine.size(), 4u);
    const int32_t want[4][2] = {{65, 90}, {65, 30}, {35, 30}, {35, 90}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mine[i].x, want[i][0] << 16) << i;
        EXPECT_EQ(mine[i].y, want[i][1] << 16) << i;
    }

    // Another host: no down-sample factor, the offsets whole.
    request.applId = 0x41424344;
    request.downsampleX = 1;
    ASSERT_TRUE(Recorded(Uniform8(100, 120, PF_Pixel{255, 30, 30, 30}), request).ok());
    EXPECT_EQ(SamplesAt(50, 60)[0].x, 80 << 16);
}

// Low quality at both depths, every pixel against the rule (whole-pixel samples), with Invert and the
// fade, on layers of several sizes down to one pixel.
TEST_F(SheenleafTest, LowQualityEveryPixel)
{
    struct Case {
        int32_t width, height;
        double power;
        bool invert;
    };
    const Case cases[] = {{40, 30, 100, false}, {40, 30, 63.7, true}, {31, 3, 4.2, false},
                          {1, 1, 100, false},   {1, 25, 80, true},    {25, 1, 3, true}};
    host::RenderRequest request;
    request.quality = PF_Quality_LO;
    for (const Case& c : cases) {
        SetFixed(kPower, c.power);
        SetCheckbox(kInvert, c.invert);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << c.width << "x" << c.height << " power " << c.power << (deep ? " 16-bit" : " 8-bit"));
            const host::Image in = test::TranslucentCard(c.width, c.height, deep);
            EXPECT_TRUE(test::SameImage(Render(in, request), LowQuality(in, test::RoundedToFixed(c.power), c.invert)));
        }
    }
}

// One-pixel axes at best quality: every sample that leaves the layer comes back to it, so a uniform
// layer gives 6c x 3 / a in each channel (s 240, a 16); wide and tall layers too.
TEST_F(SheenleafTest, OnePixelAndLongLayers)
{
    const host::Image one = Uniform8(1, 1, PF_Pixel{200, 40, 80, 120});
    EXPECT_EQ(test::PixelAt(Render(one), 0, 0), (Px{200, 45, 90, 135}));
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 50}, {50, 1}, {4000, 2}, {2, 3000}}) {
        const host::Image in = Uniform8(w, h, PF_Pixel{200, 40, 80, 120});
        const host::Image out = Render(in);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                ASSERT_EQ(test::PixelAt(out, x, y), (Px{200, 45, 90, 135})) << w << "x" << h;
            }
        }
    }
}

// The iterate call over the whole output with the extent's height as its count, its error returned;
// one thread renders what eight do.
TEST_F(SheenleafTest, IterateCallAndItsError)
{
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 3, 11, 9};
    for (bool deep : {false, true}) {
        ExpectOnePassOverOutput(test::TranslucentCard(12, 14, deep), request, 11);
    }

    SetFixed(kPower, 77);
    ExpectOneThreadRendersWhatEightDo(test::TranslucentCard(257, 131, true));
}

} // namespace
