// QM Midwarp through the stand-in host: the parameters, the column and row maps of both modes as exact
// whole-pixel 16.16 positions, the Center on 0, the input extent's middle, and the two handles'
// failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kMode = 1, kCenter, kPower };
enum { kSmooth = 1, kAbsolute = 2 };

PF_Fixed Fix(double v) { return static_cast<PF_Fixed>(std::lround(v * 65536.0)); }

host::Image Card(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{static_cast<uint16_t>(20000 + (x * 53 + y * 11) % 12769),
                          static_cast<uint16_t>(x * 97 % 32769), static_cast<uint16_t>(y * 131 % 32769),
                          static_cast<uint16_t>((x * 7 + y * 13) % 32769)};
    });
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

// The Absolute map of one axis: two straight pieces meeting at (c, m).
int32_t AbsoluteEntry(int32_t i, int32_t size, double c, int32_t m)
{
    if (i <= c) {
        return static_cast<int32_t>(i * (m / c));
    }
    return static_cast<int32_t>((i - c) * ((size - m) / (size - c)) + m);
}

class MidwarpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = test::LoadPlugin("Midwarp");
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

    void SetPopup(int index, int32_t value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPopup(index, value, &error)) << error;
    }
    void SetPower(double percent)
    {
        std::string error;
        ASSERT_TRUE(fx->SetFixed(kPower, percent, &error)) << error;
    }
    void SetCenter(double x, double y)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPoint(kCenter, x, y, &error)) << error;
    }

    host::RenderResult Recorded(const host::Image& input, host::RenderRequest request = {})
    {
        host::Host& h = test::TestHost();
        h.ClearRecord();
        h.Record(true);
        host::RenderResult r = test::RenderStill(*fx, input, request);
        h.Record(false);
        samples = h.Samples();
        calls = h.Calls();
        // One sample per pixel, by pixel.
        width = r.output.width();
        byPixel.assign(static_cast<size_t>(r.output.width()) * r.output.height(), host::SampleCall{});
        for (const host::SampleCall& s : samples) {
            if (s.pixelX >= 0 && s.pixelX < width && s.pixelY >= 0 && s.pixelY < r.output.height()) {
                byPixel[static_cast<size_t>(s.pixelY) * width + s.pixelX] = s;
            }
        }
        return r;
    }

    // The source column of output column x (any row) and the source row of output row y.
    PF_Fixed ColumnOf(int32_t x, int32_t y = 0) const { return byPixel[static_cast<size_t>(y) * width + x].x; }
    PF_Fixed RowOf(int32_t y, int32_t x = 0) const { return byPixel[static_cast<size_t>(y) * width + x].y; }

    std::vector<std::string> HandleCalls() const
    {
        std::vector<std::string> names;
        for (const host::HostCall& c : calls) {
            if (c.service.find("handle") != std::string::npos) {
                names.push_back(c.service + (c.args.empty() ? "" : " " + std::to_string(c.args[0])));
            }
        }
        return names;
    }
    int Count(const std::string& service) const
    {
        int n = 0;
        for (const host::HostCall& c : calls) {
            n += c.service == service;
        }
        return n;
    }

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Effect> fx;
    std::vector<host::SampleCall> samples;
    std::vector<host::HostCall> calls;
    std::vector<host::SampleCall> byPixel;
    int32_t width = 0;
};

TEST_F(MidwarpTest, IdentityParametersAndAbout)
{
    EXPECT_EQ(plugin->pipl().name, "QM Midwarp");
    EXPECT_EQ(plugin->pipl().matchName, "ADBE Midwarp");
    EXPECT_EQ(plugin->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx->globalFlags(), 0x02000000);
    EXPECT_EQ(fx->about(), "QM Midwarp, v4.0.0\r\nFast & Surreal Distortion Effect.");

    const std::vector<host::Param>& p = fx->params();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[kMode].name(), "Mode");
    EXPECT_EQ(p[kMode].def.param_type, PF_Param_POPUP);
    EXPECT_EQ(p[kMode].def.uu.id, 1);
    EXPECT_EQ(p[kMode].popupItems, (std::vector<std::string>{"Smooth", "Absolute"}));
    EXPECT_EQ(p[kMode].def.u.pd.dephault, 1);
    EXPECT_EQ(p[kCenter].name(), "Center");
    EXPECT_EQ(p[kCenter].def.param_type, PF_Param_POINT);
    EXPECT_EQ(p[kCenter].def.uu.id, 2);
    EXPECT_EQ(p[kCenter].def.u.td.restrict_bounds, 1);
    EXPECT_EQ(p[kCenter].def.u.td.x_dephault, Fix(50));
    EXPECT_EQ(p[kCenter].def.u.td.y_dephault, Fix(50));
    EXPECT_EQ(p[kPower].name(), "Power");
    EXPECT_EQ(p[kPower].def.param_type, PF_Param_FIX_SLIDER);
    EXPECT_EQ(p[kPower].def.uu.id, 3);
    const PF_FixedSliderDef& fd = p[kPower].def.u.fd;
    EXPECT_EQ(fd.valid_min, 0);
    EXPECT_EQ(fd.valid_max, Fix(100));
    EXPECT_EQ(fd.slider_min, 0);
    EXPECT_EQ(fd.slider_max, Fix(100));
    EXPECT_EQ(fd.dephault, Fix(100));
    EXPECT_EQ(fd.precision, 1);
    EXPECT_EQ(fd.display_flags, PF_ValueDisplayFlag_PERCENT);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(p[i].def.flags, 0);
    }

    for (int n : {1, 3}) {
        test::TestHost().FailNth(host::Service::kAddParam, n, 42);
        host::Effect failing(test::TestHost(), *plugin);
        test::TestHost().ClearFaults();
        EXPECT_EQ(failing.setupError(), 42);
        EXPECT_EQ(failing.params().size(), static_cast<size_t>(n));
    }
}

