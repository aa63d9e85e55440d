// QM Lowband through the stand-in host: identity and parameters, the reduced size of the temporary
// world per Use, quality, pixel aspect and output size, the copies of each Mode through the World
// Transform Suite, blocks worked pixel by pixel at both depths, full quality copying exactly, the host
// guard, a withheld suite's message and error, and each failing host call with nothing left taken.
#include <string>
#include <vector>

#include "effects/stylize/lowband/lowband.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Lowband;
using test::Px;

constexpr const char* kSuite = "PF World Transform Suite";

class LowbandTest : public test::EffectTest {
protected:
    LowbandTest() : EffectTest("Lowband") { }

    // The temporary world's width, height and flags, from the render's one new_world call.
    std::vector<int64_t> TempWorld() const
    {
        const std::vector<host::HostCall> worlds = CallsOf("new_world");
        EXPECT_EQ(worlds.size(), 1u);
        return worlds.empty() ? std::vector<int64_t>{}
                              : std::vector<int64_t>(worlds[0].args.begin(), worlds[0].args.begin() + 3);
    }
};

TEST_F(LowbandTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Lowband", "ADBE Lowband", "QM Lowband, v4.0.0\r\nVideo Degradation Filter."});
    ExpectParams({
        test::Popup("Mode", 1, {"Smooth", "Smooth Blocks", "Blocks"}, kSmooth),
        test::Popup("Use", 2, {"Horizontal", "Horizontal and Vertical"}, kHorizontalAndVertical),
        test::PercentSlider("Horizontal Quality", 3, 25),
        test::PercentSlider("Vertical Quality", 3, 25),
    });
    ExpectAddParamFailuresStop({1, 2, 3, 4});
}

// nw = trunc(width x min(1, pixel aspect x H)), nh = trunc(height x V) with Use Horizontal and
// Vertical, else trunc(height x the horizontal fraction); each at least 2 and at most the output's.
TEST_F(LowbandTest, TheTemporaryWorldIsTheReducedSize)
{
    const struct Case {
        const char* what;
        int32_t width, height;
        int32_t use;
        double horizontal, vertical;
        PF_RationalScale aspect;
        int64_t nw, nh;
    } cases[] = {
        {"defaults", 640, 480, kHorizontalAndVertical, 25, 25, {1, 1}, 160, 120},
        {"Use Horizontal halves both axes", 64, 48, kHorizontal, 50, 10, {1, 1}, 32, 24},
        {"each axis its own fraction", 64, 48, kHorizontalAndVertical, 50, 10, {1, 1}, 32, 4},
        {"no quality keeps two pixels", 64, 48, kHorizontalAndVertical, 0, 0, {1, 1}, 2, 2},
        {"a tiny quality keeps two pixels", 64, 48, kHorizontal, 0.1, 100, {1, 1}, 2, 2},
        // 0.9 as a float is 0.89999998: 57.6 and 43.2 pixels.
        {"full quality with pixel aspect 0.9", 64, 48, kHorizontal, 100, 100, {9, 10}, 57, 43},
        {"the vertical fraction is not scaled by the aspect", 64, 48, kHorizontalAndVertical, 100, 50, {9, 10}, 57, 24},
        {"an aspect above 1 is limited to full width", 64, 48, kHorizontal, 100, 100, {2, 1}, 64, 48},
        {"full vertical quality copies the rows", 64, 48, kHorizontalAndVertical, 25, 100, {1, 1}, 16, 48},
        {"a zero aspect counts as 1", 64, 48, kHorizontalAndVertical, 50, 50, {0, 1}, 32, 24},
        {"one pixel", 1, 1, kHorizontalAndVertical, 25, 25, {1, 1}, 1, 1},
        {"one row", 9, 1, kHorizontalAndVertical, 50, 50, {1, 1}, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPopup(kUse, c.use);
        SetFixed(kHorizontalQuality, c.horizontal);
        SetFixed(kVerticalQuality, c.vertical);
        for (bool deep : {false, true}) {
            host::RenderRequest request;
            request.pixelAspect = c.aspect;
            const host::RenderResult r = Recorded(test::Card(c.width, c.height, deep), request);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(TempWorld(), (std::vector<int64_t>{c.nw, c.nh, deep ? PF_NewWorldFlag_DEEP_PIXELS : 0}));
        }
    }
}

// Each Mode's two copies: into the temporary world from the whole layer, then from it to the whole
// output, between the suite's acquisition and its release; an unknown Mode copies nothing.
TEST_F(LowbandTest, EachModeCopiesDownAndUpThroughTheSuite)
{
    const struct Case {
        int32_t mode;
        std::vector<std::string> services;
    } cases[] = {
        {kSmooth,
         {"acquire_suite", "new_world", "transform_copy_hq", "transform_copy_hq", "dispose_world", "release_suite"}},
        {kSmoothBlocks,
         {"acquire_suite", "new_world", "transform_copy", "transform_copy_hq", "dispose_world", "release_suite"}},
        {kBlocks, {"acquire_suite", "new_world", "transform_copy", "transform_copy", "dispose_world", "release_suite"}},
        {0, {"acquire_suite", "new_world", "dispose_world", "release_suite"}},
        {4, {"acquire_suite", "new_world", "dispose_world", "release_suite"}},
    };
    const host::Image in = test::Card(40, 30, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Mode " << c.mode);
        fx->RawParam(kMode).u.pd.value = c.mode;
        host::RenderRequest request;
        request.outputFill = PF_Pixel16{32768, 0, 32768, 0};
        const host::RenderResult r = Recorded(in, request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Services(), c.services);
        EXPECT_EQ(CallsOf("acquire_suite")[0].text, kSuite);
        EXPECT_EQ(CallsOf("acquire_suite")[0].args, std::vector<int64_t>{1});
        EXPECT_EQ(CallsOf("release_suite")[0].text, kSuite);
        std::vector<host::HostCall> copies = CallsOf("transform_copy");
        for (const host::HostCall& hq : CallsOf("transform_copy_hq")) {
            copies.push_back(hq);
        }
        for (const host::HostCall& copy : copies) {
            EXPECT_EQ(copy.args[0], 0) << "no source rectangle";
            EXPECT_EQ(copy.args[5], 0) << "no destination rectangle";
        }
        if (c.mode < 1 || c.mode > 3) {
            EXPECT_EQ(test::PixelAt(r.output, 7, 5), (Px{255, 0, 255, 0})) << "the output is left as handed over";
        }
    }
}

// Blocks at half size on an 8 x 4 layer: temp pixel k takes source pixel floor((k + 0.5) x 2) = 2k + 1,
// output pixel j takes temp pixel floor((j + 0.5) / 2) = j / 2, so output (x, y) shows the layer at
// (2 (x / 2) + 1, 2 (y / 2) + 1).
TEST_F(LowbandTest, BlocksShowEveryOtherPixelTwiceAtBothDepths)
{
    SetPopup(kMode, kBlocks);
    SetFixed(kHorizontalQuality, 50);
    SetFixed(kVerticalQuality, 50);
    for (bool deep : {false, true}) {
        const host::Image in = test::TranslucentCard(8, 4, deep);
        const host::RenderResult r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                EXPECT_EQ(test::PixelAt(r.output, x, y), test::PixelAt(in, 2 * (x / 2) + 1, 2 * (y / 2) + 1))
                    << x << "," << y << (deep ? " at 16 bits" : " at 8 bits");
            }
        }
    }
}

