// QM Backtone through the built plug-in: identity and parameters, the five curves faded by Power at
// both depths, an unknown style, and the host's errors.
#include <cmath>
#include <string>

#include "effects/color/backtone/backtone.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Backtone;

// The entry of value i for a style and Power (per cent), each with its own order of operations.
int32_t Entry(int style, double power, bool deep, int32_t i)
{
    const double m = deep ? 32768 : 255;
    const double p = power * 0.01;
    const double d = i / m * 3.141592653589793;
    double v = 0;
    switch (style) {
    case 1: v = i + (m - 2 * i) * p; break;
    case 2: v = (std::sin(d) * m - i) * p + i; break;
    case 3: v = i + p * (m - std::sin(d) * m - i); break;
    case 4: v = ((std::cos(d) * 0.5 + 0.5) * m - i) * p + i; break;
    case 5: v = (std::pow(1 - i / m, 4) * m - i) * p + i; break;
    }
    return static_cast<int32_t>(std::trunc(v));
}

class BacktoneTest : public test::EffectTest {
protected:
    BacktoneTest() : EffectTest("Backtone") { }

    // Renders the ramp and checks red, green and blue through `entry`, alpha against the input.
    template <typename F>
    void ExpectCurve(bool deep, F entry, const std::string& what)
    {
        const host::Image in = test::ChannelRamp(deep);
        const host::RenderResult r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_TRUE(test::EachChannelMaps(in, r.output,
                                          [&](int c, int32_t v) { return c == test::kAlphaChannel ? v : entry(v); }))
            << what << " deep " << deep;
    }
};

TEST_F(BacktoneTest, IdentityAndAbout)
{
    ExpectIdentity({"QM Backtone", "ADBE Backtone", "QM Backtone, v4.0.0\r\nGradually applies unusual inversions."});
}

TEST_F(BacktoneTest, ParameterTable)
{
    ExpectParams({
        test::Popup("Style", 1, {"1", "2", "3", "4", "5"}, 5),
        test::PercentSlider("Power", 2, 100),
    });
}

// Values the curves take at their ends and middles, from the formulas. Style 3 at full scale gives
// M - 1, not M: sin(pi) is a little above 0 and the entry is truncated.
TEST(BacktoneFormula, Anchors)
{
    const struct {
        int style;
        double power;
        bool deep;
        int32_t i, entry;
    } cases[] = {
        {5, 100, false, 0, 255},      {5, 100, false, 255, 0},      {5, 100, true, 16384, 2048},
        {5, 100, true, 32768, 0},     {1, 100, false, 10, 245},     {1, 50, false, 200, 127},
        {1, 50, true, 3, 16384},      {2, 100, false, 0, 0},        {2, 100, false, 255, 0},
        {2, 100, true, 16384, 32768}, {3, 100, false, 0, 255},      {3, 100, false, 255, 254},
        {3, 100, true, 32768, 32767}, {3, 100, true, 16384, 0},     {4, 100, false, 0, 255},
        {4, 100, false, 255, 0},      {4, 100, true, 16384, 16384}, {2, 0, true, 12345, 12345},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Entry(c.style, c.power, c.deep, c.i), c.entry)
            << "style " << c.style << " power " << c.power << " deep " << c.deep << " i " << c.i;
    }
}

TEST_F(BacktoneTest, EveryStyleAtBothDepths)
{
    for (int style = 1; style <= 5; ++style) {
        for (double power : {100.0, 50.0, 0.0, 37.3}) {
            SetPopup(kStyle, style);
            SetFixed(kPower, power);
            const double received = FixedValue(kPower);
            for (bool deep : {false, true}) {
                ExpectCurve(
                    deep, [&](int32_t i) { return power == 0 ? i : Entry(style, received, deep, i); },
                    "style " + std::to_string(style) + " power " + std::to_string(power));
            }
        }
    }
}

// A style no item has (a damaged project) leaves the table cleared: red, green and blue go black.
TEST_F(BacktoneTest, UnknownStyleGivesBlack)
{
    for (int32_t style : {0, 6, -3}) {
        fx->RawParam(kStyle).u.pd.value = style;
        for (bool deep : {false, true}) {
            ExpectCurve(
                deep, [](int32_t) { return 0; }, "style " + std::to_string(style));
        }
    }
}

// A 16-bit channel above full scale reads the last entry.
TEST_F(BacktoneTest, ChannelsAboveFullScaleReadTheLastEntry)
{
    SetPopup(kStyle, 1);
    host::Image in(1, 1, true);
    in.At16(0, 0) = PF_Pixel16{40000, 65535, 32769, 40000};
    const host::RenderResult r = test::RenderStill(*fx, in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(test::PixelAt(r.output, 0, 0), (test::Px{40000, 0, 0, 0}));
}

TEST_F(BacktoneTest, AddParamFailureStopsTheTable) { ExpectAddParamFailuresStop(test::Range(1, 2)); }

TEST_F(BacktoneTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::ChannelRamp(deep));
    }
}

TEST_F(BacktoneTest, TheContextLivesInMemoryFromTheHost)
{
    for (bool deep : {false, true}) {
        ExpectContextInRenderMemory(test::ChannelRamp(deep), sizeof(Context));
    }
}

} // namespace
