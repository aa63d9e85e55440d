// QM Softband through the built plug-in (8 bits only): identity and parameters, the staircase, its
// smoothing and the blend toward the identity against tables worked out from "Levels", "Smooth" and
// "Blend With Original", the channel selection, and the host's errors.
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "effects/color/channel_tables.h"
#include "effects/color/softband/softband.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Softband;

using Table = std::array<int32_t, 256>;

// Every value once in each channel, in a different order per channel.
host::Image Ramp()
{
    return test::MakeImage8(256, 1, [](int32_t x, int32_t) {
        return PF_Pixel{static_cast<uint8_t>(x * 3 + 1), static_cast<uint8_t>(x), static_cast<uint8_t>(255 - x),
                        static_cast<uint8_t>(x * 7)};
    });
}

// The staircase of `levels` steps in float, the last entry white; then trunc(smooth x 40) passes of a
// 1-4-1 mean with fixed ends; then the blend toward the identity.
Table ExpectedTable(int32_t levels, double smooth, double blend)
{
    Table t{};
    const float step = static_cast<float>(255.0 / levels);
    const float rise = static_cast<float>(255.0 / (levels - 1));
    float total = 0, count = 0;
    for (int32_t i = 0; i < 255; ++i) {
        t[i] = static_cast<int32_t>(std::trunc(total));
        count = static_cast<float>(count + 1.0);
        if (count > step) {
            count = static_cast<float>(static_cast<double>(count) - step);
            total = static_cast<float>(static_cast<double>(total) + rise);
        }
    }
    t[255] = 255;
    const int32_t passes = static_cast<int32_t>(std::trunc(static_cast<float>(smooth * 0.01) * 40.0));
    for (int32_t pass = 0; pass < passes; ++pass) {
        Table w = t;
        for (int32_t i = 1; i <= 254; ++i) {
            w[i] = static_cast<int32_t>(std::trunc((4 * t[i] + t[i - 1] + t[i + 1]) / 6.0 + 0.5));
        }
        t = w;
    }
    const float b = static_cast<float>(blend * 0.01);
    for (int32_t i = 0; i <= 255; ++i) {
        t[i] = static_cast<int32_t>(std::trunc(t[i] + (i - t[i]) * static_cast<double>(b)));
    }
    return t;
}

class SoftbandTest : public test::EffectTest {
protected:
    SoftbandTest() : EffectTest("Softband") { }

    void Apply(int32_t applyTo, int32_t levels, double smooth, double blend)
    {
        SetPopup(kApplyTo, applyTo);
        SetSlider(kLevels, levels);
        SetFixed(kSmooth, smooth);
        SetFixed(kBlendWithOriginal, blend);
    }

    // Renders the ramp: the mapped channels (alpha, red, green, blue) through the table, the rest as
    // they came in.
    void ExpectMapped(const Table& t, const std::array<bool, 4>& mapped, const std::string& what)
    {
        const host::Image in = Ramp();
        const host::RenderResult r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_TRUE(test::EachChannelMaps(in, r.output, [&](int c, int32_t v) { return mapped[c] ? t[v] : v; }))
            << what;
    }
};

TEST_F(SoftbandTest, IdentityAboutAndEightBitsOnly)
{
    ExpectIdentity({"QM Softband", "QM Softband", "QM Softband, v4.0.0\r\nSoftband.", 0u}); // no deep colour
}

TEST_F(SoftbandTest, ParameterTable)
{
    ExpectParams({
        test::Popup("Apply To:", 1, {"RGB", "RGBA", "Red", "Green", "Blue", "Alpha"}, 1),
        test::Slider("Levels", 2, 2, 255, 2, 255, 7),
        test::PercentSlider("Smooth", 3, 50),
        test::PercentSlider("Blend With Original", 4, 0),
    });
}

// What the formulas make of a few settings; several differ from a plain reading of "L levels".
TEST(SoftbandFormula, StaircaseAnchors)
{
    const Table two = ExpectedTable(2, 0, 0);
    for (int32_t i = 0; i <= 255; ++i) {
        EXPECT_EQ(two[i], i <= 127 ? 0 : 255) << i;
    }
    const Table seven = ExpectedTable(7, 0, 0);
    EXPECT_EQ(std::set<int32_t>(seven.begin(), seven.end()), (std::set<int32_t>{0, 42, 85, 127, 170, 212, 255}));
    // 255 levels: the count must pass 1, so 0 and 1 both give 0 and the rest lag by one.
    const Table all = ExpectedTable(255, 0, 0);
    EXPECT_EQ(all[0], 0);
    EXPECT_EQ(all[1], 0);
    for (int32_t i = 1; i <= 254; ++i) {
        EXPECT_EQ(all[i], i - 1) << i;
    }
    EXPECT_EQ(all[255], 255);
    // Ten levels give eleven values: the top step truncates to 254 below the forced white.
    const Table ten = ExpectedTable(10, 0, 0);
    EXPECT_EQ(std::set<int32_t>(ten.begin(), ten.end()).size(), 11u);
    // Forty passes still leave plateaus.
    const Table smooth = ExpectedTable(7, 100, 0);
    EXPECT_EQ(smooth[32], 0);
    EXPECT_EQ(smooth[64], 42);
    EXPECT_EQ(smooth[96], 85);
    EXPECT_EQ(smooth[0], 0);
    EXPECT_EQ(smooth[255], 255);
}

