// QM Spinwell through the stand-in host: the parameters, exact 16.16 source positions of the twirl and
// the ring, the edge rule at both ends of both axes, super-sampling, pixel aspect, down-sampling and
// the error paths.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kMode = 1, kInvert, kCenter, kAngle, kRadius1, kRadius2, kEdgeBehavior, kPower, kSuperSample };
enum { kTwirl = 1, kRing = 2 };
enum { kNone = 1, kRepeat, kWrap, kMirror };

constexpr float kStep = 0.70710677f;
constexpr float kHalfStep = 0.35355338f;

// trunc(v x 65536 + 0.5): the 16.16 of a position, truncated toward zero.
PF_Fixed Fx(double v) { return static_cast<PF_Fixed>(std::trunc(v * 65536.0 + 0.5)); }

PF_Fixed Fix(double v) { return static_cast<PF_Fixed>(std::lround(v * 65536.0)); }

struct Pos {
    float x, y;
};

// A turn about a centre the way the shared library computes it: every stored value a float.
Pos Turned(float px, float py, float cx, float cy, float degrees)
{
    const float dx = static_cast<float>(static_cast<double>(px) - cx);
    const float dy = static_cast<float>(static_cast<double>(py) - cy);
    const float a = static_cast<float>(degrees * 0.017453292519943295);
    const float s = static_cast<float>(std::sin(static_cast<double>(a)));
    const float c = static_cast<float>(std::cos(static_cast<double>(a)));
    const float x = static_cast<float>(static_cast<double>(dx) * c - static_cast<double>(dy) * s);
    const float y = static_cast<float>(static_cast<double>(dy) * c + static_cast<double>(dx) * s);
    return Pos{static_cast<float>(static_cast<double>(x) + cx), static_cast<float>(static_cast<double>(y) + cy)};
}

// Opaque pixels that differ from each of their neighbours.
host::Image Card(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{32768, static_cast<uint16_t>(x * 97 % 32769), static_cast<uint16_t>(y * 131 % 32769),
                          static_cast<uint16_t>((x * 7 + y * 13) % 32769)};
    });
}

// Pixels as text, for comparisons with readable failures.
std::string Str(const PF_Pixel& p)
{
    return std::to_string(p.alpha) + "," + std::to_string(p.red) + "," + std::to_string(p.green) + "," +
           std::to_string(p.blue);
}
std::string Str(const PF_Pixel16& p)
{
    return std::to_string(p.alpha) + "," + std::to_string(p.red) + "," + std::to_string(p.green) + "," +
           std::to_string(p.blue);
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

class SpinwellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = test::LoadPlugin("Spinwell");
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
    void SetAngle(double degrees)
    {
        std::string error;
        ASSERT_TRUE(fx->SetAngle(kAngle, degrees, &error)) << error;
    }
    void SetInvert(bool on)
    {
        std::string error;
        ASSERT_TRUE(fx->SetCheckbox(kInvert, on, &error)) << error;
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
        return r;
    }

    void ExpectSampled(int32_t x, int32_t y, PF_Fixed wantX, PF_Fixed wantY)
    {
        const std::vector<host::SampleCall> mine = At(samples, x, y);
        ASSERT_EQ(mine.size(), 1u) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].x, wantX) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].y, wantY) << "pixel " << x << "," << y;
    }
    void ExpectUnsampled(int32_t x, int32_t y) { EXPECT_TRUE(At(samples, x, y).empty()) << "pixel " << x << "," << y; }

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
};

