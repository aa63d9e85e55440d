// QM Cornersoft through the built plug-in: identity and parameters, the corner boxes it hands the host,
// every pixel of the output against the arcs worked out from the points and sliders (at both depths and
// several pixel aspects), the pixels it must leave as the host handed them, and the errors.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/color/cornersoft/cornersoft.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Cornersoft;

// One render's settings. Points in layer pixels (values that 16.16 holds exactly).
struct Setting {
    double master, tl, tr, bl, br; // per cent
    double x1, y1, x2, y2;
    PF_RationalScale aspect{1, 1};
};

constexpr PF_Pixel16 kFill{12000, 30000, 5000, 20000};

// A layer whose alpha varies (opaque, half, low, clear) so that the min() with the input alpha shows.
host::Image Layer(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        const uint16_t alphas[4] = {32768, 16384, 12850, 0};
        return PF_Pixel16{alphas[(x / 3 + y / 5) % 4], static_cast<uint16_t>((x * 131) % 32769),
                          static_cast<uint16_t>((y * 257) % 32769), static_cast<uint16_t>(((x + y) * 97) % 32769)};
    });
}

// The output as handed to the render.
host::Image Handed(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t, int32_t) { return kFill; });
}

struct Box {
    int32_t top, left, bottom, right;
};

// What the render should give, from the settings alone: the rectangle copied, then one pass per corner
// recomputing alpha from the input inside that corner's box (boxes kept inside the output).
struct Expected {
    host::Image image;
    bool rendered = false; // false: points closer than 3 pixels, nothing written
    bool passThrough = false;
    Box rect{};
    Box corners[4]{};
};

Expected Expect(const host::Image& in, const Setting& s)
{
    Expected e;
    const int32_t width = in.width(), height = in.height();
    e.image = Handed(width, height, in.deep());
    // Every value reaches the effect as 16.16.
    const float c1x = static_cast<float>(test::RoundedToFixed(s.x1));
    const float c2x = static_cast<float>(test::RoundedToFixed(s.x2));
    const float c1y = static_cast<float>(test::RoundedToFixed(s.y1));
    const float c2y = static_cast<float>(test::RoundedToFixed(s.y2));
    const float master = static_cast<float>(test::RoundedToFixed(s.master) * 0.01);
    const float aspect = (s.aspect.num == 0 || s.aspect.den == 0)
                             ? 1.0f
                             : static_cast<float>(static_cast<double>(s.aspect.num) / s.aspect.den);
    const double q = static_cast<float>(1.0 / aspect);
    const Box rect{static_cast<int32_t>(std::min(c1y, c2y)), static_cast<int32_t>(std::min(c1x, c2x)),
                   static_cast<int32_t>(std::max(c1y, c2y)), static_cast<int32_t>(std::max(c1x, c2x))};
    const double spanX = std::fabs(static_cast<double>(c1x) - c2x), spanY = std::fabs(static_cast<double>(c1y) - c2y);
    if (spanX < 3 || spanY < 3) {
        return e;
    }
    e.rendered = true;
    const float halfSide = static_cast<float>(std::min(spanX, spanY) / 2);
    if (rect.left <= 0 && rect.top <= 0 && rect.right >= width - 1 && rect.bottom >= height - 1 && master == 0.0f) {
        e.passThrough = true;
        e.image = in;
        return e;
    }
    const double sliders[4] = {s.tl, s.tr, s.bl, s.br};
    double r[4];
    for (int k = 0; k < 4; ++k) {
        const float share = static_cast<float>(test::RoundedToFixed(sliders[k]) * 0.01);
        const float scaled = static_cast<float>(static_cast<double>(share) * master);
        r[k] = static_cast<float>(static_cast<double>(scaled) * halfSide);
    }
    const auto t = [](double v) { return static_cast<int32_t>(v); };
    const Box boxes[4] = {
        {rect.top, rect.left, t(rect.top + r[0]), t(rect.left + r[0] * q)},
        {rect.top, t(rect.right - r[1] * q), t(rect.top + r[1]), rect.right},
        {t(rect.bottom - r[2]), rect.left, rect.bottom, t(rect.left + r[2] * q)},
        {t(rect.bottom - r[3]), t(rect.right - r[3] * q), rect.bottom, rect.right},
    };
    const float centres[4][2] = {{static_cast<float>(boxes[0].right), static_cast<float>(boxes[0].bottom)},
                                 {static_cast<float>(boxes[1].left), static_cast<float>(boxes[1].bottom)},
                                 {static_cast<float>(boxes[2].right), static_cast<float>(boxes[2].top)},
                                 {static_cast<float>(boxes[3].left), static_cast<float>(boxes[3].top)}};
    const auto inside = [&](const Box& b) {
        Box c;
        c.left = std::clamp(b.left, 0, width);
        c.right = std::clamp(b.right, c.left, width);
        c.top = std::clamp(b.top, 0, height);
        c.bottom = std::clamp(b.bottom, c.top, height);
        return c;
    };
    e.rect = inside(rect);
    for (int32_t y = e.rect.top; y < e.rect.bottom; ++y) {
        for (int32_t x = e.rect.left; x < e.rect.right; ++x) {
            if (in.deep()) {
                e.image.At16(x, y) = in.At16(x, y);
            } else {
                e.image.At8(x, y) = in.At8(x, y);
            }
        }
    }
    const double full = in.deep() ? 32768.0 : 255.0;
    for (int k = 0; k < 4; ++k) {
        e.corners[k] = inside(boxes[k]);
        const float cx = centres[k][0], cy = centres[k][1];
        for (int32_t y = e.corners[k].top; y < e.corners[k].bottom; ++y) {
            for (int32_t x = e.corners[k].left; x < e.corners[k].right; ++x) {
                const float px = static_cast<float>(cx + (x - static_cast<double>(cx)) * aspect);
                const double dx = static_cast<double>(cx) - px, dy = static_cast<double>(cy) - y;
                const double d = std::sqrt(static_cast<double>(static_cast<float>(dx * dx + dy * dy)));
                const double inAlpha = in.deep() ? in.At16(x, y).alpha : in.At8(x, y).alpha;
                double alpha = inAlpha;
                if (d > r[k]) {
                    const float u = static_cast<float>(d - r[k]);
                    alpha = u < 1.0f ? std::min(inAlpha, static_cast<double>(u) * -full + full) : 0.0;
                }
                if (in.deep()) {
                    e.image.At16(x, y) = in.At16(x, y);
                    e.image.At16(x, y).alpha = static_cast<uint16_t>(alpha);
                } else {
                    e.image.At8(x, y) = in.At8(x, y);
                    e.image.At8(x, y).alpha = static_cast<uint8_t>(alpha);
                }
            }
        }
    }
    return e;
}

