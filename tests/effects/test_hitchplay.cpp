// QM Hitchplay through the built plug-in: identity and parameters; the time the layer is checked out at,
// on sequences whose frames differ so that a wrong time shows: Jagged's worked offsets, Smooth's noise
// curve and its sign, both held to the layer's duration; the copy that shows the layer, another layer's
// scaled copy, the empty layer left unwritten; failing host calls and a cancel in the middle of a sequence.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/transform/hitchplay/hitchplay.h"
#include "noise/noise.h"
#include "tests/support/copy_calls.h"
#include "tests/support/effect_fixture.h"
#include "tests/support/frame_sequence.h"

namespace {

using namespace Hitchplay;
using test::FramePx;
using test::FrameSequence;
using test::kHanded;

class HitchplayTest : public test::EffectTest {
protected:
    HitchplayTest() : EffectTest("Hitchplay") { }

    // Renders frame `frame` of the sequence first..last (`width` x `height`), the layer lasting
    // `totalFrames` frames, with the host's record on.
    host::RenderResult RenderFrame(int frame, bool deep, int first, int last, int totalFrames, int32_t width = 6,
                                   int32_t height = 4)
    {
        return RenderSequenceFrame(FrameSequence(first, last, width, height, deep), frame, deep, totalFrames);
    }

    void SetJagged(double variance, double seed)
    {
        SetPopup(kStutter, kJagged);
        SetFixed(kTimeVariance, variance);
        SetFixed(kStutterSeed, seed);
    }

    const std::vector<std::string> kShown{"checkout_param", "copy", "checkin_param"};
};

TEST_F(HitchplayTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Hitchplay", "QM Hitchplay", "Hitchplay, v4.0.0\r\nStutters playback of a layer", 0x02000002});
    ExpectParams({
        test::Layer("Layer", 2, -1),
        test::FixedSlider("Time Variance +/-", 1, -5000, 5000, -100, 100, 10, 3),
        test::Popup("Stutter", 4, {"Smooth", "Jagged"}, 1),
        test::FixedSlider("Stutter Seed", 5, -1024, 1024, -10, 10, 0, 6),
    });
    ExpectAddParamFailuresStop(test::Range(1, 4));
}

// No variance shows the layer at the current frame in both modes, whatever the seed: checked out at the
// current time, copied whole onto the whole output, checked back in. One pixel and a few alike.
TEST_F(HitchplayTest, NoVarianceShowsTheCurrentFrame)
{
    const struct {
        int32_t width, height;
    } sizes[] = {{6, 4}, {1, 1}, {1, 3}};
    for (int16_t stutter : {kSmooth, kJagged}) {
        SetPopup(kStutter, stutter);
        SetFixed(kTimeVariance, 0);
        for (double seed : {0.0, 3.5, -1024.0}) {
            SetFixed(kStutterSeed, seed);
            for (const auto& size : sizes) {
                for (int frame : {0, 3, 7}) {
                    for (bool deep : {false, true}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "stutter " << stutter << " seed " << seed << " frame " << frame << " "
                                     << size.width << "x" << size.height << (deep ? " at 16 bits" : " at 8 bits"));
                        const host::RenderResult r = RenderFrame(frame, deep, 0, 7, 8, size.width, size.height);
                        ASSERT_TRUE(r.ok()) << test::Describe(r);
                        EXPECT_EQ(CheckoutTime(kLayer), frame * 100);
                        EXPECT_EQ(Services(), kShown);
                        ExpectWholeCopy(size.width, size.height);
                        EXPECT_TRUE(test::AllPixels(r.output, FramePx(frame, deep)));
                    }
                }
            }
        }
    }
}