TEST_F(SpinwellTest, IdentityParametersAndAbout)
{
    EXPECT_EQ(plugin->pipl().name, "QM Spinwell");
    EXPECT_EQ(plugin->pipl().matchName, "ADBE Spinwell");
    EXPECT_EQ(plugin->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx->globalFlags(), 0x02000000);
    EXPECT_EQ(fx->about(), "QM Spinwell, v4.0.0\r\nExpanded Twirl Filter.");

    const std::vector<host::Param>& p = fx->params();
    ASSERT_EQ(p.size(), 10u);
    const char* names[] = {"Mode", "Invert", "Center", "Angle", "Radius 1", "Radius 2 (Ring mode only)",
                           "Edge Behavior", "Power", "Super Sample (for Best Quality)"};
    const PF_ParamType types[] = {PF_Param_POPUP,      PF_Param_CHECKBOX,   PF_Param_POINT,
                                  PF_Param_ANGLE,      PF_Param_FIX_SLIDER, PF_Param_FIX_SLIDER,
                                  PF_Param_POPUP,      PF_Param_FIX_SLIDER, PF_Param_POPUP};
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(p[i].name(), names[i - 1]);
        EXPECT_EQ(p[i].def.param_type, types[i - 1]) << i;
        EXPECT_EQ(p[i].def.uu.id, i);
        EXPECT_EQ(p[i].def.flags, 0) << i;
    }
    EXPECT_EQ(p[kMode].popupItems, (std::vector<std::string>{"Twirl", "Ring"}));
    EXPECT_EQ(p[kMode].def.u.pd.dephault, 1);
    EXPECT_EQ(p[kInvert].checkboxText, "On");
    EXPECT_EQ(p[kInvert].def.u.bd.dephault, 0);
    EXPECT_EQ(p[kCenter].def.u.td.restrict_bounds, 1);
    EXPECT_EQ(p[kCenter].def.u.td.x_dephault, Fix(50));
    EXPECT_EQ(p[kCenter].def.u.td.y_dephault, Fix(50));
    EXPECT_EQ(p[kAngle].def.u.ad.dephault, 0);
    const struct {
        int index;
        double dephault;
    } sliders[] = {{kRadius1, 25}, {kRadius2, 60}, {kPower, 100}};
    for (const auto& s : sliders) {
        const PF_FixedSliderDef& fd = p[s.index].def.u.fd;
        EXPECT_EQ(fd.valid_min, 0);
        EXPECT_EQ(fd.slider_min, 0);
        EXPECT_EQ(fd.valid_max, Fix(100));
        EXPECT_EQ(fd.slider_max, Fix(100));
        EXPECT_EQ(fd.dephault, Fix(s.dephault));
        EXPECT_EQ(fd.precision, 1);
        EXPECT_EQ(fd.display_flags, PF_ValueDisplayFlag_PERCENT);
    }
    EXPECT_EQ(p[kEdgeBehavior].popupItems, (std::vector<std::string>{"None", "Repeat", "Wrap", "Mirror"}));
    EXPECT_EQ(p[kEdgeBehavior].def.u.pd.dephault, 4);
    EXPECT_EQ(p[kSuperSample].popupItems, (std::vector<std::string>{"Off", "High", "Extreme"}));
    EXPECT_EQ(p[kSuperSample].def.u.pd.dephault, 1);
}

TEST_F(SpinwellTest, ParameterSetupStopsAtTheFirstFailingAdd)
{
    for (int n : {1, 5, 9}) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect failing(test::TestHost(), *plugin);
        test::TestHost().ClearFaults();
        EXPECT_EQ(failing.setupError(), PF_Err_OUT_OF_MEMORY) << n;
        EXPECT_EQ(failing.params().size(), static_cast<size_t>(n)) << n;
    }
}

TEST_F(SpinwellTest, AngleZeroOrPowerZeroCopiesTheInput)
{
    const host::Image in = Card(40, 30, false);
    host::RenderResult r = Recorded(in); // Angle defaults to 0
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    EXPECT_EQ(Count("copy"), 1);
    EXPECT_EQ(Count("iterate"), 0);

    SetAngle(45);
    Set(kPower, 0);
    r = Recorded(Card(40, 30, true));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, Card(40, 30, true));
    EXPECT_EQ(Count("copy"), 1);
    EXPECT_EQ(Count("iterate16"), 0);

    test::TestHost().FailNth(host::Service::kCopy, 1, 13);
    r = test::RenderStill(*fx, in);
    EXPECT_EQ(r.err, 13);
    EXPECT_TRUE(r.leaks.empty());
}

