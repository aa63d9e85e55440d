// QM Clarifex through its built file: identity, parameters, the curve tables at both depths, the
// pixel rules and the failure paths.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/color/clarifex/clarifex.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Clarifex;

// The curve as its rule states it, written out here for comparison: a smooth step between the clip
// points (u rounded to float), faded in from the identity by the amount, truncated.
double SmoothStepRule(float a, float b, float x)
{
    if (x < a) {
        return 0;
    }
    if (x >= b) {
        return 1;
    }
    const float u = static_cast<float>((static_cast<double>(x) - a) / (static_cast<double>(b) - a));
    return static_cast<double>(u) * u * (3 - 2 * static_cast<double>(u));
}

struct Settings {
    double black, white, amount; // per cent
};

// Table entry i for a full scale of 255 or 32768.
int32_t Entry(const Settings& s, int32_t full, int32_t i)
{
    const double scale = full == 255 ? 1.275 : 163.84;
    const int32_t black = static_cast<int32_t>(test::RoundedToFixed(s.black) * scale);
    const int32_t white = static_cast<int32_t>(test::RoundedToFixed(s.white) * scale);
    const double amount = test::RoundedToFixed(s.amount) * 0.01;
    const double step = SmoothStepRule(static_cast<float>(black), static_cast<float>(full - white), static_cast<float>(i));
    return static_cast<int32_t>((step * full - i) * amount + i);
}

class ClarifexTest : public test::EffectTest {
protected:
    ClarifexTest() : EffectTest("Clarifex") {}

    void Set(const Settings& s)
    {
        SetFixed(kBlackPointClip, s.black);
        SetFixed(kWhitePointClip, s.white);
        SetFixed(kAmount, s.amount);
    }

    host::Image Render(const host::Image& input, host::RenderRequest request = {})
    {
        host::RenderResult r = test::RenderStill(*fx, input, request);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return std::move(r.output);
    }
};

// Every 16-bit value 0..32768 once in red, reversed in green, halved in blue; alpha varies.
host::Image Every16()
{
    return test::MakeImage(256, 129, true, [](int32_t x, int32_t y) {
        const int32_t v = std::min(y * 256 + x, 32768);
        return PF_Pixel16{static_cast<uint16_t>((v * 7) % 32769), static_cast<uint16_t>(v),
                          static_cast<uint16_t>(32768 - v), static_cast<uint16_t>(v / 2)};
    });
}

host::Image Every8()
{
    return test::MakeImage8(256, 3, [](int32_t x, int32_t y) {
        return PF_Pixel{static_cast<uint8_t>(x * 3 + y), static_cast<uint8_t>(x), static_cast<uint8_t>(255 - x),
                        static_cast<uint8_t>((x + 85 * y) % 256)};
    });
}

TEST_F(ClarifexTest, IdentityAboutAndGlobalSetup)
{
    ExpectIdentity({"QM Clarifex", "ADBE Clarifex", "QM Clarifex, v4.0.0\r\nQuick Video Clarifex."});
}

TEST_F(ClarifexTest, ParameterTable)
{
    ExpectParams({
        test::PercentSlider("Black Point Clip", 0, 0),
        test::PercentSlider("White Point Clip", 1, 0),
        test::PercentSlider("Amount", 1, 75),
    });
    std::string error;
    EXPECT_FALSE(fx->SetFixed(kAmount, 100.5, &error));
    EXPECT_FALSE(fx->SetFixed(kBlackPointClip, -0.1, &error));
}

TEST_F(ClarifexTest, DefaultCurveOnAnEightBitRamp)
{
    const host::Image out = Render(Every8());
    const int32_t expected[][2] = {{0, 0}, {64, 46}, {128, 128}, {192, 209}, {255, 255}};
    for (const auto& e : expected) {
        EXPECT_EQ(out.At8(e[0], 0).red, e[1]) << "entry " << e[0];
    }
}

TEST_F(ClarifexTest, TablesFollowTheCurveAtBothDepths)
{
    const Settings cases[] = {{0, 0, 75}, {30, 20, 50}, {0, 0, 100}, {12.3, 45.6, 33.3}, {100, 0, 90}, {0, 100, 60}};
    const host::Image in8 = Every8();
    const host::Image in16 = Every16();
    for (const Settings& s : cases) {
        SCOPED_TRACE(testing::Message() << "black " << s.black << " white " << s.white << " amount " << s.amount);
        Set(s);
        const host::Image out8 = Render(in8);
        EXPECT_TRUE(test::EachChannelMaps(in8, out8, [&](int c, int32_t v) {
            return c == test::kAlphaChannel ? v : Entry(s, 255, v);
        })) << "8 bits";
        const host::Image out16 = Render(in16);
        EXPECT_TRUE(test::EachChannelMaps(in16, out16, [&](int c, int32_t v) {
            return c == test::kAlphaChannel ? v : Entry(s, 32768, v);
        })) << "16 bits";
    }
}