std::vector<int64_t> BoxArgs(const Box& b) { return {1, b.top, b.left, b.bottom, b.right}; }

class CornersoftTest : public test::EffectTest {
protected:
    CornersoftTest() : EffectTest("Cornersoft") { }

    void Apply(const Setting& s)
    {
        SetFixed(kMaster, s.master);
        SetFixed(kTopLeftSlider, s.tl);
        SetFixed(kTopRightSlider, s.tr);
        SetFixed(kBottomLeftSlider, s.bl);
        SetFixed(kBottomRightSlider, s.br);
        // As a host that ignores restrict_bounds would, so that points off the layer reach the effect.
        fx->RawParam(kCorner1).u.td.restrict_bounds = 0;
        fx->RawParam(kCorner2).u.td.restrict_bounds = 0;
        SetPoint(kCorner1, s.x1, s.y1);
        SetPoint(kCorner2, s.x2, s.y2);
    }

    // The setting's pixel aspect, onto an output the host hands over filled.
    static host::RenderRequest Request(const Setting& s)
    {
        host::RenderRequest request;
        request.pixelAspect = s.aspect;
        request.outputFill = kFill;
        return request;
    }

    // Renders, compares every pixel with the expectation, and checks the copy and the four passes.
    void Check(int32_t width, int32_t height, const Setting& s, const std::string& name)
    {
        Apply(s);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(name + (deep ? " 16-bit" : " 8-bit"));
            const host::Image in = Layer(width, height, deep);
            const Expected e = Expect(in, s);
            const host::RenderResult r = Recorded(in, Request(s));
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(test::SameImage(r.output, e.image));
            const auto copies = CallsOf("copy");
            const auto passes = CallsOf(deep ? "iterate16" : "iterate");
            if (!e.rendered) {
                EXPECT_TRUE(copies.empty());
                EXPECT_TRUE(passes.empty());
            } else if (e.passThrough) {
                ASSERT_EQ(copies.size(), 1u);
                EXPECT_EQ(copies[0].args[0], 0); // no source rectangle
                EXPECT_EQ(copies[0].args[5], 0); // no destination rectangle
                EXPECT_TRUE(passes.empty());
            } else {
                ASSERT_EQ(copies.size(), 1u);
                EXPECT_EQ(std::vector<int64_t>(copies[0].args.begin(), copies[0].args.begin() + 5), BoxArgs(e.rect));
                EXPECT_EQ(std::vector<int64_t>(copies[0].args.begin() + 5, copies[0].args.begin() + 10),
                          BoxArgs(e.rect));
                ASSERT_EQ(passes.size(), 4u);
                for (int k = 0; k < 4; ++k) {
                    const Box& b = e.corners[k];
                    EXPECT_EQ(passes[k].args[0], 0);
                    EXPECT_EQ(passes[k].args[1], b.bottom - b.top) << "pass " << k;
                    EXPECT_EQ(std::vector<int64_t>(passes[k].args.begin() + 2, passes[k].args.begin() + 7), BoxArgs(b))
                        << "pass " << k;
                    EXPECT_EQ(passes[k].args[7], 1) << "pass " << k; // into the output
                }
            }
        }
    }
};

