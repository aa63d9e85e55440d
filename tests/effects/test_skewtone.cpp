// QM Skewtone through the built plug-in: identity and parameters, the bias tables at both depths against
// values worked out from Perlin's bias curve, the channel selection, the blend back toward the input, and
// the errors the host can hand it.
#include <cmath>
#include <string>
#include <vector>

#include "effects/color/channel_tables.h"
#include "effects/color/skewtone/skewtone.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Skewtone;

// Every channel value once per channel, each channel in a different order, so that a channel read
// through another's table or left alone shows.
host::Image EveryValue(bool deep)
{
    return test::EveryValue(deep, [](int32_t k, int32_t max) {
        return PF_Pixel16{static_cast<uint16_t>(max - k), static_cast<uint16_t>(k),
                          static_cast<uint16_t>((k * 7 + 3) % (max + 1)),
                          static_cast<uint16_t>((k * 3 + 1) % (max + 1))};
    });
}

// The bias as Render clamps it, from the slider in per cent.
double ClampedBias(double percent)
{
    const double b = test::RoundedToFixed(percent) * 0.01;
    return b < 0.00001 ? 0.00001 : (b > 1.0 ? 1.0 : b);
}

// Entry i: (i / M) raised to log(b) / -log 2, exponent rounded to float, times M, truncated.
std::vector<int32_t> ToneTable(double percent, bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const float b = static_cast<float>(ClampedBias(percent));
    const float e = static_cast<float>(std::log(static_cast<double>(b)) / -0.693147180559945);
    std::vector<int32_t> table(max + 1);
    for (int32_t i = 0; i <= max; ++i) {
        const float t = static_cast<float>(static_cast<double>(i) / max);
        table[i] = static_cast<int32_t>(std::pow(static_cast<double>(t), static_cast<double>(e)) * max);
    }
    return table;
}

struct Setting {
    int applyTo;
    double bias;  // per cent
    double blend; // per cent
};

// A channel of the output (0 alpha, then red, green, blue): through the table if selected, then blended
// toward the input.
int32_t ExpectedChannel(const std::vector<int32_t>& table, const Setting& s, int c, int32_t in)
{
    const bool map[4] = {s.applyTo == kApplyRgba || s.applyTo == kApplyAlpha,
                         s.applyTo == kApplyRgb || s.applyTo == kApplyRgba || s.applyTo == kApplyRed,
                         s.applyTo == kApplyRgb || s.applyTo == kApplyRgba || s.applyTo == kApplyGreen,
                         s.applyTo == kApplyRgb || s.applyTo == kApplyRgba || s.applyTo == kApplyBlue};
    const double blend = static_cast<float>(test::RoundedToFixed(s.blend) * 0.01);
    int32_t want = map[c] ? table[in] : in;
    if (blend != 0.0) {
        want = static_cast<int32_t>(want + blend * (in - want));
    }
    return want;
}

class SkewtoneTest : public test::EffectTest {
protected:
    SkewtoneTest() : EffectTest("Skewtone") { }

    void Apply(const Setting& s)
    {
        SetPopup(kApplyTo, s.applyTo);
        SetFixed(kBias, s.bias);
        SetFixed(kBlendWithOriginal, s.blend);
    }
};

TEST_F(SkewtoneTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Skewtone", "ADBE Skewtone", "QM Skewtone, v4.0.0\r\nColor Correction Filter."});
    ExpectParams({
        test::Popup("Apply To:", 1, {"RGB", "RGBA", "Red", "Green", "Blue", "Alpha"}, 1),
        test::PercentSlider("Bias", 2, 50),
        test::PercentSlider("Blend With Original", 6, 0),
    });
}

TEST_F(SkewtoneTest, ParameterSetupStopsAtTheFirstFailure) { ExpectAddParamFailuresStop(test::Range(1, 3)); }