// Jagged: r, the first draw after seeding the generator with trunc(current_time + seed x 65536), gives
// the offset (r - 16384) / 32768 x 2 x 100 x variance, in real numbers (whole-number division would make
// every offset 0). Worked for a layer of 40 frames (total_time 4000); the frame shown is floor(t / 100).
TEST_F(HitchplayTest, JaggedOffsetsAreWorkedFromTheFrameAndTheSeed)
{
    const struct {
        int frame;
        double seed, variance;
        int r;        // for the reader: the draw
        int64_t time; // trunc(frame x 100 + offset), held to 0..4000
    } cases[] = {
        {5, 0, 10, 30545, 1364},  // + 864.32
        {5, 1, 10, 17854, 589},   // + 89.72: another seed, another offset
        {5, -1, 10, 10468, 138},  // - 361.08: a negative seed wraps through 64 bits
        {7, 0, 2.5, 23102, 802},  // + 102.51
        {7, 0.5, 2.5, 373, 455},  // - 244.31: a fractional seed moves the start by 32768
        {3, 0, -4, 5220, 572},    // + 272.56: a negative variance turns the offset round
        {12, 0, 1, 20879, 1227},  // + 27.44
        {0, 0, 10, 0, 0},         // - 1000, before the start: held to 0
        {38, 0, 10, 22428, 4000}, // + 368.90, past the end: held to total_time
    };
    for (const auto& c : cases) {
        SetJagged(c.variance, c.seed);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "frame " << c.frame << " seed " << c.seed << " variance " << c.variance
                                              << (deep ? " at 16 bits" : " at 8 bits"));
            for (int again = 0; again < 2; ++again) {
                const host::RenderResult r = RenderFrame(c.frame, deep, 0, 39, 40);
                ASSERT_TRUE(r.ok()) << test::Describe(r);
                EXPECT_EQ(CheckoutTime(kLayer), c.time) << (again ? "the same frame again" : "");
                if (c.time < 4000) {
                    EXPECT_EQ(Services(), kShown);
                    EXPECT_TRUE(test::AllPixels(r.output, FramePx(static_cast<int>(c.time / 100), deep)));
                } else {
                    // total_time is one unit past the last frame: the layer is empty there.
                    EXPECT_EQ(Services(), (std::vector<std::string>{"checkout_param", "checkin_param"}));
                    EXPECT_TRUE(test::AllPixels(r.output, test::HandedPx(deep)));
                }
            }
        }
    }
}

// Jagged's offset is not stored as a float before it is added: frame 2, seed -0.5 and a variance of
// -4888.9375 draw r = 15286, so the offset is (15286 - 16384) / 32768 x 2 x 100 x -4888.9375 =
// 32763.99765..., and t = float(200 + 32763.99765...) = 32963.996 is checked out at 32963. Rounded to the
// float 32763.998046875 first, the sum would round to 32964.
TEST_F(HitchplayTest, JaggedOffsetIsAddedAsItIsWorkedOut)
{
    SetJagged(-4888.9375, -0.5);
    for (bool deep : {false, true}) {
        ASSERT_TRUE(RenderFrame(2, deep, 0, 399, 400, 2, 2).ok());
        EXPECT_EQ(CheckoutTime(kLayer), 32963);
    }
}

// Smooth: the offset is 100 x variance x n, n the noise sum at (current_time x 0.001, 0, seed) over two
// octaves (lacunarity 2.186, gain 0.5). n is never negative, so a positive variance never shows an
// earlier frame and a negative one never a later one. At frame 0 with seed 0 every octave sits on a
// lattice point: n is 0 and the offset too.
TEST_F(HitchplayTest, SmoothFollowsTheNoiseOverTime)
{
    const host::Image still = test::Card(5, 3, false);
    for (double seed : {0.0, 2.5, -7.25}) {
        for (double variance : {10.0, -10.0, 0.75, 5000.0}) {
            SetPopup(kStutter, kSmooth);
            SetFixed(kTimeVariance, variance);
            SetFixed(kStutterSeed, seed);
            int moved = 0;
            for (int frame = 0; frame < 60; frame += 3) {
                SCOPED_TRACE(::testing::Message() << "seed " << seed << " variance " << variance << " frame " << frame);
                host::RenderRequest request;
                request.input = host::LayerSource::Still(still);
                request.frame = frame;
                request.totalFrames = 100;
                const host::RenderResult r = Rendered(request);
                ASSERT_TRUE(r.ok()) << test::Describe(r);
                const int32_t now = frame * 100;
                const float n = AbsFractalNoise(static_cast<float>(now * 0.001), 0.0f, static_cast<float>(seed), 1.0f,
                                                2.0f, 2.186f, 0.5f);
                const float offset = static_cast<float>(100.0 * static_cast<float>(variance) * n);
                const float t = std::clamp(static_cast<float>(now + static_cast<double>(offset)), 0.0f, 10000.0f);
                const int64_t time = CheckoutTime(kLayer);
                EXPECT_EQ(time, static_cast<int64_t>(t));
                if (variance > 0) {
                    EXPECT_GE(time, now);
                } else {
                    EXPECT_LE(time, now);
                }
                if (frame == 0 && seed == 0.0) {
                    EXPECT_EQ(time, 0);
                }
                moved += time != now;
                EXPECT_TRUE(test::SameImage(r.output, still));
            }
            EXPECT_GT(moved, 10) << "the offsets follow the noise, not 0";
        }
    }
}