// Full quality on square pixels keeps the size both ways: every mode gives the layer back unchanged.
TEST_F(LowbandTest, FullQualityCopiesTheLayerExactly)
{
    SetFixed(kHorizontalQuality, 100);
    SetFixed(kVerticalQuality, 100);
    for (int32_t mode : {kSmooth, kSmoothBlocks, kBlocks}) {
        SetPopup(kMode, mode);
        for (bool deep : {false, true}) {
            const host::Image in = test::TranslucentCard(21, 13, deep);
            const host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(test::SameImage(r.output, in)) << "Mode " << mode;
        }
    }
}

TEST_F(LowbandTest, OtherHostsGetOpaqueBlueWithoutTheSuite)
{
    for (bool deep : {false, true}) {
        host::RenderRequest request;
        request.applId = 0x50524D52; // 'PRMR'
        const host::RenderResult r = Recorded(test::Card(6, 5, deep), request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Services(), std::vector<std::string>{"fill"});
        EXPECT_EQ(test::PixelAt(r.output, 3, 2), deep ? (Px{32768, 0, 0, 32768}) : (Px{255, 0, 0, 255}));
        ExpectFailureReturned({host::Service::kFill, 1, PF_Err_OUT_OF_MEMORY}, test::Card(6, 5, deep), request);
    }
}

// Without the suite the render shows the host's error message, returns 516 and writes nothing.
TEST_F(LowbandTest, AMissingSuiteIsReportedWithItsMessage)
{
    for (int withhold : {1, 0}) {
        if (withhold) {
            test::TestHost().WithholdSuite(kSuite);
        } else {
            test::TestHost().FailNth(host::Service::kAcquireSuite, 1, PF_Err_BAD_CALLBACK_PARAM);
        }
        host::RenderRequest request;
        request.outputFill = PF_Pixel16{32768, 32768, 0, 0};
        const host::RenderResult r = Recorded(test::Card(10, 8, false), request);
        test::TestHost().ClearFaults();
        EXPECT_EQ(r.err, PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_TRUE(r.leaks.empty());
        EXPECT_NE(r.outFlags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
        EXPECT_EQ(r.returnMsg, "Couldn't load World Transform Suite");
        EXPECT_EQ(Services(), std::vector<std::string>{"acquire_suite"});
        EXPECT_EQ(test::PixelAt(r.output, 4, 4), (Px{255, 255, 0, 0}));
    }
}

// A failing temporary world stops the copies; a failing copy stops the ones after it. Either way the
// world (when there is one) and the suite are given back and the first error comes back.
TEST_F(LowbandTest, FailuresStopTheCopiesAndComeBack)
{
    const struct Case {
        host::Service service;
        int n;
        std::vector<std::string> services;
    } cases[] = {
        {host::Service::kNewWorld, 1, {"acquire_suite", "new_world", "release_suite"}},
        {host::Service::kCopy,
         1,
         {"acquire_suite", "new_world", "transform_copy_hq", "dispose_world", "release_suite"}},
        {host::Service::kCopy,
         2,
         {"acquire_suite", "new_world", "transform_copy_hq", "transform_copy_hq", "dispose_world", "release_suite"}},
    };
    for (const Case& c : cases) {
        for (bool deep : {false, true}) {
            ExpectFailureReturned({c.service, c.n, PF_Err_OUT_OF_MEMORY}, test::Card(12, 9, deep));
            EXPECT_EQ(Services(), c.services) << test::ServiceName(c.service) << " " << c.n;
        }
    }
}

} // namespace