TEST_F(SpinwellTest, TwirlTurnsFullyAtTheCentreAndNotAtTheRadius)
{
    // 100 x 100: Radius 1 of 25 % is 25 pixels; "Angle" 90 turns by -90 degrees at the centre.
    SetAngle(90);
    SetCenter(50, 50);
    const host::Image in = Card(100, 100, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    ExpectSampled(50, 50, Fix(50), Fix(50)); // turning the centre about itself leaves it
    ExpectSampled(75, 50, Fix(75), Fix(50)); // on the rim: no turn
    ExpectUnsampled(76, 50);                 // outside: the input pixel itself
    EXPECT_EQ(Str(r.output.At8(76, 50)), Str(in.At8(76, 50)));
    // 10 pixels out: -90 x (1 - 10 / 25) = -54 degrees, counter-clockwise on screen.
    const Pos p = Turned(60, 50, 50, 50, -54.0f);
    EXPECT_NEAR(p.x, 50 + 10 * std::cos(54 * M_PI / 180), 1e-4);
    EXPECT_NEAR(p.y, 50 - 10 * std::sin(54 * M_PI / 180), 1e-4);
    ExpectSampled(60, 50, Fx(p.x), Fx(p.y));
    EXPECT_EQ(Str(r.output.At8(50, 50)), Str(in.At8(50, 50)));

    SetInvert(true);
    r = Recorded(in);
    ASSERT_TRUE(r.ok());
    ExpectSampled(50, 50, Fix(50), Fix(50)); // no turn at the centre
    ExpectSampled(75, 50, Fix(50), Fix(25)); // the full quarter turn on the rim
    ExpectUnsampled(76, 50);
    const Pos q = Turned(60, 50, 50, 50, -36.0f);
    ExpectSampled(60, 50, Fx(q.x), Fx(q.y));
}

TEST_F(SpinwellTest, RingFollowsOnePeriodOfASine)
{
    // Radii 25 and 60 pixels; 33.75 pixels out is a quarter of the way in from Radius 1.
    SetPopup(kMode, kRing);
    SetAngle(90);
    SetCenter(50.25, 50);
    const host::Image in = Card(100, 100, false);

    SetInvert(true); // sin(pi / 2) x -90: a quarter turn up
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSampled(84, 50, Fix(50.25), Fix(16.25));
    ExpectUnsampled(50, 50); // inside Radius 1
    ExpectUnsampled(0, 0);   // beyond Radius 2

    SetInvert(false); // sin(3 pi / 2) x -90: the opposite way
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSampled(84, 50, Fix(50.25), Fix(83.75));

    Set(kPower, 50); // halfway along the straight line to the turned position
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSampled(84, 50, Fix(67.125), Fix(66.875));

    // Midway between the radii the sine is 0.
    Set(kPower, 100);
    SetCenter(49.5, 50);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSampled(92, 50, Fix(92), Fix(50));

    // "Radius 2" not above "Radius 1": the ring is empty and nothing is sampled.
    Set(kRadius2, 25);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(r.output, in);
}

TEST_F(SpinwellTest, EdgeRuleAtBothEndsOfBothAxes)
{
    // Quarter turns (Ring, Invert, 33.75 pixels out) that throw the position 23.75 pixels off each
    // side of a 100-pixel layer (L = 99).
    SetPopup(kMode, kRing);
    SetInvert(true);
    SetAngle(90);
    struct Turn {
        double cx, cy;
        int32_t px, py;
        double fixed;   // the coordinate that stays in the layer
        bool offIsX;    // which coordinate leaves the layer
        bool offBelow;  // below 0 (else beyond L)
    } turns[] = {
        {50.25, 10, 84, 10, 50.25, false, true},   // up: y = -23.75
        {49.75, 80, 16, 80, 49.75, false, false},  // down: y = 113.75
        {10, 49.75, 10, 16, 49.75, true, true},    // left: x = -23.75
        {80, 50.25, 80, 84, 50.25, true, false},   // right: x = 113.75
    };
    struct Fold {
        int mode;
        double below, beyond; // -23.75 and 113.75 folded
    } folds[] = {
        {kNone, -23.75, 113.75}, {kRepeat, 0, 99}, {kWrap, 75.25, 14.75}, {kMirror, 23.75, 84.25},
        {0, -23.75, 113.75}, // unknown values act as None
    };
    const host::Image in = Card(100, 100, false);
    for (const Turn& t : turns) {
        SetCenter(t.cx, t.cy);
        for (const Fold& f : folds) {
            fx->RawParam(kEdgeBehavior).u.pd.value = f.mode;
            ASSERT_TRUE(Recorded(in).ok());
            const double off = t.offBelow ? f.below : f.beyond;
            const PF_Fixed offFixed = Fx(off);
            SCOPED_TRACE(testing::Message() << "centre " << t.cx << "," << t.cy << " mode " << f.mode);
            if (t.offIsX) {
                ExpectSampled(t.px, t.py, offFixed, Fix(t.fixed));
            } else {
                ExpectSampled(t.px, t.py, Fix(t.fixed), offFixed);
            }
        }
    }
    // A negative position is not rounded to nearest: -23.75 gives -1556479.
    EXPECT_EQ(Fx(-23.75), -1556479);
}

TEST_F(SpinwellTest, SixteenBitsMapsTheSame)
{
    SetPopup(kMode, kRing);
    SetInvert(true);
    SetAngle(90);
    SetCenter(50.25, 50);
    const host::Image in = Card(100, 100, true);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Count("iterate16"), 1);
    ExpectSampled(84, 50, Fix(50.25), Fix(16.25));
    EXPECT_TRUE(At(samples, 84, 50)[0].deep);
    EXPECT_EQ(Str(r.output.At16(0, 0)), Str(in.At16(0, 0))); // beyond Radius 2: the input pixel
}