TEST_F(CornersoftTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Cornersoft", "ADBE Cornersoft",
                    "QM Cornersoft, v4.0.0\r\nRounds the alpha channel of a rectangular layer."});
    ExpectParams({
        test::PercentSlider("Master", 1, 25),
        test::PercentSlider("Top Left", 2, 100),
        test::PercentSlider("Top Right", 3, 100),
        test::PercentSlider("Bottom Left", 4, 100),
        test::PercentSlider("Bottom Right", 5, 100),
        test::Point("Corner 1", 6, 0, 0, true),
        test::Point("Corner 2", 7, 100, 100, true),
    });
    ExpectAddParamFailuresStop(test::Range(1, 7));
}

// Points at (0, 0) and (800, 600), Master 25 %, every corner 100 %: half side 300, every radius 75,
// every corner box 75 x 75.
TEST_F(CornersoftTest, FullLayerCornerBoxes)
{
    Check(800, 600, {25, 100, 100, 100, 100, 0, 0, 800, 600}, "800x600");
    Apply({25, 100, 100, 100, 100, 0, 0, 800, 600});
    const host::RenderResult r = Recorded(Layer(800, 600, false), Request({}));
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    const auto passes = CallsOf("iterate");
    ASSERT_EQ(passes.size(), 4u);
    const Box want[4] = {{0, 0, 75, 75}, {0, 725, 75, 800}, {525, 0, 600, 75}, {525, 725, 600, 800}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(std::vector<int64_t>(passes[k].args.begin() + 1, passes[k].args.begin() + 7),
                  (std::vector<int64_t>{75, 1, want[k].top, want[k].left, want[k].bottom, want[k].right}));
    }
}

// Hand-worked pixels: points (0, 0) and (40, 40), Master 100 %, Top Left 62.5 %: radius 12.5, arc
// centre (12, 12). At distance 13 the edge is half way (255 -> 127); at sqrt(180) it is 21; at the
// corner, 0; inside the arc the pixel is untouched; a lower input alpha than the edge's stays.
TEST_F(CornersoftTest, WorkedEdgePixels)
{
    Apply({100, 62.5, 0, 0, 0, 0, 0, 40, 40});
    const host::Image in = test::MakeImage8(40, 40, [](int32_t x, int32_t y) {
        return PF_Pixel{static_cast<uint8_t>(x == 0 && y == 8 ? 100 : 255), 10, 20, 30};
    });
    const host::RenderResult r = test::RenderStill(*fx, in, Request({}));
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(r.output.At8(0, 7).alpha, 127);
    EXPECT_EQ(r.output.At8(7, 0).alpha, 127);
    EXPECT_EQ(r.output.At8(0, 6).alpha, 21);
    EXPECT_EQ(r.output.At8(0, 0).alpha, 0);
    EXPECT_EQ(r.output.At8(0, 12).alpha, 255);
    EXPECT_EQ(r.output.At8(5, 5).alpha, 255); // distance sqrt(98), inside
    EXPECT_EQ(r.output.At8(0, 0).red, 10);
    // (0, 8) is at distance sqrt(160): u = 0.149, so the edge allows 217 but the input's 100 is lower.
    EXPECT_EQ(r.output.At8(0, 8).alpha, 100);
}

