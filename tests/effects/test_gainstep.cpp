// QM Gainstep through the built plug-in: identity and parameters, the offsets at both depths (the
// 8-bit path truncates master and channel apart, the 16-bit path adds them first), the clamps, and the
// host's errors.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>

#include "effects/color/gainstep/gainstep.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Gainstep;

struct Setting {
    double master, red, green, blue, alpha;
};

// Offsets of red, green, blue and alpha in channel units.
std::array<int64_t, 4> ExpectedOffsets(const Setting& s, bool deep)
{
    const float v[4] = {static_cast<float>(s.red), static_cast<float>(s.green), static_cast<float>(s.blue),
                        static_cast<float>(s.alpha)};
    const float master = static_cast<float>(s.master);
    std::array<int64_t, 4> o;
    if (deep) {
        const float mf = static_cast<float>(master * 32768.0);
        for (int c = 0; c < 3; ++c) {
            o[c] = static_cast<int64_t>(std::trunc(v[c] * 32768.0 + mf));
        }
        o[3] = static_cast<int64_t>(std::trunc(v[3] * 32768.0));
    } else {
        const int64_t m = static_cast<int64_t>(std::trunc(master * 255.0));
        for (int c = 0; c < 4; ++c) {
            o[c] = static_cast<int64_t>(std::trunc(v[c] * 255.0)) + (c < 3 ? m : 0);
        }
    }
    return o;
}

int32_t Clamped(int64_t v, int32_t max) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, max)); }

class GainstepTest : public test::EffectTest {
protected:
    GainstepTest() : EffectTest("Gainstep") { }

    void Apply(const Setting& s)
    {
        SetFixed(kMaster, s.master);
        SetFixed(kRedParam, s.red);
        SetFixed(kGreenParam, s.green);
        SetFixed(kBlueParam, s.blue);
        SetFixed(kAlphaParam, s.alpha);
    }

    // The setting as the effect receives it: every value rounded to 16.16.
    Setting Received() const
    {
        return {FixedValue(kMaster), FixedValue(kRedParam), FixedValue(kGreenParam), FixedValue(kBlueParam),
                FixedValue(kAlphaParam)};
    }

    // Renders the ramp and checks every channel: input plus its offset (red, green, blue, alpha), clamped.
    void ExpectOffsets(const std::array<int64_t, 4>& o, bool deep)
    {
        const host::Image in = test::ChannelRamp(deep);
        const host::RenderResult r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        const int32_t max = deep ? 32768 : 255;
        EXPECT_TRUE(test::EachChannelMaps(
            in, r.output, [&](int c, int32_t v) { return Clamped(v + o[c == test::kAlphaChannel ? 3 : c - 1], max); }))
            << "deep " << deep;
    }
};

TEST_F(GainstepTest, IdentityAndAbout)
{
    ExpectIdentity({"QM Gainstep", "ADBE Gainstep", "QM Gainstep, v4.0.0\r\nFast Color Correction Filter."});
}

TEST_F(GainstepTest, ParameterTable)
{
    const auto offset = [](const char* label, int32_t id, double validRange) {
        return test::FixedSlider(label, id, -validRange, validRange, -1, 1, 0, 0, PF_ValueDisplayFlag_PIXEL);
    };
    ExpectParams({offset("Master", 1, 2), offset("Red", 2, 1), offset("Green", 3, 1), offset("Blue", 4, 1),
                  offset("Alpha", 5, 1)});
}

TEST(GainstepFormula, PathsTruncateDifferently)
{
    // Master and red a half each: 127 + 127 at 8 bits, 32768 at 16.
    EXPECT_EQ(ExpectedOffsets({0.5, 0.5, 0, 0, 0}, false)[0], 254);
    EXPECT_EQ(ExpectedOffsets({0.5, 0.5, 0, 0, 0}, true)[0], 32768);
    EXPECT_EQ(ExpectedOffsets({0, 0.5, 0, 0, 0}, false)[0], 127);
    EXPECT_EQ(ExpectedOffsets({0, 0.5, 0, 0, 0}, true)[0], 16384);
    // The master never reaches alpha.
    EXPECT_EQ(ExpectedOffsets({2, -1, 0, 0, 0}, false), (std::array<int64_t, 4>{255, 510, 510, 0}));
}

TEST_F(GainstepTest, OffsetsAndClampsAtBothDepths)
{
    const Setting cases[] = {
        {0, 0, 0, 0, 0},     // the defaults: every channel passes unchanged
        {1, 0, 0, 0, 0},     // red, green and blue to full scale, alpha kept
        {-1, 0, 0, 0, 0},    // to 0
        {2, -1, 0, 0, 0},    // red +1, the others +2, all clamped
        {0, 0, 0, 0, -1},    // fully transparent
        {0.5, 0.5, 0, 0, 0}, // the paths' different truncation
        {0.3, 0.1, -0.7, 0.123, 0.45},
        {-1.37, 0.99, 0.5, -0.01, -0.333},
    };
    for (const Setting& s : cases) {
        Apply(s);
        for (bool deep : {false, true}) {
            ExpectOffsets(ExpectedOffsets(Received(), deep), deep);
        }
    }
}

// The 16-bit path clamps the sum, so a channel above full scale comes out at full scale.
TEST_F(GainstepTest, ChannelsAboveFullScaleClampToFullScale)
{
    Apply({0, 0, 0, 0, 0});
    host::Image in(1, 1, true);
    in.At16(0, 0) = PF_Pixel16{40000, 65535, 32769, 100};
    const host::RenderResult r = test::RenderStill(*fx, in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(test::PixelAt(r.output, 0, 0), (test::Px{32768, 32768, 32768, 100}));
}

// Values far outside the sliders' range (a host that does not enforce them) saturate instead of
// overflowing: the sums are formed wide and clamped.
TEST_F(GainstepTest, ExtremeValuesSaturate)
{
    for (PF_Fixed v : {INT32_MAX, INT32_MIN}) {
        for (int i = kMaster; i <= kAlphaParam; ++i) {
            fx->RawParam(i).u.fd.value = v;
        }
        for (bool deep : {false, true}) {
            const host::Image in = test::ChannelRamp(deep);
            const host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok());
            const int32_t want = v > 0 ? (deep ? 32768 : 255) : 0;
            EXPECT_EQ(test::PixelAt(r.output, 17, deep ? 3 : 0), (test::Px{want, want, want, want})) << deep;
        }
    }
}

TEST_F(GainstepTest, AddParamFailureStopsTheTable) { ExpectAddParamFailuresStop(test::Range(1, 5)); }

TEST_F(GainstepTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::ChannelRamp(deep));
    }
}

} // namespace