// The current time is taken in single precision: above 2^24 units it is rounded to an even number first.
TEST_F(HitchplayTest, TheCurrentTimeIsTakenInSinglePrecision)
{
    SetJagged(0, 0);
    host::RenderRequest request;
    request.input = host::LayerSource::Still(test::FrameImage(0, 2, 2, false));
    request.currentTime = 16777217;
    request.totalFrames = 200000;
    ASSERT_TRUE(Rendered(request).ok());
    EXPECT_EQ(CheckoutTime(kLayer), 16777216);
}

// Pop-up values the menu cannot hold read as Smooth.
TEST_F(HitchplayTest, UnknownStutterValuesReadAsSmooth)
{
    SetFixed(kTimeVariance, 40);
    SetFixed(kStutterSeed, 1.5);
    SetPopup(kStutter, kSmooth);
    ASSERT_TRUE(RenderFrame(17, false, 0, 99, 100).ok());
    const int64_t smooth = CheckoutTime(kLayer);
    SetPopup(kStutter, kJagged);
    ASSERT_TRUE(RenderFrame(17, false, 0, 99, 100).ok());
    ASSERT_NE(CheckoutTime(kLayer), smooth) << "the modes must differ at this frame for the test to tell";
    for (int32_t raw : {0, 3, -1, 65538}) {
        SCOPED_TRACE(::testing::Message() << "stutter " << raw);
        fx->RawParam(kStutter).u.pd.value = raw;
        ASSERT_TRUE(RenderFrame(17, false, 0, 99, 100).ok());
        EXPECT_EQ(CheckoutTime(kLayer), smooth);
    }
}

// "Layer" set to no layer, or a layer whose sequence has no frame at that time: nothing is copied, the
// output stays as the host handed it over, and the check-in's result is returned.
TEST_F(HitchplayTest, AnEmptyLayerLeavesTheOutputAsHandedOver)
{
    SetJagged(0, 0);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        std::string error;
        ASSERT_TRUE(fx->SetLayer(kLayer, host::LayerSource::None(), &error)) << error;
        host::RenderResult r = RenderFrame(2, deep, 0, 3, 4);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Services(), (std::vector<std::string>{"checkout_param", "checkin_param"}));
        EXPECT_TRUE(test::AllPixels(r.output, test::HandedPx(deep)));

        ASSERT_TRUE(fx->SetLayer(kLayer, FrameSequence(5, 6, 3, 3, deep), &error)) << error;
        r = RenderFrame(2, deep, 0, 3, 4);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(CheckoutTime(kLayer), 200);
        EXPECT_EQ(Services(), (std::vector<std::string>{"checkout_param", "checkin_param"}));
        EXPECT_TRUE(test::AllPixels(r.output, test::HandedPx(deep)));

        test::TestHost().FailNth(host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY);
        r = RenderFrame(2, deep, 0, 3, 4);
        test::TestHost().ClearFaults();
        EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY) << "the check-in's result";
        EXPECT_TRUE(r.leaks.empty()) << test::Describe(r);
        ASSERT_TRUE(fx->SetLayer(kLayer, host::LayerSource::Self(), &error)) << error;
    }
}

// Another layer, of another size, is scaled onto the whole output by the host's copy: output pixel
// (x, y) of 8 x 4 takes the layer's pixel (x / 2, y / 2), of its frame at the shifted time.
TEST_F(HitchplayTest, AnotherLayerIsScaledOntoTheOutput)
{
    SetJagged(2.5, 0); // frame 7: + 102.51, so frame 8 of the layer
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const auto layerFrame = [deep](int f) {
            return test::MakeImage(4, 2, deep, [f](int32_t x, int32_t y) {
                const PF_Pixel16 c = test::FrameColour(f);
                return PF_Pixel16{c.alpha, static_cast<uint16_t>(c.red + 3000 * x),
                                  static_cast<uint16_t>(c.green + 5000 * y), c.blue};
            });
        };
        std::string error;
        ASSERT_TRUE(fx->SetLayer(kLayer,
                                 host::LayerSource::Sequence(0, 20,
                                                             [=](int f, host::Image* image, std::string*) {
                                                                 *image = layerFrame(f);
                                                                 return true;
                                                             }),
                                 &error))
            << error;
        const host::RenderResult r = RenderFrame(7, deep, 0, 39, 40, 8, 4);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(CheckoutTime(kLayer), 802);
        ExpectWholeCopy(4, 2);
        const host::Image want = layerFrame(8);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                EXPECT_EQ(test::PixelAt(r.output, x, y), test::PixelAt(want, x / 2, y / 2)) << x << "," << y;
            }
        }
        ASSERT_TRUE(fx->SetLayer(kLayer, host::LayerSource::Self(), &error)) << error;
    }
}