TEST_F(MidwarpTest, AbsoluteMapsMeetWhereTheCenterShowsTheLayerMiddle)
{
    SetPopup(kMode, kAbsolute);

    // The Center on the middle of an even-sized layer: both maps are the identity.
    const host::Image even = Card(100, 80, false);
    host::RenderResult r = Recorded(even);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, even);
    EXPECT_EQ(samples.size(), 100u * 80u);
    for (const host::SampleCall& s : samples) {
        ASSERT_EQ(s.x, s.pixelX * 65536);
        ASSERT_EQ(s.y, s.pixelY * 65536);
    }

    // An odd width: the middle column 50 lies half a pixel left of the Center 50.5, a slight squeeze.
    ASSERT_TRUE(Recorded(Card(101, 81, true)).ok());
    EXPECT_EQ(ColumnOf(1), Fix(0));
    EXPECT_EQ(ColumnOf(50), Fix(49));
    EXPECT_EQ(ColumnOf(51), Fix(50));
    EXPECT_EQ(ColumnOf(100), Fix(99));
    for (int32_t x = 0; x < 101; ++x) {
        EXPECT_EQ(ColumnOf(x), Fix(AbsoluteEntry(x, 101, 50.5, 50))) << x;
    }
    EXPECT_EQ(Count("iterate16"), 1);

    // The Center a quarter of the way in: the left half squeezed into columns 0..25, the right half
    // stretched over the rest; the rows keep their order.
    SetCenter(25, 40);
    r = Recorded(even);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ColumnOf(10), Fix(20));
    EXPECT_EQ(ColumnOf(25), Fix(50));
    EXPECT_EQ(ColumnOf(99), Fix(99));
    for (int32_t x = 0; x < 100; ++x) {
        EXPECT_EQ(ColumnOf(x, 7), Fix(AbsoluteEntry(x, 100, 25, 50))) << x;
    }
    for (int32_t y = 0; y < 80; ++y) {
        EXPECT_EQ(RowOf(y, 13), Fix(y)) << y;
    }
    // Whole pixels only: every output pixel is a copy of one input pixel.
    for (int32_t y = 0; y < 80; y += 9) {
        for (int32_t x = 0; x < 100; x += 7) {
            EXPECT_TRUE(SamePixel(r.output, x, y, even, ColumnOf(x, y) / 65536, RowOf(y, x) / 65536));
        }
    }

    SetPower(50); // halfway back toward the identity, truncated
    ASSERT_TRUE(Recorded(even).ok());
    EXPECT_EQ(ColumnOf(10), Fix(15));
    EXPECT_EQ(ColumnOf(11), Fix(16)); // trunc(11 + (22 - 11) / 2)
}

TEST_F(MidwarpTest, DownSampledRenderMapsTheOutputItsOwnWay)
{
    // No down-sample factor of its own: the Center and the extent arrive scaled, and the maps follow
    // the output's size.
    SetPopup(kMode, kAbsolute);
    SetCenter(50, 80);
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 2;
    host::RenderResult r = Recorded(Card(200, 160, false), half);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.output.width(), 100);
    EXPECT_EQ(ColumnOf(10), Fix(20)); // the Center x 25 shows column 50: 10 x 50 / 25
    EXPECT_EQ(ColumnOf(25), Fix(50));
    EXPECT_EQ(RowOf(33), Fix(33)); // the Center y 40 is the middle row: the identity
}

TEST_F(MidwarpTest, CenterOnZeroMapsColumnAndRowZeroToZero)
{
    // The first piece has no slope there; its limit, 0, is taken (also with Power 0).
    SetPopup(kMode, kAbsolute);
    SetCenter(0, 0);
    const host::Image in = Card(100, 80, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ColumnOf(0), 0);
    EXPECT_EQ(RowOf(0), 0);
    EXPECT_EQ(ColumnOf(1), Fix(50)); // trunc(1 x 50 / 100 + 50)
    EXPECT_EQ(RowOf(1), Fix(40));
    EXPECT_TRUE(SamePixel(r.output, 0, 0, in, 0, 0));

    SetPower(0);
    r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    EXPECT_EQ(ColumnOf(0), 0);
    EXPECT_EQ(ColumnOf(1), Fix(1));
}