// Worked values: bias 0 is raised to 0.00001 (exponent about 16.61), 25 % gives exponent 2, 50 % the
// identity, 100 % exponent 0 (everything full scale, 0 included).
TEST_F(SkewtoneTest, WorkedTableValues)
{
    struct Case {
        double bias;
        int32_t in, out;
    };
    const Case cases[] = {{0, 0, 0},      {0, 250, 183}, {0, 255, 255}, {25, 64, 16},   {25, 128, 64},
                          {25, 192, 144}, {50, 77, 77},  {100, 0, 255}, {100, 128, 255}};
    for (const Case& c : cases) {
        Apply({kApplyRgb, c.bias, 0});
        const host::Image in = test::MakeImage8(1, 1, [&](int32_t, int32_t) {
            return PF_Pixel{200, static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in)};
        });
        const host::RenderResult r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(r.output.At8(0, 0).red, c.out) << c.bias << " " << c.in;
        EXPECT_EQ(r.output.At8(0, 0).alpha, 200);
    }
}

// Every input value of every channel, at both depths, for each channel selection and a spread of biases
// and blends.
TEST_F(SkewtoneTest, TablesAndChannelsAtBothDepths)
{
    const Setting settings[] = {
        {kApplyRgb, 50, 0},     {kApplyRgb, 0, 0},       {kApplyRgba, 25, 0},    {kApplyRed, 73.4, 0},
        {kApplyGreen, 12.5, 0}, {kApplyBlue, 91.7, 0},   {kApplyAlpha, 33.3, 0}, {kApplyRgba, 100, 0},
        {kApplyRgb, 25, 30.5},  {kApplyAlpha, 80, 62.5}, {kApplyRgba, 5, 100},   {kApplyRgb, 50, 47.1},
    };
    for (bool deep : {false, true}) {
        const host::Image in = EveryValue(deep);
        for (const Setting& s : settings) {
            Apply(s);
            const std::vector<int32_t> table = ToneTable(s.bias, deep);
            const host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            const std::string where = std::string(deep ? "16-bit" : "8-bit") + " apply " + std::to_string(s.applyTo) +
                                      " bias " + std::to_string(s.bias) + " blend " + std::to_string(s.blend);
            EXPECT_TRUE(test::EachChannelMaps(in, r.output, [&](int c, int32_t v) {
                return ExpectedChannel(table, s, c, v);
            })) << where;
        }
    }
}

// Bias 50 % is the identity (the exponent rounds to exactly 1) and a full blend gives the input back.
TEST_F(SkewtoneTest, IdentitySettingsLeaveTheImage)
{
    for (bool deep : {false, true}) {
        const host::Image in = EveryValue(deep);
        for (const Setting& s :
             {Setting{kApplyRgba, 50, 0}, Setting{kApplyRgba, 3, 100}, Setting{kApplyAlpha, 97, 100}}) {
            Apply(s);
            const host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(r.output == in) << deep << " " << s.bias << " " << s.blend;
        }
    }
}

// A pop-up value no item has maps no channel; a 16-bit channel above full scale reads the last entry.
TEST_F(SkewtoneTest, ValuesAUserCannotSet)
{
    Apply({kApplyRgb, 25, 0});
    fx->RawParam(kApplyTo).u.pd.value = 9;
    const host::Image in = EveryValue(true);
    host::RenderResult r = test::RenderStill(*fx, in);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_TRUE(r.output == in);

    fx->RawParam(kApplyTo).u.pd.value = kApplyRgba;
    host::Image over(2, 1, true);
    over.At16(0, 0) = PF_Pixel16{65535, 40000, 32769, 32768};
    over.At16(1, 0) = PF_Pixel16{32768, 32768, 32768, 32768};
    r = test::RenderStill(*fx, over);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(test::PixelAt(r.output, 0, 0), test::PixelAt(r.output, 1, 0));
    EXPECT_EQ(r.output.At16(1, 0).red, 32768);
}

TEST_F(SkewtoneTest, IteratePassErrorIsReturned)
{
    Apply({kApplyRgb, 25, 0});
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, EveryValue(deep));
        EXPECT_EQ(Services(),
                  (std::vector<std::string>{"host_new_handle", "host_lock_handle", deep ? "iterate16" : "iterate",
                                            "host_unlock_handle", "host_dispose_handle"}));
    }
}

TEST_F(SkewtoneTest, TheContextLivesInMemoryFromTheHost)
{
    Apply({kApplyRgba, 25, 40});
    for (bool deep : {false, true}) {
        ExpectContextInRenderMemory(EveryValue(deep), sizeof(Context));
    }
}

} // namespace
