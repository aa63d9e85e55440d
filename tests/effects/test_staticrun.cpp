// QM Staticrun through the stand-in host: identity and parameters, static worked out from the cycle
// tables and the classic 15-bit sequence of seed 0 at both depths, the blend and its pass-through, the
// same static on every frame and thread count, the handles' calls and failure paths, and the iterate
// error.
#include <cmath>
#include <string>
#include <vector>

#include "effects/generate/staticrun/staticrun.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Staticrun;
using test::PixelAt;
using test::Px;

struct Rgb {
    int32_t r, g, b;
};

// A translucent layer whose colours differ from pixel to pixel.
host::Image Layer(int32_t width, int32_t height, bool deep) { return test::TranslucentCard(width, height, deep); }

class StaticrunTest : public test::EffectTest {
protected:
    StaticrunTest() : EffectTest("Staticrun") { }

    void Apply(int32_t animation, double cycle, bool color, double blend = 0)
    {
        SetPopup(kAnimation, animation);
        SetAngle(kCycle, cycle);
        SetCheckbox(kNoiseType, color);
        SetFixed(kBlendWithOriginal, blend);
    }

    // The first pixels of a 3 x 2 frame, row after row, hold `noise`; the alpha is the layer's.
    void ExpectStatic(bool deep, const std::vector<Rgb>& noise)
    {
        const host::Image input = Layer(3, 2, deep);
        const host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        for (size_t k = 0; k < noise.size(); ++k) {
            const int32_t x = static_cast<int32_t>(k % 3), y = static_cast<int32_t>(k / 3);
            EXPECT_EQ(PixelAt(r.output, x, y), (Px{PixelAt(input, x, y).a, noise[k].r, noise[k].g, noise[k].b}))
                << "pixel " << x << "," << y;
        }
    }
};

TEST_F(StaticrunTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Staticrun", "QM Staticrun", "QM Staticrun, v4.0.0\r\nAnimated Static Noise"});
    ExpectParams({
        test::Popup("Animation", 1, {"Smooth", "Crisp"}, 1),
        test::Angle("Cycle", 2, 0),
        test::Checkbox("Noise Type", 3, "Use Color Noise", false),
        test::PercentSlider("Blend with Original", 4, 0),
    });
    ExpectAddParamFailuresStop(test::Range(1, 4));
}

// Seed 0 draws 0, 21468, 9988, 22117, 3498, 16927, ... At 8 bits each channel takes the low byte of the
// product of two draws as its entry (0 x 21468 gives entry 0, sin² 0 = 0); at 16 bits each draw is the
// entry itself. Smooth entries are sin² of the entry's place on one turn, the cycle added, green and blue
// leading by 2.095 and 1.046 radians; Crisp is a ramp shifted by the cycle that wraps.
TEST_F(StaticrunTest, StaticFromTheCycleTables)
{
    const struct {
        const char* what;
        int32_t animation;
        double cycle;
        bool color, deep;
        std::vector<Rgb> noise;
    } cases[] = {
        {"smooth grey",
         kSmooth,
         0,
         false,
         false,
         {{0, 0, 0}, {59, 59, 59}, {70, 70, 70}, {88, 88, 88}, {156, 156, 156}, {147, 147, 147}}},
        {"smooth colour",
         kSmooth,
         0,
         true,
         false,
         {{0, 67, 254}, {88, 5, 8}, {188, 112, 99}, {253, 248, 254}, {122, 5, 33}, {185, 165, 246}}},
        // c = -0.25: the ramp starts at trunc(-63.75) = -63, that is 193.
        {"crisp colour -90",
         kCrisp,
         -90,
         true,
         false,
         {{193, 84, 86}, {89, 100, 156}, {235, 206, 176}, {124, 176, 216}, {160, 112, 36}, {22, 144, 207}}},
        {"smooth grey 16",
         kSmooth,
         0,
         false,
         true,
         {{0, 0, 0},
          {22444, 22444, 22444},
          {29033, 29033, 29033},
          {26007, 26007, 26007},
          {12659, 12659, 12659},
          {353, 353, 353}}},
        // c = 1/8: sin²(pi / 4) is one half, 16383 after truncation.
        {"smooth grey 16 at 45",
         kSmooth,
         45,
         false,
         true,
         {{16383, 16383, 16383},
          {31605, 31605, 31605},
          {5970, 5970, 5970},
          {29644, 29644, 29644},
          {32339, 32339, 32339},
          {19771, 19771, 19771}}},
        {"crisp colour 16 at 200",
         kCrisp,
         200,
         true,
         true,
         {{18204, 6904, 28192},
          {7553, 21702, 2363},
          {1481, 5177, 30326},
          {26614, 30465, 12488},
          {23863, 27962, 6523},
          {11311, 17804, 11669}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Apply(c.animation, c.cycle, c.color);
        ExpectStatic(c.deep, c.noise);
    }
}

// Crisp ramps: a half turn shifts every 8-bit entry by 127 (trunc(i + 127.5)); a quarter turn back
// wraps the 16-bit ramp upward, -8192 giving 24576. A 1 x 1 frame shows the entry of the first draws.
TEST_F(StaticrunTest, CrispRampsWrap)
{
    // The first 8-bit entry is (0 x 21468) & 255 = 0, the first 16-bit one the draw 0 itself.
    const struct {
        double cycle;
        bool deep;
        int32_t first;
    } cases[] = {{180, false, 127}, {-90, false, 193}, {-90, true, 24576},
                 {360, false, 0},   {-360, true, 0},   {540, true, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cycle " << c.cycle << (c.deep ? " at 16 bits" : " at 8 bits"));
        Apply(kCrisp, c.cycle, false);
        const host::Image input = Layer(1, 1, c.deep);
        const host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 0, 0), (Px{PixelAt(input, 0, 0).a, c.first, c.first, c.first}));
    }
}

// The blend moves each channel from the static toward the layer: trunc(m + b (in - m)). At 100 % the
// layer is copied through and no noise is drawn.
TEST_F(StaticrunTest, BlendTowardTheLayer)
{
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::Image input = Layer(29, 17, deep);
        Apply(kSmooth, 33, true, 0);
        const host::RenderResult pure = test::RenderStill(*fx, input);
        Apply(kSmooth, 33, true, 62.5);
        const host::RenderResult blended = test::RenderStill(*fx, input);
        ASSERT_TRUE(pure.ok() && blended.ok());
        const auto mix = [](int32_t m, int32_t in) { return static_cast<int32_t>(std::trunc(m + 0.625 * (in - m))); };
        for (int32_t y = 0; y < 17; ++y) {
            for (int32_t x = 0; x < 29; ++x) {
                const Px m = PixelAt(pure.output, x, y), in = PixelAt(input, x, y);
                ASSERT_EQ(PixelAt(blended.output, x, y), (Px{in.a, mix(m.r, in.r), mix(m.g, in.g), mix(m.b, in.b)}))
                    << "pixel " << x << "," << y;
            }
        }

        Apply(kCrisp, 33, true, 100);
        const host::RenderResult through = Recorded(input);
        ASSERT_TRUE(through.ok());
        EXPECT_TRUE(test::SameImage(through.output, input));
        EXPECT_EQ(Services(), std::vector<std::string>{"copy"});
    }
    ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, Layer(5, 5, false));
}