// The table through the pixels, for staircases, smoothing and blends. Levels 7 and 11 run the total
// past 255 after the last entry it fills; the last entry is white all the same.
TEST_F(SoftbandTest, TablesThroughThePixels)
{
    const struct {
        int32_t levels;
        double smooth, blend;
    } cases[] = {
        {7, 50, 0}, // the defaults
        {2, 0, 0},   {7, 0, 0},     {11, 0, 0}, {10, 0, 0},   {255, 0, 0},     {3, 100, 0},
        {7, 100, 0}, {13, 27.5, 0}, {5, 0, 37}, {7, 50, 100}, {200, 61, 12.5},
    };
    for (const auto& c : cases) {
        Apply(kApplyRgb, c.levels, c.smooth, c.blend);
        const Table t = ExpectedTable(c.levels, FixedValue(kSmooth), FixedValue(kBlendWithOriginal)); // as received
        EXPECT_EQ(t[255], 255);
        ExpectMapped(t, {false, true, true, true},
                     "levels " + std::to_string(c.levels) + " smooth " + std::to_string(c.smooth) + " blend " +
                         std::to_string(c.blend));
    }
}

TEST_F(SoftbandTest, ApplyToPicksTheChannels)
{
    const struct {
        int32_t applyTo;
        std::array<bool, 4> mapped; // alpha, red, green, blue
    } cases[] = {
        {kApplyRgb, {false, true, true, true}},    {kApplyRgba, {true, true, true, true}},
        {kApplyRed, {false, true, false, false}},  {kApplyGreen, {false, false, true, false}},
        {kApplyBlue, {false, false, false, true}}, {kApplyAlpha, {true, false, false, false}},
    };
    const Table t = ExpectedTable(4, 20, 0);
    for (const auto& c : cases) {
        Apply(c.applyTo, 4, 20, 0);
        ExpectMapped(t, c.mapped, "apply to " + std::to_string(c.applyTo));
    }
    // A value no item has maps nothing.
    for (int32_t v : {0, 7, -1}) {
        fx->RawParam(kApplyTo).u.pd.value = v;
        ExpectMapped(t, {false, false, false, false}, "apply to " + std::to_string(v));
    }
}

TEST_F(SoftbandTest, LevelsBelowTwoReadAsTwo)
{
    // The steps divide by Levels and by Levels - 1: a value below the slider's range (a host need not
    // clamp it) reads as 2 instead of dividing by zero. Levels 2 unsmoothed: 0 up to entry 127, then 255.
    Apply(kApplyRgb, 2, 0, 0);
    const Table two = ExpectedTable(2, 0, 0);
    EXPECT_EQ(two[127], 0);
    EXPECT_EQ(two[128], 255);
    for (int32_t levels : {1, 0, -7}) {
        fx->RawParam(kLevels).u.sd.value = levels;
        ExpectMapped(two, {false, true, true, true}, "levels " + std::to_string(levels));
    }
}

TEST_F(SoftbandTest, FullBlendIsTheIdentity)
{
    Apply(kApplyRgba, 3, 80, 100);
    const host::Image in = Ramp();
    const host::RenderResult r = test::RenderStill(*fx, in);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.output == in);
}

TEST_F(SoftbandTest, OneEightBitPassOverTheExtent)
{
    host::RenderRequest req;
    req.extentHint = PF_Rect{0, 0, 1, 100};
    const host::RenderResult r = Recorded(Ramp(), req);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Count("iterate16"), 0);
    const std::vector<host::HostCall> passes = CallsOf("iterate");
    EXPECT_EQ(passes.size(), 1u);
    for (const host::HostCall& pass : passes) {
        ASSERT_GE(pass.args.size(), 3u);
        EXPECT_EQ(pass.args[1], 1);
        EXPECT_EQ(pass.args[2], 0);
    }
}

TEST_F(SoftbandTest, AddParamFailureStopsTheTable) { ExpectAddParamFailuresStop(test::Range(1, 4)); }

TEST_F(SoftbandTest, IterateErrorIsReturned)
{
    ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, Ramp());
}

} // namespace