TEST_F(SpinwellTest, ZeroRadiusLeavesTheCentrePixelWhereItIs)
{
    // Radius 1 of 0: the centre pixel's distance ratio is 0 / 0; it takes no turn.
    SetAngle(90);
    Set(kRadius1, 0);
    SetCenter(50, 50);
    const host::Image in = Card(100, 100, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    ExpectSampled(50, 50, Fix(50), Fix(50));
    EXPECT_EQ(samples.size(), 1u);
    EXPECT_EQ(r.output, in);

    // The twin: the centre sub-position stays, the others lie outside the empty disc.
    SetPopup(kSuperSample, 2);
    ASSERT_TRUE(Recorded(in).ok());
    const std::vector<host::SampleCall> mine = At(samples, 50, 50);
    ASSERT_EQ(mine.size(), 9u);
    EXPECT_EQ(mine[8].x, Fix(50));
    EXPECT_EQ(mine[8].y, Fix(50));
    EXPECT_EQ(mine[0].x, Fx(static_cast<float>(50 - static_cast<double>(kStep))));
}

TEST_F(SpinwellTest, SuperSamplingOnlyAtBestQualityWithHighOrExtreme)
{
    SetAngle(90);
    SetCenter(50, 50);
    const host::Image in = Card(100, 100, false);

    SetPopup(kSuperSample, 2);
    host::RenderRequest low;
    low.quality = PF_Quality_LO;
    ASSERT_TRUE(Recorded(in, low).ok());
    ExpectUnsampled(5, 5);
    ExpectSampled(50, 50, Fix(50), Fix(50));

    for (int32_t raw : {0, 4, 99}) {
        fx->RawParam(kSuperSample).u.pd.value = raw;
        ASSERT_TRUE(Recorded(in).ok());
        ExpectUnsampled(5, 5);
        ExpectSampled(50, 50, Fix(50), Fix(50));
    }

    // High: 9 sub-positions in pattern order, outside the disc unturned; the power blend starts at the
    // whole pixel.
    SetPopup(kSuperSample, 2);
    Set(kPower, 50);
    ASSERT_TRUE(Recorded(in).ok());
    const int units9[9][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {0, 0}};
    std::vector<host::SampleCall> mine = At(samples, 5, 5);
    ASSERT_EQ(mine.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        const float px = static_cast<float>(5 + units9[i][0] * static_cast<double>(kStep));
        const float py = static_cast<float>(5 + units9[i][1] * static_cast<double>(kStep));
        EXPECT_EQ(mine[i].x, Fx(static_cast<float>(5 + 0.5 * (static_cast<double>(px) - 5)))) << i;
        EXPECT_EQ(mine[i].y, Fx(static_cast<float>(5 + 0.5 * (static_cast<double>(py) - 5)))) << i;
    }

    // Extreme: 25 sub-positions row by row; inside the disc each is turned on its own.
    SetPopup(kSuperSample, 3);
    Set(kPower, 100);
    ASSERT_TRUE(Recorded(in).ok());
    const double offsets[5] = {-kStep, -kHalfStep, 0, kHalfStep, kStep};
    mine = At(samples, 5, 5);
    ASSERT_EQ(mine.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(mine[i].x, Fx(static_cast<float>(5 + offsets[i % 5]))) << i;
        EXPECT_EQ(mine[i].y, Fx(static_cast<float>(5 + offsets[i / 5]))) << i;
    }
    mine = At(samples, 60, 50);
    ASSERT_EQ(mine.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        const float px = static_cast<float>(60 + offsets[i % 5]);
        const float py = static_cast<float>(50 + offsets[i / 5]);
        const float d = static_cast<float>(std::hypot(static_cast<float>(50.0 - px), static_cast<float>(50.0 - py)));
        const Pos t = Turned(px, py, 50, 50, static_cast<float>(-90.0 * (1.0 - d / 25.0)));
        EXPECT_EQ(mine[i].x, Fx(t.x)) << i;
        EXPECT_EQ(mine[i].y, Fx(t.y)) << i;
    }
}

// The stand-in host's sampler: bilinear per channel, rounded to nearest, transparent black outside.
std::array<int64_t, 4> HostSample(const host::Image& image, PF_Fixed x, PF_Fixed y)
{
    auto fetch = [&](int64_t px, int64_t py) -> std::array<int64_t, 4> {
        if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) {
            return {0, 0, 0, 0};
        }
        if (image.deep()) {
            const PF_Pixel16 p = image.At16(static_cast<int32_t>(px), static_cast<int32_t>(py));
            return {p.alpha, p.red, p.green, p.blue};
        }
        const PF_Pixel p = image.At8(static_cast<int32_t>(px), static_cast<int32_t>(py));
        return {p.alpha, p.red, p.green, p.blue};
    };
    const int64_t ix = x >> 16, iy = y >> 16;
    const int64_t fx = x & 0xFFFF, fy = y & 0xFFFF;
    const auto a = fetch(ix, iy), b = fetch(ix + 1, iy), c = fetch(ix, iy + 1), d = fetch(ix + 1, iy + 1);
    std::array<int64_t, 4> out{};
    for (int k = 0; k < 4; ++k) {
        const uint64_t sum = static_cast<uint64_t>((65536 - fx) * (65536 - fy) * a[k] + fx * (65536 - fy) * b[k] +
                                                   (65536 - fx) * fy * c[k] + fx * fy * d[k]);
        out[k] = static_cast<int64_t>((sum + (uint64_t{1} << 31)) >> 32);
    }
    return out;
}