TEST_F(MidwarpTest, SmoothMapsFollowTheSplineThroughTheMovedMiddle)
{
    const host::Image in = Card(100, 80, false);
    ASSERT_TRUE(Recorded(in).ok()); // Smooth, Center at the middle
    EXPECT_EQ(ColumnOf(0), 0);
    EXPECT_EQ(ColumnOf(50), Fix(50));
    // Not the identity: between the knots the curve sags (21.9375 at a quarter).
    EXPECT_EQ(ColumnOf(25), Fix(21));
    EXPECT_EQ(RowOf(40), Fix(40));

    // Moving the Center right by 10 moves the middle knot left by 5; the rows stay.
    SetCenter(60, 40);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ColumnOf(50), Fix(45));
    EXPECT_EQ(RowOf(40), Fix(40));
    EXPECT_EQ(RowOf(20, 50), Fix(17)); // 17.5625 at a quarter of 80 rows

    // Power 0: every entry is its own position, and the pass still runs.
    SetPower(0);
    r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    EXPECT_EQ(Count("iterate"), 1);
    EXPECT_EQ(Count("copy"), 0);

    // A mode no menu offers draws the Smooth maps.
    SetPower(100);
    fx->RawParam(kMode).u.pd.value = 9;
    ASSERT_TRUE(Recorded(in).ok());
    EXPECT_EQ(ColumnOf(50), Fix(45));
}

TEST_F(MidwarpTest, LayerMiddleComesFromTheExtentHint)
{
    // An extent of columns 0..59 and rows 10..69: the middle is column 30, row 40.
    SetPopup(kMode, kAbsolute);
    host::RenderRequest request;
    request.extentHint = PF_Rect{10, 0, 70, 60};
    ASSERT_TRUE(Recorded(Card(100, 80, false), request).ok());
    EXPECT_EQ(ColumnOf(50, 20), Fix(30)); // trunc(50 x 30 / 50)
    EXPECT_EQ(RowOf(40, 20), Fix(40));
    // The progress count is the output extent's height.
    for (const host::HostCall& c : calls) {
        if (c.service == "iterate") {
            EXPECT_EQ(c.args[1], 60);
        }
    }
}

TEST_F(MidwarpTest, HandlesAreTakenLockedAndGivenBackOnEveryPath)
{
    const host::Image in = Card(30, 20, false);
    host::RenderRequest request;
    request.outputFill = PF_Pixel16{32768, 32768, 0, 0};
    ASSERT_TRUE(Recorded(in, request).ok());
    EXPECT_EQ(HandleCalls(), (std::vector<std::string>{"host_new_handle 120", "host_new_handle 80",
                                                        "host_lock_handle", "host_lock_handle",
                                                        "host_unlock_handle", "host_dispose_handle",
                                                        "host_unlock_handle", "host_dispose_handle"}));

    const struct {
        host::Service service;
        int nth;
        std::vector<std::string> want;
    } faults[] = {
        {host::Service::kNewHandle, 1, {"host_new_handle 120"}},
        {host::Service::kNewHandle, 2, {"host_new_handle 120", "host_new_handle 80", "host_dispose_handle"}},
        {host::Service::kLockHandle, 1,
         {"host_new_handle 120", "host_new_handle 80", "host_lock_handle", "host_dispose_handle",
          "host_dispose_handle"}},
        {host::Service::kLockHandle, 2,
         {"host_new_handle 120", "host_new_handle 80", "host_lock_handle", "host_lock_handle",
          "host_unlock_handle", "host_dispose_handle", "host_dispose_handle"}},
    };
    for (const auto& f : faults) {
        test::TestHost().FailNth(f.service, f.nth, PF_Err_OUT_OF_MEMORY);
        host::RenderResult r = Recorded(in, request);
        test::TestHost().ClearFaults();
        EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY) << f.nth;
        EXPECT_TRUE(r.leaks.empty()) << f.nth;
        EXPECT_EQ(HandleCalls(), f.want) << f.nth;
        EXPECT_EQ(Count("iterate"), 0);
        EXPECT_EQ(r.output.At8(3, 3).red, 255); // the output as the host handed it over
        EXPECT_EQ(r.output.At8(3, 3).green, 0);
    }

    test::TestHost().FailNth(host::Service::kIterate, 1, 517);
    host::RenderResult r = test::RenderStill(*fx, Card(30, 20, true));
    EXPECT_EQ(r.err, 517);
    EXPECT_TRUE(r.leaks.empty());
}

} // namespace