// A failed checkout shows the input instead and is reported (517 when cancelled); nothing is checked in
// then. A failed copy of the layer or check-in is reported too. Nothing is left checked out.
TEST_F(HitchplayTest, FailuresAreReportedWithNothingLeftCheckedOut)
{
    using S = host::Service;
    SetJagged(10, 0); // frame 5: the layer at 1364, frame 13
    const struct {
        const char* name;
        std::vector<test::Fault> faults;
        PF_Err err;
        std::vector<std::string> services;
        int shows; // the frame the output shows; -1 the output as handed over
    } cases[] = {
        {"checkout out of memory",
         {{S::kCheckoutParam, 1, PF_Err_OUT_OF_MEMORY}},
         PF_Err_OUT_OF_MEMORY,
         {"checkout_param", "copy"},
         5},
        {"checkout cancelled",
         {{S::kCheckoutParam, 1, PF_Interrupt_CANCEL}},
         PF_Interrupt_CANCEL,
         {"checkout_param", "copy"},
         5},
        {"checkout and the input's copy failing",
         {{S::kCheckoutParam, 1, PF_Interrupt_CANCEL}, {S::kCopy, 1, PF_Err_OUT_OF_MEMORY}},
         PF_Interrupt_CANCEL,
         {"checkout_param", "copy"},
         -1},
        {"the layer's copy failing", {{S::kCopy, 1, PF_Err_OUT_OF_MEMORY}}, PF_Err_OUT_OF_MEMORY, kShown, -1},
        {"the check-in failing",
         {{S::kCheckinParam, 1, PF_Err_INTERNAL_STRUCT_DAMAGED}},
         PF_Err_INTERNAL_STRUCT_DAMAGED,
         kShown,
         13},
        {"the copy and the check-in failing",
         {{S::kCopy, 1, PF_Err_OUT_OF_MEMORY}, {S::kCheckinParam, 1, PF_Err_INTERNAL_STRUCT_DAMAGED}},
         PF_Err_OUT_OF_MEMORY,
         kShown,
         -1},
    };
    for (const auto& c : cases) {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (deep ? " at 16 bits" : " at 8 bits"));
            for (const test::Fault& f : c.faults) {
                test::TestHost().FailNth(f.service, f.n, f.code);
            }
            const host::RenderResult r = RenderFrame(5, deep, 0, 39, 40);
            test::TestHost().ClearFaults();
            EXPECT_EQ(host::ErrorName(r.err), host::ErrorName(c.err));
            EXPECT_TRUE(r.leaks.empty() && r.hostError.empty()) << test::Describe(r);
            EXPECT_EQ(Services(), c.services);
            EXPECT_TRUE(test::AllPixels(r.output, c.shows < 0 ? test::HandedPx(deep) : FramePx(c.shows, deep)));
        }
    }
}

// Rendered frame by frame as a sequence is, a user's cancel while the host reads frame 3 stops that
// frame's render at its checkout with 517; the frames before it rendered, the one after renders once the
// cancel is cleared, and nothing is left checked out.
TEST_F(HitchplayTest, ACancelInTheMiddleOfASequenceStopsAtTheCheckout)
{
    SetJagged(3, 0);
    ExpectCancelStopsItsFrameOnly({.first = 0,
                                   .last = 5,
                                   .width = 4,
                                   .height = 3,
                                   .totalFrames = 6,
                                   .lastFrame = 4,
                                   .cancelledFrame = 3,
                                   .cancelAtRead = 3,
                                   .otherServices = kShown,
                                   .cancelledServices = {"checkout_param", "copy"}},
                                  [](const host::RenderResult& r) {
                                      // The input stands in.
                                      EXPECT_TRUE(test::AllPixels(r.output, FramePx(3, false)));
                                  });
}

// Any host but the one the effect is written for gets opaque blue, and the fill's result.
TEST_F(HitchplayTest, OtherHostsGetOpaqueBlue) { ExpectOtherHostsGetOpaqueBlue(); }

} // namespace