// Seeded with 0 at every render: the static depends on the frame's size and the settings only, not on
// the time or the host's threads. Values the pop-up cannot give act as Smooth.
TEST_F(StaticrunTest, SameStaticOnEveryFrameAndThread)
{
    const int threads = test::TestHost().threads();
    Apply(kSmooth, 12, true);
    for (bool deep : {false, true}) {
        const host::Image input = Layer(61, 37, deep);
        test::TestHost().SetThreads(1);
        const host::RenderResult one = test::RenderStill(*fx, input);
        test::TestHost().SetThreads(8);
        host::RenderRequest later;
        later.frame = 250;
        const host::RenderResult many = test::RenderStill(*fx, input, later);
        ASSERT_TRUE(one.ok() && many.ok());
        EXPECT_TRUE(test::SameImage(one.output, many.output));
        for (int32_t raw : {0, 3, -1, 1000, 65538}) {
            fx->RawParam(kAnimation).u.pd.value = raw;
            const host::RenderResult odd = test::RenderStill(*fx, input);
            ASSERT_TRUE(odd.ok());
            EXPECT_TRUE(test::SameImage(odd.output, one.output)) << "Animation " << raw;
        }
        SetPopup(kAnimation, kSmooth);
    }
    test::TestHost().SetThreads(threads);
}

// The noise buffer holds a pixel per output pixel; the 16-bit cycle tables (3 x 32769 entries) live in
// a second handle, not on the render's stack. Every handle is locked before use and given back after the
// pass.
TEST_F(StaticrunTest, HandlesTakenAndGivenBack)
{
    ASSERT_TRUE(Recorded(Layer(7, 5, false)).ok());
    EXPECT_EQ(Services(), (std::vector<std::string>{"host_new_handle", "host_lock_handle", "iterate",
                                                    "host_unlock_handle", "host_dispose_handle"}));
    EXPECT_EQ(CallsOf("host_new_handle")[0].args[0], 7 * 5 * 4);
    ASSERT_TRUE(Recorded(Layer(7, 5, true)).ok());
    EXPECT_EQ(Services(),
              (std::vector<std::string>{"host_new_handle", "host_new_handle", "host_lock_handle", "host_lock_handle",
                                        "iterate16", "host_unlock_handle", "host_dispose_handle", "host_unlock_handle",
                                        "host_dispose_handle"}));
    ASSERT_EQ(Count("host_new_handle"), 2);
    EXPECT_EQ(CallsOf("host_new_handle")[0].args[0], 7 * 5 * 8);
    EXPECT_EQ(CallsOf("host_new_handle")[1].args[0], 3 * 32769 * 2);
}

// A handle or a lock that comes back empty: 4, nothing drawn, everything given back.
TEST_F(StaticrunTest, HandleFailuresReturnOutOfMemory)
{
    const struct {
        host::Service service;
        int n;
        bool deep;
    } cases[] = {
        {host::Service::kNewHandle, 1, false}, {host::Service::kLockHandle, 1, false},
        {host::Service::kNewHandle, 1, true},  {host::Service::kNewHandle, 2, true},
        {host::Service::kLockHandle, 1, true}, {host::Service::kLockHandle, 2, true},
    };
    for (const auto& c : cases) {
        ExpectFailureReturned({c.service, c.n, PF_Err_OUT_OF_MEMORY}, Layer(6, 4, c.deep));
        EXPECT_FALSE(Called("iterate"));
    }
}

TEST_F(StaticrunTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, Layer(6, 4, deep));
    }
}

} // namespace
