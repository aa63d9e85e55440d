// QM Jitterline through the stand-in host: identity and parameters (Roughness's default above its valid
// maximum, kept by the host), every pixel's source as a 16.16 position worked from the rule (the
// absolute fractal noise at the pixel and the time, the direction (0, 1) turned by the noise's angle,
// the distance per down-sampled axis, the clamp to the layer), exact pixels where the source is a whole
// pixel, time, threads, one-pixel layers and the host's errors.
#include <cmath>
#include <string>
#include <vector>

#include "effects/stylize/jitterline/jitterline.h"
#include "noise/noise.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Jitterline;
using test::Px;

struct Position {
    PF_Fixed x, y;
    bool operator==(const Position&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Position& p) { return os << "(" << p.x << ", " << p.y << ")"; }

struct Settings {
    double speed = 1, distance = 4, roughness = 4;
    int32_t time = 0;
    int32_t factorX = 1, factorY = 1;
};

// The source of pixel (x, y) of a width x height output: n = the noise sum at (x r, y r, t s), the angle
// a = 2 pi n, the direction (-sin a, cos a) times the distance of each axis, kept within the layer.
Position Source(const Settings& s, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The sliders' values as the effect receives them: rounded to 16.16.
    const float roughness = static_cast<float>(test::RoundedToFixed(s.roughness) * 0.01);
    const float speed = static_cast<float>(test::RoundedToFixed(s.speed) * 0.001);
    const float distance = static_cast<float>(test::RoundedToFixed(s.distance));
    const float n = AbsFractalNoise(static_cast<float>(x * static_cast<double>(roughness)),
                                    static_cast<float>(y * static_cast<double>(roughness)),
                                    static_cast<float>(s.time * static_cast<double>(speed)), 1.0f, 3.0f, 2.186f, 0.5f);
    const float a = static_cast<float>(n * 6.283185307179586);
    const float sine = static_cast<float>(std::sin(static_cast<double>(a)));
    const float cosine = static_cast<float>(std::cos(static_cast<double>(a)));
    const float dx = static_cast<float>(distance / static_cast<double>(s.factorX));
    const float dy = static_cast<float>(distance / static_cast<double>(s.factorY));
    const float u =
        std::clamp(static_cast<float>(x - static_cast<double>(sine) * dx), 0.0f, static_cast<float>(width - 1));
    const float v =
        std::clamp(static_cast<float>(y + static_cast<double>(cosine) * dy), 0.0f, static_cast<float>(height - 1));
    return {FixedAddHalfTruncated(u), FixedAddHalfTruncated(v)};
}

class JitterlineTest : public test::EffectTest {
protected:
    JitterlineTest() : EffectTest("Jitterline") { }

    void Apply(const Settings& s)
    {
        SetFixed(kSpeed, s.speed);
        SetFixed(kDistance, s.distance);
        if (s.roughness <= 3) {
            SetFixed(kRoughness, s.roughness);
        }
    }

    host::RenderRequest At(const Settings& s) const
    {
        host::RenderRequest request;
        request.currentTime = s.time;
        request.downsampleX = static_cast<uint32_t>(s.factorX);
        request.downsampleY = static_cast<uint32_t>(s.factorY);
        return request;
    }

    // Every output pixel sampled once, at its worked source.
    void ExpectSources(const Settings& s, int32_t width, int32_t height)
    {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const std::vector<host::SampleCall> mine = SamplesAt(x, y);
                ASSERT_EQ(mine.size(), 1u) << x << "," << y;
                EXPECT_EQ((Position{mine[0].x, mine[0].y}), Source(s, x, y, width, height))
                    << "pixel " << x << "," << y;
                EXPECT_FALSE(mine[0].area);
            }
        }
    }
};

TEST_F(JitterlineTest, IdentityAndParameters)
{
    ExpectIdentity(
        {"QM Jitterline", "QM Jitterline", "QM Jitterline, v4.0\rWriggles cartoon outllines over time.", 0x02000004});
    ExpectParams({
        test::WithFlags(test::FixedSlider("Speed", 0, FixedToDouble(655), 100, FixedToDouble(655), 100, 1, 2),
                        PF_ParamFlag_CANNOT_TIME_VARY),
        test::FixedSlider("Distance", 1, FixedToDouble(6553), 8, 1, 8, 4, 2),
        test::FixedSlider("Roughness", 2, FixedToDouble(65), 3, FixedToDouble(65), 3, 4, 2),
    });
    ExpectAddParamFailuresStop({1, 2, 3});
}

