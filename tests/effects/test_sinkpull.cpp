// QM Sinkpull through the stand-in host: the parameters, the exact 16.16 source positions, the edge
// rule on the input extent, super-sampling, and the error paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kCenter = 1, kSuction, kEdgeBehavior, kSuperSample };

// trunc(v x 65536 + 0.5): the host's 16.16 of a position.
PF_Fixed Fx(double v) { return static_cast<PF_Fixed>(std::trunc(v * 65536.0 + 0.5)); }

PF_Fixed Fix(double v) { return static_cast<PF_Fixed>(std::lround(v * 65536.0)); }

// Opaque pixels that differ from each of their neighbours.
host::Image Card(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{32768, static_cast<uint16_t>(x * 97 % 32769), static_cast<uint16_t>(y * 131 % 32769),
                          static_cast<uint16_t>((x * 7 + y * 13) % 32769)};
    });
}

std::vector<host::SampleCall> At(const std::vector<host::SampleCall>& all, int32_t x, int32_t y)
{
    std::vector<host::SampleCall> mine;
    for (const host::SampleCall& s : all) {
        if (s.pixelX == x && s.pixelY == y) {
            mine.push_back(s);
        }
    }
    return mine;
}

bool SamePixel(const host::Image& a, int32_t ax, int32_t ay, const host::Image& b, int32_t bx, int32_t by)
{
    if (a.deep()) {
        const PF_Pixel16 p = a.At16(ax, ay), q = b.At16(bx, by);
        return p.alpha == q.alpha && p.red == q.red && p.green == q.green && p.blue == q.blue;
    }
    const PF_Pixel p = a.At8(ax, ay), q = b.At8(bx, by);
    return p.alpha == q.alpha && p.red == q.red && p.green == q.green && p.blue == q.blue;
}

class SinkpullTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = test::LoadPlugin("Sinkpull");
        ASSERT_TRUE(plugin);
        fx = std::make_unique<host::Effect>(test::TestHost(), *plugin);
        ASSERT_EQ(fx->setupError(), PF_Err_NONE);
    }
    void TearDown() override
    {
        test::TestHost().ClearFaults();
        test::TestHost().Record(false);
        test::TestHost().ClearRecord();
    }

    void Set(int index, double value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetFixed(index, value, &error)) << error;
    }
    void SetPopup(int index, int32_t value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPopup(index, value, &error)) << error;
    }
    void SetPoint(double x, double y)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPoint(kCenter, x, y, &error)) << error;
    }

    // Renders with the sampling record on; the samples land in `samples`.
    host::RenderResult Recorded(const host::Image& input, host::RenderRequest request = {})
    {
        host::Host& h = test::TestHost();
        h.ClearRecord();
        h.Record(true);
        host::RenderResult r = test::RenderStill(*fx, input, request);
        h.Record(false);
        samples = h.Samples();
        calls = h.Calls();
        return r;
    }

    // The one position pixel (x, y) sampled.
    void ExpectSampled(int32_t x, int32_t y, PF_Fixed wantX, PF_Fixed wantY)
    {
        const std::vector<host::SampleCall> mine = At(samples, x, y);
        ASSERT_EQ(mine.size(), 1u) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].x, wantX) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].y, wantY) << "pixel " << x << "," << y;
        EXPECT_FALSE(mine[0].area);
    }

    bool Called(const std::string& service) const
    {
        for (const host::HostCall& c : calls) {
            if (c.service.rfind(service, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Effect> fx;
    std::vector<host::SampleCall> samples;
    std::vector<host::HostCall> calls;
};

TEST_F(SinkpullTest, DeclaresItsIdentityAndParameters)
{
    EXPECT_EQ(fx->about(), "QM Sinkpull, v4.0.0\r\nPulls a layer into a point.");
    EXPECT_EQ(fx->globalFlags(), 0x02000000);
    EXPECT_EQ(fx->version(), 0x00200601u);
    EXPECT_EQ(plugin->pipl().name, "QM Sinkpull");
    EXPECT_EQ(plugin->pipl().matchName, "ADBE Sinkpull");
    EXPECT_EQ(plugin->pipl().globalFlags, 0x02000000u);
    EXPECT_TRUE(fx->warnings().empty());

    const std::vector<host::Param>& p = fx->params();
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[kCenter].name(), "Center");
    EXPECT_EQ(p[kCenter].def.param_type, PF_Param_POINT);
    EXPECT_EQ(p[kCenter].def.uu.id, 1);
    EXPECT_EQ(p[kCenter].def.u.td.x_dephault, Fix(50));
    EXPECT_EQ(p[kCenter].def.u.td.y_dephault, Fix(50));
    EXPECT_EQ(p[kCenter].def.u.td.restrict_bounds, 0);

    const PF_ParamDef& suction = p[kSuction].def;
    EXPECT_EQ(p[kSuction].name(), "Suction");
    EXPECT_EQ(suction.param_type, PF_Param_FIX_SLIDER);
    EXPECT_EQ(suction.uu.id, 3);
    EXPECT_EQ(suction.u.fd.valid_min, 0);
    EXPECT_EQ(suction.u.fd.valid_max, Fix(10000));
    EXPECT_EQ(suction.u.fd.slider_min, 0);
    EXPECT_EQ(suction.u.fd.slider_max, Fix(1000));
    EXPECT_EQ(suction.u.fd.dephault, Fix(10));
    EXPECT_EQ(suction.u.fd.precision, 2);
    EXPECT_EQ(suction.u.fd.display_flags, 0);

    EXPECT_EQ(p[kEdgeBehavior].name(), "Edge Behavior");
    EXPECT_EQ(p[kEdgeBehavior].def.uu.id, 4);
    EXPECT_EQ(p[kEdgeBehavior].def.u.pd.num_choices, 4);
    EXPECT_EQ(p[kEdgeBehavior].def.u.pd.dephault, 1);
    EXPECT_EQ(p[kEdgeBehavior].popupItems, (std::vector<std::string>{"None", "Repeat", "Wrap", "Mirror"}));

    EXPECT_EQ(p[kSuperSample].name(), "Super Sample (for Best Quality)");
    EXPECT_EQ(p[kSuperSample].def.uu.id, 5);
    EXPECT_EQ(p[kSuperSample].def.u.pd.num_choices, 3);
    EXPECT_EQ(p[kSuperSample].def.u.pd.dephault, 1);
    EXPECT_EQ(p[kSuperSample].popupItems, (std::vector<std::string>{"Off", "High", "Extreme"}));
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_EQ(p[i].def.flags, 0) << i;
        EXPECT_EQ(p[i].def.ui_flags, 0) << i;
    }
}

TEST_F(SinkpullTest, ParameterSetupStopsAtTheFailingAddParam)
{
    for (int n = 1; n <= 4; ++n) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect failed(test::TestHost(), *plugin);
        test::TestHost().ClearFaults();
        EXPECT_EQ(failed.setupError(), PF_Err_OUT_OF_MEMORY) << n;
        EXPECT_EQ(failed.params().size(), static_cast<size_t>(n)) << n;
    }
}

