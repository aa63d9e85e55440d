// QM Hueseed through the stand-in host: identity and parameters, the sampled positions and colours
// worked out from the classic 15-bit sequence seeded with the frame's time (one thread, rows in order),
// the blend and the alpha rule at both depths, the extent's scale, many threads, and the iterate error.
#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/generate/hueseed/hueseed.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Hueseed;
using test::PixelAt;
using test::Px;

// The classic 15-bit generator the deliverables carry: state x 1103515245 + 12345, bits 16 to 30.
struct ClassicRand {
    uint32_t state;
    int32_t operator()()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<int32_t>((state >> 16) & 0x7FFF);
    }
};

// Output pixel (x, y) shows the layer's pixel (sourceX, sourceY).
struct Source {
    int32_t x, y, sourceX, sourceY;
};

// Opaque and translucent pixels, each different from every other.
host::Image Layer(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{static_cast<uint16_t>(x % 2 == 0 ? 32768 : 8000 + 1000 * y),
                          static_cast<uint16_t>(2000 * x + 7), static_cast<uint16_t>(3000 * y + 11),
                          static_cast<uint16_t>(500 * (x + y) + 13)};
    });
}

class HueseedTest : public test::EffectTest {
protected:
    HueseedTest() : EffectTest("Hueseed") { }

    void SetUp() override
    {
        EffectTest::SetUp();
        threads_ = test::TestHost().threads();
        test::TestHost().SetThreads(1);
    }
    void TearDown() override
    {
        test::TestHost().SetThreads(threads_);
        EffectTest::TearDown();
    }

    // Renders frame `frame` (time frame x 100, the seed) of `input`; each listed output pixel shows its
    // source: its one sample there, red, green and blue blended toward the input by `blend`, the alpha
    // the input's when `keepAlpha`, else the source's.
    void ExpectSources(const host::Image& input, int frame, const std::vector<Source>& want, double blend,
                       bool keepAlpha, host::RenderRequest request = {})
    {
        request.frame = frame;
        const host::RenderResult r = Recorded(input, request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ASSERT_EQ(samples.size(), static_cast<size_t>(input.width()) * input.height());
        const float b = static_cast<float>(blend * 0.01);
        const auto mix = [b](int32_t s, int32_t in) {
            return static_cast<int32_t>(std::trunc(s + b * (in - static_cast<double>(s))));
        };
        for (const Source& s : want) {
            ExpectSampled(s.x, s.y, s.sourceX << 16, s.sourceY << 16);
            const Px src = PixelAt(input, s.sourceX, s.sourceY), in = PixelAt(input, s.x, s.y);
            const Px expected{keepAlpha ? in.a : src.a, mix(src.r, in.r), mix(src.g, in.g), mix(src.b, in.b)};
            EXPECT_EQ(PixelAt(r.output, s.x, s.y), expected) << "pixel " << s.x << "," << s.y;
        }
    }

    // Every pixel of a `width` x `height` frame with the extent's right and bottom edges given: the
    // sources the classic sequence seeded with `seed` picks, two draws a pixel, the column first.
    static std::vector<Source> Sequence(uint32_t seed, int32_t width, int32_t height, int32_t right, int32_t bottom)
    {
        ClassicRand rand{seed};
        const float scaleX = static_cast<float>((right - 1.0) / 32767.0);
        const float scaleY = static_cast<float>((bottom - 1.0) / 32767.0);
        std::vector<Source> all;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const int32_t sx = static_cast<int32_t>(rand() * static_cast<double>(scaleX) + 0.5);
                const int32_t sy = static_cast<int32_t>(rand() * static_cast<double>(scaleY) + 0.5);
                all.push_back({x, y, sx, sy});
            }
        }
        return all;
    }

private:
    int threads_ = 0;
};

TEST_F(HueseedTest, IdentityParametersAndAbout)
{
    // Time-varying: the picture changes from frame to frame though no parameter does.
    ExpectIdentity({"QM Hueseed", "QM Hueseed", "QM Hueseed, v4.0.0\r\nUse a layer's color scheme to generate noise.",
                    0x02000004});
    ExpectParams({
        test::PercentSlider("Blend with Original", 0, 0),
        test::Checkbox("Keep Alpha Channel", 1, "Yes", true),
    });
    ExpectAddParamFailuresStop(test::Range(1, 2));
}

// A 4 x 3 layer: draws 0..32767 scale to columns 0..3 and rows 0..2. The sequence of seed 0 begins 0,
// 21468, 9988, 22117, ...; that of seed 300 (frame 3) 5220, 27241, 14941, ...
TEST_F(HueseedTest, EachPixelShowsTheLayerWhereItsDrawsPoint)
{
    const std::vector<Source> frame0 = {{0, 0, 0, 1}, {1, 0, 1, 1}, {2, 0, 0, 1}, {3, 0, 1, 1},
                                        {0, 1, 1, 1}, {1, 1, 1, 2}, {2, 1, 1, 1}, {3, 1, 2, 2},
                                        {0, 2, 3, 2}, {1, 2, 1, 1}, {2, 2, 2, 0}, {3, 2, 2, 1}};
    const std::vector<Source> frame3 = {{0, 0, 0, 2}, {1, 0, 1, 1}, {2, 0, 1, 0}, {3, 0, 1, 2},
                                        {0, 1, 2, 1}, {1, 1, 1, 0}, {2, 1, 2, 1}, {3, 1, 2, 1},
                                        {0, 2, 1, 1}, {1, 2, 1, 2}, {2, 2, 3, 2}, {3, 2, 1, 0}};
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        ExpectSources(Layer(4, 3, deep), 0, frame0, 0, true);
        ExpectSources(Layer(4, 3, deep), 3, frame3, 0, true);
    }
}

