// QM Negapick through the built plug-in: identity and parameters, the shared inversion table at both
// depths for every channel selection, and the host's errors.
#include <cmath>
#include <string>

#include "effects/color/negapick/negapick.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Negapick;

struct Setting {
    bool red, green, blue, alpha;
    double power; // per cent
};

// Entry i moved from i toward its inversion by Power (a float).
int32_t Negated(int32_t i, double power, bool deep)
{
    // Full scale is 255 at 8 bits and 32768 at 16 bits. At full power Negated(0, 100, false) is 0
    // + 255 = 255, and Negated(200, 100, false) is trunc(200 + (255 - 400)) = 55.
    const int32_t max = deep ? 32768 : 255;
    // Power passes through float before use, so a slider value such as 33.3 gives the float's
    // nearest value rather than 0.333 exactly.
    const float p = static_cast<float>(power * 0.01);
    // At 50 per cent the result is i + (max - 2i) / 2 = max / 2 for any i: 127.5 truncates to 127
    // at 8 bits, and 16384 is exact at 16 bits.
    return static_cast<int32_t>(std::trunc(i + (max - 2.0 * i) * static_cast<double>(p)));
}

class NegapickTest : public test::EffectTest {
protected:
    NegapickTest() : EffectTest("Negapick") { }

    // Sets all five parameters every time, so no case inherits a checkbox or power left over from
    // the case before it.
    void Apply(const Setting& s)
    {
        SetCheckbox(kRed, s.red);
        SetCheckbox(kGreen, s.green);
        SetCheckbox(kBlue, s.blue);
        SetCheckbox(kAlpha, s.alpha);
        SetFixed(kPower, s.power);
    }
};

TEST_F(NegapickTest, IdentityAndAbout)
{
    ExpectIdentity({"QM Negapick", "ADBE Negapick", "QM Negapick, v4.0.0\r\nInverts and Blends Select Channels."});
}

TEST_F(NegapickTest, ParameterTable)
{
    ExpectParams({
        test::Checkbox("Red", 1, "Invert"),
        test::Checkbox("Green", 2, "Invert"),
        test::Checkbox("Blue", 3, "Invert"),
        test::Checkbox("Alpha", 4, "Invert"),
        test::PercentSlider("Power", 5, 100),
    });
}

TEST(NegapickFormula, Anchors)
{
    EXPECT_EQ(Negated(0, 100, false), 255);
    EXPECT_EQ(Negated(200, 100, false), 55);
    EXPECT_EQ(Negated(0, 100, true), 32768);
    EXPECT_EQ(Negated(32768, 100, true), 0);
    for (int32_t i : {0, 1, 100, 254, 255}) {
        EXPECT_EQ(Negated(i, 50, false), 127) << i; // 127.5 whatever the input
        EXPECT_EQ(Negated(i, 0, false), i);
    }
    for (int32_t i : {0, 1, 9999, 32767, 32768}) {
        EXPECT_EQ(Negated(i, 50, true), 16384) << i;
    }
}

TEST_F(NegapickTest, TickedChannelsAtBothDepths)
{
    const Setting cases[] = {
        {false, false, false, false, 100}, // the defaults: the output equals the input
        {true, true, true, false, 100},    {true, true, true, true, 50},
        {true, false, true, false, 0},    // ticked, but nothing to fade in
        {false, false, false, true, 100}, // alpha alone
        {false, true, false, true, 33.3},  {true, false, false, false, 87.9},
    };
    for (const Setting& s : cases) {
        Apply(s);
        // The channel index that EachChannelMaps passes to the lambda follows the PF_Pixel layout,
        // where alpha comes first. That is why the flags are reordered here rather than listed as
        // red, green, blue, alpha.
        const bool ticked[4] = {s.alpha, s.red, s.green, s.blue}; // by channel, alpha first
        // Power is read back from the effect rather than taken from s.power, so the expected table
        // uses the 16.16 value the slider actually holds.
        const double power = FixedValue(kPower);
        for (bool deep : {false, true}) {
            const host::Image in = test::ChannelRamp(deep);
            const host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(test::EachChannelMaps(
                in, r.output, [&](int c, int32_t v) { return ticked[c] ? Negated(v, power, deep) : v; }))
                << "deep " << deep << " power " << s.power;
        }
    }
}

// A 16-bit channel above full scale reads the last entry.
TEST_F(NegapickTest, ChannelsAboveFullScaleReadTheLastEntry)
{
    // Every channel is ticked at full power, so each channel reads entry max of the table, and
    // Negated(32768, 100, true) is 0.
    Apply({true, true, true, true, 100});
    host::Image in(1, 1, true);
    // All four channels are above 32768: 40000, 65535, 32769 and 50000.
    in.At16(0, 0) = PF_Pixel16{40000, 65535, 32769, 50000};
    const host::RenderResult r = test::RenderStill(*fx, in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(test::PixelAt(r.output, 0, 0), (test::Px{0, 0, 0, 0}));
}

// The five parameters: a failure to add any one of them must end the table there.
TEST_F(NegapickTest, AddParamFailureStopsTheTable) { ExpectAddParamFailuresStop(test::Range(1, 5)); }

TEST_F(NegapickTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        // The first iterate call is made to fail with a cancel, and that code must come back from
        // the render at each depth.
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::ChannelRamp(deep));
    }
}

TEST_F(NegapickTest, TheContextLivesInMemoryFromTheHost)
{
    // Ticking one channel is enough for the render to do its work, and the Context must then sit
    // in memory taken from the host.
    SetCheckbox(kGreen, true);
    for (bool deep : {false, true}) {
        ExpectContextInRenderMemory(test::ChannelRamp(deep), sizeof(Context));
    }
}

} // namespace