TEST_F(SpinwellTest, SuperSamplesResolveAtBothDepths)
{
    // Each output pixel is the weighted mean of its own recorded sub-samples, truncated: corners 1,
    // edge midpoints 0.7071..., centre 4 (High); the 5 x 5 weights (Extreme).
    const int32_t weights25[25] = {1, 2, 3, 2, 1, 2, 4, 5, 4, 2, 3, 5, 20, 5, 3, 2, 4, 5, 4, 2, 1, 2, 3, 2, 1};
    SetAngle(70);
    SetCenter(20, 20);
    for (bool deep : {false, true}) {
        const host::Image in = Card(40, 40, deep);
        for (int32_t mode : {2, 3}) {
            SetPopup(kSuperSample, mode);
            host::RenderResult r = Recorded(in);
            ASSERT_TRUE(r.ok());
            for (auto [x, y] : {std::pair{20, 20}, std::pair{24, 17}, std::pair{2, 35}, std::pair{0, 0}}) {
                const std::vector<host::SampleCall> mine = At(samples, x, y);
                ASSERT_EQ(mine.size(), mode == 2 ? 9u : 25u);
                std::array<int64_t, 4> want{};
                for (int k = 0; k < 4; ++k) {
                    if (mode == 2) {
                        int64_t corners = 0, edges = 0;
                        for (int i = 0; i < 4; ++i) {
                            corners += HostSample(in, mine[i].x, mine[i].y)[k];
                            edges += HostSample(in, mine[i + 4].x, mine[i + 4].y)[k];
                        }
                        const int64_t centre = HostSample(in, mine[8].x, mine[8].y)[k];
                        want[k] = static_cast<int64_t>((corners + edges * 0.7071067811865476 + 4 * centre) *
                                                       static_cast<double>(0.09235074f));
                    } else {
                        int64_t sum = 0;
                        for (int i = 0; i < 25; ++i) {
                            sum += weights25[i] * HostSample(in, mine[i].x, mine[i].y)[k];
                        }
                        want[k] = static_cast<int64_t>(sum * static_cast<double>(0.011363637f));
                    }
                }
                const std::array<int64_t, 4> got =
                    deep ? std::array<int64_t, 4>{r.output.At16(x, y).alpha, r.output.At16(x, y).red,
                                                  r.output.At16(x, y).green, r.output.At16(x, y).blue}
                         : std::array<int64_t, 4>{r.output.At8(x, y).alpha, r.output.At8(x, y).red,
                                                  r.output.At8(x, y).green, r.output.At8(x, y).blue};
                EXPECT_EQ(got, want) << "pixel " << x << "," << y << " mode " << mode << " deep " << deep;
            }
        }
    }

    // Full scale survives both resolves.
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        const PF_Pixel white8{255, 255, 255, 255};
        host::RenderResult r =
            test::RenderStill(*fx, test::MakeImage8(40, 40, [&](int32_t, int32_t) { return white8; }));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(Str(r.output.At8(21, 20)), Str(white8)) << mode;
        const PF_Pixel16 white16{32768, 32768, 32768, 32768};
        r = test::RenderStill(*fx, test::MakeImage(40, 40, true, [&](int32_t, int32_t) { return white16; }));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(Str(r.output.At16(21, 20)), Str(white16)) << mode;
    }
}