// The blend moves red, green and blue toward the input; the alpha is the input's or the source's.
TEST_F(HueseedTest, BlendAndAlphaOverAWholeFrame)
{
    const struct {
        double blend;
        bool keepAlpha;
    } cases[] = {{0, true}, {0, false}, {37.5, true}, {81.2, false}, {100, false}, {100, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "blend " << c.blend << (c.keepAlpha ? ", keeping alpha" : ""));
        SetFixed(kBlendWithOriginal, c.blend);
        SetCheckbox(kKeepAlphaChannel, c.keepAlpha);
        for (bool deep : {false, true}) {
            ExpectSources(Layer(17, 11, deep), 7, Sequence(700, 17, 11, 17, 11), FixedValue(kBlendWithOriginal),
                          c.keepAlpha);
        }
    }
}

// "Blend with Original" 100 gives the input's colour back: with "Keep Alpha Channel" on, the input.
TEST_F(HueseedTest, FullBlendKeepingAlphaIsTheInput)
{
    SetFixed(kBlendWithOriginal, 100);
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(23, 9, deep);
        const host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(test::SameImage(r.output, input));
    }
}

// The draws scale to the extent's right and bottom edges: an extent one pixel wide takes every sample
// from column 0. Down-sampling shrinks the layer and the extent alike.
TEST_F(HueseedTest, TheExtentScalesTheDraws)
{
    host::RenderRequest narrow;
    narrow.extentHint = PF_Rect{0, 0, 6, 1};
    for (bool deep : {false, true}) {
        ExpectSources(Layer(5, 6, deep), 2, Sequence(200, 5, 6, 1, 6), 0, true, narrow);
        for (const host::SampleCall& s : samples) {
            ASSERT_EQ(s.x, 0);
        }
    }

    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 3;
    ASSERT_TRUE(Recorded(Layer(10, 9, false), half).ok());
    EXPECT_EQ(samples.size(), 5u * 3u);
    const std::vector<Source> want = Sequence(0, 5, 3, 5, 3);
    for (const Source& s : want) {
        ExpectSampled(s.x, s.y, s.sourceX << 16, s.sourceY << 16);
    }
}

// One thread repeats the picture of a time and another time gives another; on every core each pixel
// still shows the layer's pixel at the whole-pixel position it sampled.
TEST_F(HueseedTest, RepeatsOnOneThreadAndStaysSoundOnMany)
{
    const host::Image input = test::TranslucentCard(64, 48, false);
    host::RenderRequest at;
    at.frame = 12;
    const host::RenderResult first = test::RenderStill(*fx, input, at);
    const host::RenderResult again = test::RenderStill(*fx, input, at);
    at.frame = 13;
    const host::RenderResult next = test::RenderStill(*fx, input, at);
    ASSERT_TRUE(first.ok() && again.ok() && next.ok());
    EXPECT_TRUE(test::SameImage(first.output, again.output));
    EXPECT_FALSE(test::SameImage(first.output, next.output));

    test::TestHost().SetThreads(8);
    SetCheckbox(kKeepAlphaChannel, false);
    for (bool deep : {false, true}) {
        const host::Image layer = test::TranslucentCard(64, 48, deep);
        const host::RenderResult r = Recorded(layer);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(samples.size(), 64u * 48u);
        for (const host::SampleCall& s : samples) {
            ASSERT_EQ(s.x % 65536, 0);
            ASSERT_EQ(s.y % 65536, 0);
            ASSERT_TRUE(s.x >= 0 && s.x <= 63 * 65536 && s.y >= 0 && s.y <= 47 * 65536);
            ASSERT_EQ(PixelAt(r.output, s.pixelX, s.pixelY), PixelAt(layer, s.x >> 16, s.y >> 16));
        }
    }
}

// Every run and every thread count gives the frame of one thread in row order: the digests are of frames
// rendered one thread at a time before each pixel took its draws by its place in the frame.
TEST_F(HueseedTest, SameFrameOnEveryRunAndThreadCount)
{
    SetFixed(kBlendWithOriginal, 30);
    host::RenderRequest at;
    at.frame = 5;
    const struct {
        bool deep;
        uint64_t digest;
    } cases[] = {{false, 0x2225408db927a6bdu}, {true, 0x8ea9d158b91aa9a1u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deep ? "16 bits" : "8 bits");
        EXPECT_EQ(SameFrameOnEveryThreadCount(test::TranslucentCard(256, 256, c.deep), at), c.digest);
    }
}

TEST_F(HueseedTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, Layer(6, 4, deep));
    }
}

} // namespace