TEST_F(SinkpullTest, NoSuctionIsTheHostsCopy)
{
    Set(kSuction, 0);
    for (bool deep : {false, true}) {
        const host::Image input = Card(40, 30, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << host::ErrorName(r.err);
        EXPECT_EQ(r.output, input);
        EXPECT_TRUE(Called("copy"));
        EXPECT_FALSE(Called("iterate"));
        EXPECT_TRUE(samples.empty());

        test::TestHost().FailNth(host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(test::RenderStill(*fx, input).err, PF_Err_OUT_OF_MEMORY);
        test::TestHost().ClearFaults();
    }
}

TEST_F(SinkpullTest, PullsOutwardByHalfTheSuctionGrowingWithDistance)
{
    // 640 x 480 has a diagonal of 800: 100 pixels out, f = 0.5 + 0.5 (1/8)^2 = 0.5078125.
    for (bool deep : {false, true}) {
        const host::Image input = Card(640, 480, deep);
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(420, 240, Fx(425.078125), 240 << 16);
        ExpectSampled(320, 340, 320 << 16, Fx(345.078125));
        ExpectSampled(220, 240, Fx(214.921875), 240 << 16);
    }
    // 160 x 120 has a diagonal of 200: 50 pixels out, f = 0.53125; with Suction 64 the step is 34.
    Set(kSuction, 64);
    const host::Image input = Card(160, 120, false);
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    ExpectSampled(130, 60, 164 << 16, 60 << 16);
    ExpectSampled(80, 10, 80 << 16, -1572863); // -24, truncated toward zero
}

TEST_F(SinkpullTest, ThePixelOnTheCenterIsNotMoved)
{
    Set(kSuction, 500);
    for (bool deep : {false, true}) {
        const host::Image input = Card(160, 120, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectSampled(80, 60, 80 << 16, 60 << 16);
        EXPECT_TRUE(SamePixel(r.output, 80, 60, input, 80, 60));
    }
}

TEST_F(SinkpullTest, EdgeModesFoldBothEndsOfEachAxis)
{
    // Suction 64 on 160 x 120 (Center 80, 60) moves pixels 50 out by 34: (30, 60) to x = -4,
    // (130, 60) to x = 164, (80, 10) to y = -24, (80, 110) to y = 144. L is 159 across, 119 down.
    Set(kSuction, 64);
    struct Case {
        int16_t mode;
        double left, right, top, bottom;
    } cases[] = {
        {1, -4, 164, -24, 144},   // None: the host's sampler sees them outside
        {2, 0, 159, 0, 119},      // Repeat
        {3, 155, 5, 95, 25},      // Wrap, period L
        {4, 4, 154, 24, 94},      // Mirror, period L
        {0, -4, 164, -24, 144},   // unknown modes act as None
        {9, -4, 164, -24, 144},
    };
    const host::Image input = Card(160, 120, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fx->RawParam(kEdgeBehavior).u.pd.value = c.mode;
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(30, 60, Fx(c.left), 60 << 16);
        ExpectSampled(130, 60, Fx(c.right), 60 << 16);
        ExpectSampled(80, 10, 80 << 16, Fx(c.top));
        ExpectSampled(80, 110, 80 << 16, Fx(c.bottom));
    }
    // A negative position is truncated toward zero, not rounded down.
    EXPECT_EQ(Fx(-4), -262143);
}

TEST_F(SinkpullTest, TheBoundIsTheInputExtentNotTheOutput)
{
    Set(kSuction, 64);
    SetPopup(kEdgeBehavior, 2);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 100, 120}; // top, left, bottom, right
    const host::Image input = Card(160, 120, false);
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(130, 60, 119 << 16, 60 << 16);
    ExpectSampled(80, 110, 80 << 16, 99 << 16);
    ExpectSampled(30, 60, 0, 60 << 16);
}

TEST_F(SinkpullTest, PixelAspectWidensTheDistanceAndStaysInTheStep)
{
    // Aspect 2: (105, 60) lies 50 out, so it moves 34 (not 17) to the right.
    Set(kSuction, 64);
    host::RenderRequest request;
    request.pixelAspect = PF_RationalScale{2, 1};
    ASSERT_TRUE(Recorded(Card(160, 120, false), request).ok());
    ExpectSampled(105, 60, 139 << 16, 60 << 16);
    ExpectSampled(80, 110, 80 << 16, 144 << 16);

    // A zero aspect term counts as 1.
    request.pixelAspect = PF_RationalScale{0, 1};
    ASSERT_TRUE(Recorded(Card(160, 120, true), request).ok());
    ExpectSampled(130, 60, 164 << 16, 60 << 16);
    ExpectSampled(80, 60, 80 << 16, 60 << 16);
}

TEST_F(SinkpullTest, DownsamplingDividesTheSuctionNotTheCenter)
{
    // Down-sampled by 2 the layer is 80 x 60 (diagonal 100) and the Center (40, 30); (65, 30) lies 25
    // out, f = 0.53125, and Suction 64 pulls by 32 x 0.53125 = 17.
    Set(kSuction, 64);
    host::RenderRequest request;
    request.downsampleX = 2;
    request.downsampleY = 2;
    ASSERT_TRUE(Recorded(Card(160, 120, false), request).ok());
    ExpectSampled(65, 30, 82 << 16, 30 << 16);
    ExpectSampled(40, 30, 40 << 16, 30 << 16);
}

// The source of position (x, y) by the effect's rule, before folding, in its own precision.
void PullSource(double x, double y, double cx, double cy, double suction, double diagonal, float& sx, float& sy)
{
    const float dx = static_cast<float>(x - cx);
    const float dy = static_cast<float>(y - cy);
    const float r = static_cast<float>(std::hypot(dx, dy));
    const float ux = r == 0.0f ? 0.0f : static_cast<float>(dx / static_cast<double>(r));
    const float uy = r == 0.0f ? 0.0f : static_cast<float>(dy / static_cast<double>(r));
    float f = static_cast<float>(std::pow(r * (1.0 / diagonal), 2.0));
    f = static_cast<float>(f * 0.5);
    f = static_cast<float>(f + 0.5);
    sx = static_cast<float>(x + static_cast<double>(ux) * f * suction);
    sy = static_cast<float>(y + static_cast<double>(uy) * f * suction);
}

TEST_F(SinkpullTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    struct Case {
        PF_Quality quality;
        int32_t mode;
        size_t samples;
    } cases[] = {
        {PF_Quality_HI, 1, 1}, {PF_Quality_HI, 2, 9}, {PF_Quality_HI, 3, 25}, {PF_Quality_LO, 2, 1},
        {PF_Quality_LO, 3, 1}, {PF_Quality_HI, 0, 1}, {PF_Quality_HI, 4, 1},  {PF_Quality_HI, 65538, 1},
        {PF_Quality_HI, -2, 1},
    };
    const host::Image input = Card(40, 30, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << " mode " << c.mode);
        fx->RawParam(kSuperSample).u.pd.value = c.mode;
        host::RenderRequest request;
        request.quality = c.quality;
        ASSERT_TRUE(Recorded(input, request).ok());
        EXPECT_EQ(At(samples, 7, 3).size(), c.samples);
        EXPECT_EQ(At(samples, 39, 29).size(), c.samples);
    }
}

TEST_F(SinkpullTest, SuperSampledTwinMapsAndFoldsEverySubPosition)
{
    // 9 and 25 sub-positions in pattern order, each mapped and folded (Mirror) on its own: the pixel on
    // the left edge pulls its sub-positions out past x = 0 and back.
    Set(kSuction, 10);
    SetPopup(kEdgeBehavior, 4);
    const float s = 0.70710677f, t = 0.35355338f;
    const double pattern9[9][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}, {-s, 0}, {s, 0}, {0, -s}, {0, s}, {0, 0}};
    const double steps25[5] = {-s, -t, 0, t, s};
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        const host::Image input = Card(160, 120, mode == 3);
        ASSERT_TRUE(Recorded(input).ok());
        for (const auto& [x, y] : {std::pair{0, 60}, std::pair{131, 17}, std::pair{80, 60}}) {
            const std::vector<host::SampleCall> mine = At(samples, x, y);
            ASSERT_EQ(mine.size(), mode == 2 ? 9u : 25u);
            for (size_t i = 0; i < mine.size(); ++i) {
                const double ox = mode == 2 ? pattern9[i][0] : steps25[i % 5];
                const double oy = mode == 2 ? pattern9[i][1] : steps25[i / 5];
                float sx = 0, sy = 0;
                PullSource(static_cast<float>(x + ox), static_cast<float>(y + oy), 80, 60, 10, 200, sx, sy);
                if (sx < 0) {
                    sx = -sx; // Mirror at the left end
                }
                EXPECT_EQ(mine[i].x, Fx(sx)) << x << "," << y << " sub " << i;
                EXPECT_EQ(mine[i].y, Fx(sy)) << x << "," << y << " sub " << i;
            }
        }
    }
}

TEST_F(SinkpullTest, SuperSampledResolveKeepsFullScaleAtBothDepths)
{
    // Every sub-sample of a uniform layer is the same colour; the weights keep 255 and 32768.
    Set(kSuction, 10);
    SetPopup(kEdgeBehavior, 2);
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        for (bool deep : {false, true}) {
            const host::Image input = test::MakeImage(40, 30, deep, [](int32_t, int32_t) {
                return PF_Pixel16{32768, 32768, 0, 32768};
            });
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.output, input) << "mode " << mode << " deep " << deep;
        }
    }
}

TEST_F(SinkpullTest, IterateFailureIsReturned)
{
    for (bool deep : {false, true}) {
        test::TestHost().FailNth(host::Service::kIterate, 1, PF_Interrupt_CANCEL);
        EXPECT_EQ(test::RenderStill(*fx, Card(20, 10, deep)).err, PF_Interrupt_CANCEL);
        test::TestHost().ClearFaults();
    }
}

} // namespace