TEST_F(ClarifexTest, AmountZeroIsTheIdentityAtBothDepths)
{
    Set({37, 21, 0});
    const host::Image in8 = Every8();
    const host::Image in16 = Every16();
    EXPECT_TRUE(test::SameImage(Render(in8), in8));
    EXPECT_TRUE(test::SameImage(Render(in16), in16));
}

TEST_F(ClarifexTest, BothClipPointsFullMakeAHardStep)
{
    Set({100, 100, 75});
    const host::Image in16 = Every16();
    const host::Image out16 = Render(in16);
    for (int32_t y = 0; y < in16.height(); ++y) {
        for (int32_t x = 0; x < in16.width(); ++x) {
            const int32_t i = in16.At16(x, y).red;
            const int32_t want = i < 16384 ? static_cast<int32_t>(i * 0.25) : static_cast<int32_t>(i + (32768 - i) * 0.75);
            ASSERT_EQ(out16.At16(x, y).red, want) << "entry " << i;
        }
    }
    // 8 bits: the clip points are 127 and 128; 127 takes the lower branch, 128 the upper.
    const host::Image out8 = Render(Every8());
    EXPECT_EQ(out8.At8(127, 0).red, 31);  // trunc(127 x 0.25)
    EXPECT_EQ(out8.At8(128, 0).red, 223); // trunc(128 + 127 x 0.75)
}

TEST_F(ClarifexTest, ChannelsAbove32768ReadAsFullScale)
{
    const host::Image in = test::MakeImage(2, 1, true, [](int32_t x, int32_t) {
        return x == 0 ? PF_Pixel16{50000, 40000, 65535, 32769} : PF_Pixel16{32768, 32768, 32768, 32768};
    });
    const host::Image out = Render(in);
    const test::Px full = test::PixelAt(out, 1, 0);
    EXPECT_EQ(test::PixelAt(out, 0, 0), (test::Px{50000, full.r, full.g, full.b})); // alpha is copied, never looked up
    EXPECT_EQ(full.r, 32768);
}

TEST_F(ClarifexTest, RendersThroughOneIteratePassAndReturnsItsResult)
{
    host::RenderRequest request;
    request.extentHint = PF_Rect{2, 0, 7, 4};
    const host::RenderResult r =
        Recorded(test::MakeImage8(4, 9, [](int32_t, int32_t) { return PF_Pixel{}; }), request);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    const std::vector<host::HostCall> passes = CallsOf("iterate");
    EXPECT_EQ(passes.size(), 1u);
    for (const host::HostCall& c : passes) {
        // progress 0 .. extent height, no area, into the output
        EXPECT_EQ(c.args, (std::vector<int64_t>{0, 5, 0, 0, 0, 0, 0, 1}));
    }
    EXPECT_EQ(Count("iterate16"), 0);

    ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, Every16());
}

TEST_F(ClarifexTest, TheContextLivesInMemoryFromTheHost)
{
    ExpectContextInRenderMemory(Every8(), sizeof(Context));
    ExpectContextInRenderMemory(Every16(), sizeof(Context));
}

TEST_F(ClarifexTest, AFailingAddParamStopsParameterSetup)
{
    ExpectAddParamFailuresStop(test::Range(1, 3));
}

TEST_F(ClarifexTest, OneThreadAndAllThreadsAgree)
{
    const host::Image in = Every16();
    host::Host one(1), all(0);
    host::Effect a(one, *plugin), b(all, *plugin);
    std::string error;
    for (host::Effect* fx : {&a, &b}) {
        ASSERT_TRUE(fx->SetFixed(kBlackPointClip, 10, &error));
        ASSERT_TRUE(fx->SetFixed(kWhitePointClip, 5, &error));
        ASSERT_TRUE(fx->SetFixed(kAmount, 80, &error));
    }
    host::RenderResult ra = test::RenderStill(a, in), rb = test::RenderStill(b, in);
    ASSERT_TRUE(ra.ok() && rb.ok());
    EXPECT_TRUE(test::SameImage(ra.output, rb.output));
}

} // namespace