TEST_F(SpinwellTest, PixelAspectStretchesTheDistanceButNotTheTurn)
{
    SetAngle(90);
    SetCenter(50, 50);
    const host::Image in = Card(100, 100, false);
    host::RenderRequest wide;
    wide.pixelAspect = {2, 1};
    ASSERT_TRUE(Recorded(in, wide).ok());
    ExpectUnsampled(70, 50); // 20 columns count as 40
    const Pos t = Turned(50, 70, 50, 50, static_cast<float>(-90.0 * (1.0 - 20.0 / 25.0)));
    ExpectSampled(50, 70, Fx(t.x), Fx(t.y));

    // A zero term counts as 1.
    ASSERT_TRUE(Recorded(in).ok());
    const std::vector<host::SampleCall> square = samples;
    for (PF_RationalScale zero : {PF_RationalScale{0, 1}, PF_RationalScale{1, 0}}) {
        host::RenderRequest request;
        request.pixelAspect = zero;
        ASSERT_TRUE(Recorded(in, request).ok());
        EXPECT_EQ(samples.size(), square.size());
        const Pos u = Turned(70, 50, 50, 50, static_cast<float>(-90.0 * (1.0 - 20.0 / 25.0)));
        ExpectSampled(70, 50, Fx(u.x), Fx(u.y));
    }
}

TEST_F(SpinwellTest, RadiiFollowTheDownSampledOutput)
{
    // At a down-sample of 2 a 100-pixel layer renders 50 pixels: 25 % of it is 12.5 pixels, with no
    // further division.
    SetAngle(90);
    const host::Image in = Card(100, 100, false);
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 2;
    host::RenderResult r = Recorded(in, half);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.output.width(), 50);
    ExpectSampled(25, 25, Fix(25), Fix(25));
    EXPECT_EQ(At(samples, 37, 25).size(), 1u);
    ExpectUnsampled(38, 25);
}

TEST_F(SpinwellTest, IterateErrorIsReturned)
{
    SetAngle(30);
    test::TestHost().FailNth(host::Service::kIterate, 1, 517);
    host::RenderResult r = test::RenderStill(*fx, Card(20, 20, false));
    EXPECT_EQ(r.err, 517);
    EXPECT_TRUE(r.leaks.empty());
}

} // namespace
