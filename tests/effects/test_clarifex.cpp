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

struct Settings {
    double black, white, amount; // per cent
};

class ClarifexTest : public test::EffectTest {
protected:
    ClarifexTest() : EffectTest("Clarifex") { }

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

// Entries worked out from the rule: blackPoint = trunc(black x 1.275) (or x 163.84), the smooth step
// u^2 (3 - 2u) between blackPoint and full scale - whitePoint, faded in by the amount, truncated.
TEST_F(ClarifexTest, WorkedEntriesAtBothDepths)
{
    const struct {
        Settings settings;
        bool deep;
        std::vector<std::pair<int32_t, int32_t>> entries; // input value, output value
    } cases[] = {
        // 8 bits, 30 % and 20 %: the step runs from 38 (38.25) to 230 (255 - 25), half faded in. 37 lies
        // below it (37 / 2), u = 1/4 at 86 (step 0.15625: 86 + (39.84375 - 86) / 2 = 62.92), u = 1/2 at
        // 134, u = 3/4 at 182 (step 0.84375), 230 reaches the top (230 + 25 / 2).
        {{30, 20, 50}, false, {{0, 0}, {37, 18}, {38, 19}, {86, 62}, {134, 130}, {182, 198}, {230, 242}, {255, 255}}},
        // 16 bits, 25 % each: the step runs from 4096 to 28672; at 100 % the entries are the step itself.
        {{25, 25, 100},
         true,
         {{0, 0}, {4095, 0}, {4096, 0}, {10240, 5120}, {16384, 16384}, {22528, 27648}, {28672, 32768}, {32768, 32768}}},
        // The same half faded in: i + (step - i) / 2.
        {{25, 25, 50},
         true,
         {{4095, 2047}, {10240, 7680}, {16384, 16384}, {22528, 25088}, {28672, 30720}, {32768, 32768}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "black " << c.settings.black << " white " << c.settings.white << " amount "
                                        << c.settings.amount << (c.deep ? " at 16 bits" : " at 8 bits"));
        Set(c.settings);
        const host::Image in = c.deep ? Every16() : Every8();
        const host::Image out = Render(in);
        // Red holds every value once: value v at (v mod 256, v / 256) in the 16-bit image, at (v, 0) in the
        // 8-bit one.
        for (const auto& [value, want] : c.entries) {
            EXPECT_EQ(test::PixelAt(out, value % 256, value / 256).r, want) << "entry " << value;
        }
        // Green and blue go through the same table as red; alpha is left alone.
        std::vector<int32_t> table(c.deep ? 32769 : 256);
        for (int32_t v = 0; v < static_cast<int32_t>(table.size()); ++v) {
            table[v] = test::PixelAt(out, v % 256, v / 256).r;
        }
        EXPECT_TRUE(test::EachChannelMaps(
            in, out, [&](int channel, int32_t v) { return channel == test::kAlphaChannel ? v : table[v]; }));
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
            const int32_t want =
                i < 16384 ? static_cast<int32_t>(i * 0.25) : static_cast<int32_t>(i + (32768 - i) * 0.75);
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
    const host::RenderResult r = Recorded(test::MakeImage8(4, 9, [](int32_t, int32_t) { return PF_Pixel{}; }), request);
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

TEST_F(ClarifexTest, AFailingAddParamStopsParameterSetup) { ExpectAddParamFailuresStop(test::Range(1, 3)); }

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