TEST_F(CornersoftTest, EveryPixelAgainstTheArcs)
{
    struct Case {
        const char* name;
        int32_t width, height;
        Setting s;
    };
    const Case cases[] = {
        {"inside the frame, uneven corners", 200, 120, {60, 100, 40, 0, 75, 20.5, 10, 150, 90.75}},
        {"points swapped", 200, 120, {60, 100, 40, 0, 75, 150, 90.75, 20.5, 10}},
        {"master 100 on a square meets the sides' middles", 64, 64, {100, 100, 100, 100, 100, 0, 0, 64, 64}},
        {"pixel aspect 2", 160, 100, {80, 100, 70, 50, 30, 5, 5, 150, 95, {2, 1}}},
        {"pixel aspect 10/11", 160, 100, {55, 90, 100, 100, 20, 10.25, 3, 140, 90, {10, 11}}},
        {"pixel aspect 1/4: boxes past the rectangle, kept in the output",
         100,
         100,
         {100, 100, 100, 100, 100, 0, 0, 100, 100, {1, 4}}},
        {"pixel aspect 0/1 counts as 1", 90, 70, {50, 100, 100, 100, 100, 10, 10, 80, 60, {0, 1}}},
        {"points off the layer", 100, 80, {40, 100, 100, 100, 100, -50, -30, 5000, 70}},
        {"rectangle wholly off the layer", 100, 80, {40, 100, 100, 100, 100, 200, 10, 300, 70}},
        {"master 0 inside the frame: the rectangle alone is copied", 100, 80, {0, 100, 100, 100, 100, 10, 10, 90, 70}},
        {"full frame with master 0: pass-through", 100, 80, {0, 50, 50, 50, 50, 0, 0, 99, 79}},
        {"points 2.9 pixels apart: nothing written", 100, 80, {25, 100, 100, 100, 100, 10, 10, 12.9, 70}},
        {"points 2.9 pixels apart vertically", 100, 80, {25, 100, 100, 100, 100, 10, 10, 70, 7.1}},
        {"exactly 3 pixels apart", 100, 80, {100, 100, 100, 100, 100, 10, 10, 13, 70}},
    };
    for (const Case& c : cases) {
        Check(c.width, c.height, c.s, c.name);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The default points span the whole layer (100 % maps to the layer's width and height).
TEST_F(CornersoftTest, DefaultsRoundTheWholeLayer)
{
    const host::Image in = Layer(120, 90, false);
    const Expected e = Expect(in, {25, 100, 100, 100, 100, 0, 0, 120, 90});
    const host::RenderResult r = test::RenderStill(*fx, in, Request({}));
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_TRUE(r.output == e.image);
}

// A failing call does not stop the later passes, but the first error is the one returned.
TEST_F(CornersoftTest, FirstErrorIsReturned)
{
    const Setting s{50, 100, 100, 100, 100, 0, 0, 60, 40};
    Apply(s);
    const host::Image in = Layer(60, 40, false);
    struct Case {
        std::vector<test::Fault> faults;
        PF_Err want;
    };
    const Case cases[] = {
        {{{host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}}, PF_Err_OUT_OF_MEMORY},
        {{{host::Service::kIterate, 1, PF_Interrupt_CANCEL}}, PF_Interrupt_CANCEL},
        {{{host::Service::kIterate, 2, PF_Interrupt_CANCEL}}, PF_Interrupt_CANCEL},
        {{{host::Service::kIterate, 4, PF_Err_OUT_OF_MEMORY}}, PF_Err_OUT_OF_MEMORY},
        {{{host::Service::kIterate, 2, PF_Interrupt_CANCEL}, {host::Service::kIterate, 4, PF_Err_OUT_OF_MEMORY}},
         PF_Interrupt_CANCEL},
        {{{host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, {host::Service::kIterate, 3, PF_Interrupt_CANCEL}},
         PF_Err_OUT_OF_MEMORY},
    };
    for (const Case& c : cases) {
        const host::RenderResult r = RenderWithFaults(c.faults, in, Request(s));
        EXPECT_EQ(r.err, c.want);
        EXPECT_TRUE(r.leaks.empty());
        EXPECT_EQ(Count("iterate"), 4);
    }

    // A pass that fails leaves its corner as copied, while the passes after it still run.
    const host::RenderResult r =
        ExpectFailureReturned({host::Service::kIterate, 2, PF_Interrupt_CANCEL}, in, Request(s));
    const Expected e = Expect(in, s);
    EXPECT_EQ(r.output.At8(0, 0).alpha, e.image.At8(0, 0).alpha); // top-left pass ran
    EXPECT_EQ(r.output.At8(56, 0).alpha, in.At8(56, 0).alpha);    // top-right as copied
    EXPECT_NE(e.image.At8(56, 0).alpha, in.At8(56, 0).alpha);
    EXPECT_EQ(r.output.At8(59, 39).alpha, e.image.At8(59, 39).alpha); // bottom-right pass ran

    // The pass-through's copy.
    Apply({0, 100, 100, 100, 100, 0, 0, 60, 40});
    ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, in, Request(s));
}

} // namespace
