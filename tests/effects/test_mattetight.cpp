// QM Mattetight through the built plug-in: identity and parameter, the alpha table against values worked
// out from the twice-applied smooth step (faded by "Power", then composed with itself), the 16-bit path
// through the same 256 entries, and the errors the host can hand it.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/color/mattetight/mattetight.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Mattetight;

// u²(3 - 2u) of u = x / 255 (u rounded to float), the rest in double.
double Smooth(int32_t x)
{
    const float u = static_cast<float>(x / 255.0);
    return static_cast<double>(u) * u * (3.0 - 2.0 * static_cast<double>(u));
}

std::vector<int32_t> MatteTable(double percent)
{
    const double power = test::RoundedToFixed(percent) / 100.0; // as 16.16, like the slider
    std::vector<int32_t> once(256), table(256);
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t a = static_cast<int32_t>(Smooth(i) * 255);
        const int32_t b = static_cast<int32_t>(Smooth(a) * 255);
        once[i] = static_cast<int32_t>(i + (b - i) * power);
    }
    for (int32_t i = 0; i < 256; ++i) {
        table[i] = once[once[i]];
    }
    return table;
}

int32_t Alpha16(const std::vector<int32_t>& table, int32_t alpha)
{
    const int32_t e = table[std::min(alpha >> 7, 255)];
    return e == 255 ? 32768 : e * 128;
}

// Every alpha value once; the colour channels vary so that a change to them shows.
host::Image EveryAlpha(bool deep)
{
    return test::EveryValue(deep, [](int32_t k, int32_t max) {
        return PF_Pixel16{static_cast<uint16_t>(k), static_cast<uint16_t>((k * 5 + 7) % (max + 1)),
                          static_cast<uint16_t>(max - k), static_cast<uint16_t>((k * 3) % (max + 1))};
    });
}

class MattetightTest : public test::EffectTest {
protected:
    MattetightTest() : EffectTest("Mattetight") { }
};

TEST_F(MattetightTest, IdentityAndParameter)
{
    ExpectIdentity({"QM Mattetight", "ADBE Mattetight", "QM Mattetight, v4.0.0\r\nTightens Alpha Channels."});
    ExpectParams({test::PercentSlider("Power", 1, 100)});
    ExpectAddParamFailuresStop({1});
}

TEST_F(MattetightTest, WorkedValues)
{
    struct Case {
        double power;
        std::vector<std::pair<int32_t, int32_t>> pairs;
    };
    const Case cases[] = {
        {100, {{0, 0}, {32, 0}, {64, 0}, {96, 13}, {128, 128}, {160, 241}, {192, 254}, {224, 254}, {255, 255}}},
        {50, {{0, 0}, {32, 8}, {96, 54}, {160, 199}, {224, 246}, {255, 255}}},
    };
    for (const Case& c : cases) {
        SetFixed(kPower, c.power);
        const host::RenderResult r = test::RenderStill(*fx, EveryAlpha(false));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        for (const auto& [in, out] : c.pairs) {
            EXPECT_EQ(r.output.At8(in, 0).alpha, out) << c.power << " " << in;
        }
    }
}

// Every alpha at both depths for a spread of powers; red, green and blue never change.
TEST_F(MattetightTest, AlphaTableAtBothDepths)
{
    for (double power : {0.0, 12.5, 37.3, 50.0, 66.6, 99.9, 100.0}) {
        SetFixed(kPower, power);
        const std::vector<int32_t> table = MatteTable(power);
        ASSERT_EQ(table[0], 0);
        ASSERT_EQ(table[255], 255);
        for (bool deep : {false, true}) {
            const host::Image in = EveryAlpha(deep);
            const host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(
                test::EachChannelMaps(in, r.output,
                                      [&](int c, int32_t v) {
                                          return c != test::kAlphaChannel ? v : deep ? Alpha16(table, v) : table[v];
                                      }))
                << power << (deep ? " at 16 bits" : " at 8 bits");
        }
    }
}

// Power 0 leaves 8-bit images alone; at 16 bits it keeps steps of 128, with 32640 and up fully opaque
// (also an alpha above full scale, which no valid image has).
TEST_F(MattetightTest, PowerZero)
{
    SetFixed(kPower, 0);
    const host::Image in8 = EveryAlpha(false);
    host::RenderResult r = test::RenderStill(*fx, in8);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_TRUE(r.output == in8);

    host::Image in16(6, 1, true);
    const uint16_t alphas[6] = {127, 128, 1000, 32639, 32640, 65535};
    const uint16_t wants[6] = {0, 128, 896, 32512, 32768, 32768};
    for (int32_t x = 0; x < 6; ++x) {
        in16.At16(x, 0) = PF_Pixel16{alphas[x], 1, 2, 3};
    }
    r = test::RenderStill(*fx, in16);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    for (int32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(r.output.At16(x, 0).alpha, wants[x]) << alphas[x];
    }
}

TEST_F(MattetightTest, IteratePassErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Err_OUT_OF_MEMORY}, EveryAlpha(deep));
    }
}

} // namespace