// Roughness's default, 4, lies above its valid maximum, 3: the host keeps it as the value until the user
// sets one, and the render uses it (0.04 noise units per pixel); a value the user sets must lie in the
// range, so the default cannot be set back by hand.
TEST_F(JitterlineTest, RoughnessDefaultAboveItsRangeIsRenderedAsDeclared)
{
    EXPECT_EQ(fx->params()[kRoughness].def.u.fd.value, 4 << 16);
    const Settings s{.time = 700};
    ASSERT_TRUE(Recorded(test::Card(12, 9, false), At(s)).ok());
    ExpectSources(s, 12, 9);

    std::string error;
    EXPECT_FALSE(fx->SetFixed(kRoughness, 4, &error));
    EXPECT_EQ(error, "\"Roughness\": 4 is outside the valid range 0.00 to 3.00");
    EXPECT_EQ(fx->params()[kRoughness].def.u.fd.value, 4 << 16);
    SetFixed(kRoughness, 3);
    EXPECT_EQ(fx->params()[kRoughness].def.u.fd.value, 3 << 16);
}

// The sources over whole layers at several settings and times, at both depths; the progress count of the
// pass is 0.
TEST_F(JitterlineTest, EverySourceFollowsTheNoiseAngle)
{
    const Settings cases[] = {
        {},            // time 0: the noise's third coordinate is 0
        {.time = 300}, // frame 3
        {.speed = 37.5, .distance = 7.25, .roughness = 2.5, .time = 1234},
        {.speed = 100, .distance = 0.1, .roughness = 0.01, .time = 99999},
        {.speed = 3, .distance = 8, .roughness = 3, .time = 500, .factorX = 2, .factorY = 1}, // shorter across
        {.speed = 3, .distance = 8, .roughness = 3, .time = 500, .factorX = 1, .factorY = 4}, // shorter down
    };
    for (const Settings& s : cases) {
        Apply(s);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "time " << s.time << " distance " << s.distance << " factors " << s.factorX << ","
                         << s.factorY << (deep ? " at 16 bits" : " at 8 bits"));
            const host::RenderResult r = Recorded(test::Card(16, 12, deep), At(s));
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            ExpectSources(s, (16 + s.factorX - 1) / s.factorX, (12 + s.factorY - 1) / s.factorY);
            const std::vector<host::HostCall> passes = CallsOf(deep ? "iterate16" : "iterate");
            ASSERT_EQ(passes.size(), 1u);
            EXPECT_EQ(passes[0].args[1], 0) << "progress_final";
        }
    }
}

// At time 0 pixel (0, 0) sits on a lattice point in every octave: no noise, angle 0, so its source is
// straight below it at Distance, a whole pixel: the output there is that pixel, alpha included.
TEST_F(JitterlineTest, AWholePixelSourceIsCopiedExactly)
{
    SetFixed(kDistance, 3);
    for (bool deep : {false, true}) {
        const host::Image in = test::TranslucentCard(5, 9, deep);
        const host::RenderResult r = Recorded(in, At({}));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectSampled(0, 0, 0, 3 << 16);
        EXPECT_EQ(test::PixelAt(r.output, 0, 0), test::PixelAt(in, 0, 3));
    }
}

// The output varies with time alone: the same frame twice is the same image, another frame differs;
// the threads the host uses change nothing.
TEST_F(JitterlineTest, TheWriggleMovesWithTimeOnly)
{
    const host::Image in = test::Card(48, 32, false);
    const auto render = [&](int32_t time, int threads) {
        test::TestHost().SetThreads(threads);
        host::RenderRequest request;
        request.currentTime = time;
        const host::RenderResult r = test::RenderStill(*fx, in, request);
        test::TestHost().SetThreads(0);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return r.output;
    };
    const host::Image first = render(3000, 0);
    EXPECT_TRUE(test::SameImage(render(3000, 0), first));
    EXPECT_TRUE(test::SameImage(render(3000, 1), first));
    EXPECT_FALSE(test::SameImage(render(6000, 0), first));
}

// Long rows and columns: every source worked out, far from the origin too.
TEST_F(JitterlineTest, LongOutputs)
{
    const Settings s{.distance = 8, .roughness = 3, .time = 2500};
    Apply(s);
    for (bool deep : {false, true}) {
        ASSERT_TRUE(Recorded(test::Card(3000, 2, deep), At(s)).ok());
        ExpectSources(s, 3000, 2);
        ASSERT_TRUE(Recorded(test::Card(2, 3000, deep), At(s)).ok());
        ExpectSources(s, 2, 3000);
    }
}

// One pixel: every source is held on it.
TEST_F(JitterlineTest, OnePixelLayersKeepTheirPixel)
{
    for (bool deep : {false, true}) {
        const host::Image in = test::TranslucentCard(1, 1, deep);
        const host::RenderResult r = Recorded(in, At({.time = 4200}));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectSampled(0, 0, 0, 0);
        EXPECT_TRUE(test::SameImage(r.output, in));
    }
}

TEST_F(JitterlineTest, AFailingPassComesBack)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Err_OUT_OF_MEMORY}, test::Card(8, 6, deep));
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(8, 6, deep));
    }
}

} // namespace
