// QM Lagborrow through the built plug-in: identity and parameters; the time the layer is checked out at,
// on sequences whose frames differ so that a wrong time shows (fractions, times before the start and past
// the end passed on as they are); the input's copy and the composite record the host gets for every mode
// and opacity, and the pixels it makes of them; the source rectangle of another layer's size and of an
// extent; the empty layer left unwritten; failing host calls and a cancel in the middle of a sequence.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "effects/transform/lagborrow/lagborrow.h"
#include "tests/support/copy_calls.h"
#include "tests/support/effect_fixture.h"
#include "tests/support/frame_sequence.h"

namespace {

using namespace Lagborrow;
using test::FramePx;
using test::FrameSequence;
using test::kHanded;
using test::Px;

// Colour channels as the host's Add leaves them at full opacity: the sum, held to full scale; the alpha
// is the backdrop's.
Px Added(const Px& backdrop, const Px& layer, bool deep)
{
    const int32_t full = deep ? 32768 : 255;
    return {backdrop.a, std::min(full, backdrop.r + layer.r), std::min(full, backdrop.g + layer.g),
            std::min(full, backdrop.b + layer.b)};
}

// Every pixel of `out` is want(x, y).
::testing::AssertionResult EachPixel(const host::Image& out, const std::function<Px(int32_t, int32_t)>& want)
{
    for (int32_t y = 0; y < out.height(); ++y) {
        for (int32_t x = 0; x < out.width(); ++x) {
            if (test::PixelAt(out, x, y) != want(x, y)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                     << test::PixelAt(out, x, y) << ", expected " << want(x, y);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class LagborrowTest : public test::EffectTest {
protected:
    LagborrowTest() : EffectTest("Lagborrow") { }

    // Renders frame `frame` of a sequence of frames 0..3 (`width` x `height`) with the host's record on.
    host::RenderResult RenderFrame(int frame, bool deep, int32_t width = 5, int32_t height = 3)
    {
        return RenderSequenceFrame(FrameSequence(0, 3, width, height, deep), frame, deep);
    }

    // The composite record and rectangle of the render's one transfer: quality, flags and field, source
    // rectangle (top, left, bottom, right), xfer, rand_seed, opacity, rgb_only, opacitySu, mask, dest x, y.
    std::vector<int64_t> Transfer() const
    {
        const std::vector<host::HostCall> transfers = CallsOf("transfer_rect");
        EXPECT_EQ(transfers.size(), 1u);
        return transfers.empty() ? std::vector<int64_t>{} : transfers[0].args;
    }

    static std::vector<int64_t> Record(PF_Rect src, int64_t xfer, int64_t opacity, int64_t opacitySu)
    {
        return {PF_Quality_HI, 0, 0, src.top, src.left, src.bottom, src.right, xfer, 0, opacity, 1, opacitySu, 0, 0, 0};
    }

    const std::vector<std::string> kComposited{"checkout_param", "copy", "transfer_rect", "checkin_param"};
    const std::vector<std::string> kUnwritten{"checkout_param", "checkin_param"};
};

TEST_F(LagborrowTest, IdentityAndParameters)
{
    ExpectIdentity(
        {"QM Lagborrow", "ADBE Lagborrow", "Lagborrow, v4.0.0\r\nTransfer any layer from a time offset.", 0x02000002});
    ExpectParams({
        test::FixedSlider("Time Offset", 1, -5000, 5000, -100, 100, 1, 3),
        test::Layer("Layer", 2, -1),
        test::Popup("Mode", 3, {"Add",          "Multiply",    "Screen",     "Overlay",   "Soft Light",   "Hard Light",
                                "Darken",       "Lighten",     "Difference", "Hue",       "Saturation",   "Color",
                                "Luminosity",   "Color Dodge", "Color Burn", "Exclusion", "Linear Dodge", "Linear Burn",
                                "Linear Light", "Vivid Light", "Pin Light"},
                    1),
        test::PercentSlider("Opacity", 4, 100),
    });
    ExpectAddParamFailuresStop(test::Range(1, 4));
}

// Defaults: the layer's next frame is added to the current one at full opacity. The input is copied whole
// onto the output, then the frame one later composited over it with Add (code 4), opacity 255 and
// 32768, the colour only (rgb_only 1), from the extent's rectangle to (0, 0).
TEST_F(LagborrowTest, DefaultsAddTheNextFrame)
{
    for (bool deep : {false, true}) {
        for (int frame : {0, 2}) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame << (deep ? " at 16 bits" : " at 8 bits"));
            const host::RenderResult r = RenderFrame(frame, deep);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(CheckoutTime(kLayer), frame * 100 + 100);
            EXPECT_EQ(Services(), kComposited);
            ExpectWholeCopy(5, 3);
            EXPECT_EQ(Transfer(), Record(PF_Rect{0, 0, 3, 5}, PF_Xfer_ADD, 255, 32768));
            EXPECT_TRUE(test::AllPixels(r.output, Added(FramePx(frame, deep), FramePx(frame + 1, deep), deep)));
        }
    }

    // Worked at 8 bits: (200, 100, 30) and (100, 20, 240) add to (255, 120, 255); a translucent backdrop
    // keeps its alpha.
    const std::vector<PF_Pixel> frames{{128, 200, 100, 30}, {255, 100, 20, 240}};
    host::RenderRequest request;
    request.input = host::LayerSource::Sequence(0, 1, [&](int f, host::Image* image, std::string*) {
        *image = test::MakeImage8(2, 2, [&](int32_t, int32_t) { return frames[f]; });
        return true;
    });
    const host::RenderResult r = Rendered(request);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_TRUE(test::AllPixels(r.output, Px{128, 255, 120, 255}));
}

// The layer is checked out at trunc(current_time + offset x time_step), summed in single precision and
// not held to the composition: a fraction of a unit is cut toward zero (-0.5 gives 0), times before the
// first frame and past the last go to the host as they are and show an empty layer, which leaves the
// output as handed over.
TEST_F(LagborrowTest, TheLayerIsTakenAtTheOffsetTime)
{
    const struct {
        const char* name;
        int frame;
        double offset; // frames
        int64_t time;
        int shows; // the layer's frame composited, -1 none
    } cases[] = {
        {"a frame later", 2, 1, 300, 3},
        {"the same frame, over itself", 2, 0, 200, 2},
        {"a frame earlier", 2, -1, 100, 1},
        {"1.5 units later, cut to 1", 2, 0.015, 201, 2},
        {"half a unit before the start, cut to 0", 0, -0.005, 0, 0},
        {"before the first frame", 1, -3, -200, -1},
        {"past the last frame", 2, 5, 700, -1},
        {"at the layer's end", 3, 1, 400, -1},
    };
    for (const auto& c : cases) {
        SetFixed(kTimeOffset, c.offset);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (deep ? " at 16 bits" : " at 8 bits"));
            const host::RenderResult r = RenderFrame(c.frame, deep);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(CheckoutTime(kLayer), c.time);
            if (c.shows < 0) {
                EXPECT_EQ(Services(), kUnwritten);
                EXPECT_TRUE(test::AllPixels(r.output, test::HandedPx(deep)));
            } else {
                EXPECT_EQ(Services(), kComposited);
                EXPECT_TRUE(test::AllPixels(r.output, Added(FramePx(c.frame, deep), FramePx(c.shows, deep), deep)));
            }
        }
    }

    // Single precision: above 2^24 units the current time is rounded to an even number first.
    SetFixed(kTimeOffset, 0);
    host::RenderRequest request;
    request.input = host::LayerSource::Still(test::FrameImage(0, 2, 2, false));
    request.currentTime = 16777217;
    ASSERT_TRUE(Rendered(request).ok());
    EXPECT_EQ(CheckoutTime(kLayer), 16777216);
}

// Each "Mode" hands the host its code (Add to Luminosity 4 to 16, Color Dodge to Exclusion 23 to 25,
// Linear Dodge to Pin Light 29 to 33); values the menu cannot hold read as Add.
TEST_F(LagborrowTest, EachModeHandsTheHostItsCode)
{
    const int64_t codes[22] = {0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 23, 24, 25, 29, 30, 31, 32, 33};
    for (int32_t mode = 1; mode <= 21; ++mode) {
        SetPopup(kMode, mode);
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        ASSERT_TRUE(RenderFrame(1, false).ok());
        EXPECT_EQ(Transfer(), Record(PF_Rect{0, 0, 3, 5}, codes[mode], 255, 32768));
    }
    for (int32_t raw : {0, 22, -3, 65537}) {
        fx->RawParam(kMode).u.pd.value = raw;
        SCOPED_TRACE(::testing::Message() << "mode " << raw);
        ASSERT_TRUE(RenderFrame(1, false).ok());
        EXPECT_EQ(Transfer(), Record(PF_Rect{0, 0, 3, 5}, PF_Xfer_ADD, 255, 32768));
    }

    // Difference at full opacity: |backdrop - layer| in each colour channel.
    SetPopup(kMode, 9);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "difference at 16 bits" : "difference at 8 bits");
        const host::RenderResult r = RenderFrame(1, deep);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        const Px b = FramePx(1, deep), l = FramePx(2, deep);
        EXPECT_TRUE(test::AllPixels(r.output, Px{b.a, std::abs(b.r - l.r), std::abs(b.g - l.g), std::abs(b.b - l.b)}));
    }
}

// Opacity o gives the record trunc(o x 255) and trunc(o x 32768): 0 % leaves the input as it is, 50 %
// gives 127 and 16384, so that the layer adds 127/255 of itself at 8 bits and half at 16 (rounded half
// up by the host).
TEST_F(LagborrowTest, OpacityWeighsTheLayer)
{
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        SetFixed(kOpacity, 0);
        host::RenderResult r = RenderFrame(1, deep);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Transfer(), Record(PF_Rect{0, 0, 3, 5}, PF_Xfer_ADD, 0, 0));
        EXPECT_TRUE(test::AllPixels(r.output, FramePx(1, deep)));

        SetFixed(kOpacity, 50);
        r = RenderFrame(1, deep);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Transfer(), Record(PF_Rect{0, 0, 3, 5}, PF_Xfer_ADD, 127, 16384));
        const Px b = FramePx(1, deep), l = FramePx(2, deep);
        const auto half = [deep](int32_t cb, int32_t cs) {
            return deep ? cb + (cs + 1) / 2 : static_cast<int32_t>(std::floor(cb + cs * 127 / 255.0 + 0.5));
        };
        EXPECT_TRUE(test::AllPixels(r.output, Px{b.a, half(b.r, l.r), half(b.g, l.g), half(b.b, l.b)}));
    }
    SetFixed(kOpacity, 100);
}

// The source rectangle is the extent of the render, whatever the layer's size: a smaller layer is
// composited where it reaches (the host clips the rectangle to it), the rest keeps the input; an extent
// that does not start at (0, 0) lays its part of the layer at the output's top left.
TEST_F(LagborrowTest, TheSourceRectangleIsTheRendersExtent)
{
    SetFixed(kTimeOffset, 0);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::Image layer = test::Card(3, 2, deep);
        std::string error;
        ASSERT_TRUE(fx->SetLayer(kLayer, host::LayerSource::Still(layer), &error)) << error;
        host::RenderResult r = RenderFrame(1, deep, 6, 4);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Transfer(), Record(PF_Rect{0, 0, 4, 6}, PF_Xfer_ADD, 255, 32768));
        const Px input = FramePx(1, deep);
        EXPECT_TRUE(EachPixel(r.output, [&](int32_t x, int32_t y) {
            return x < 3 && y < 2 ? Added(input, test::PixelAt(layer, x, y), deep) : input;
        }));

        const host::Image big = test::Card(6, 4, deep);
        ASSERT_TRUE(fx->SetLayer(kLayer, host::LayerSource::Still(big), &error)) << error;
        host::RenderRequest request;
        request.input = FrameSequence(0, 3, 6, 4, deep);
        request.deep = deep;
        request.frame = 1;
        request.extentHint = PF_Rect{1, 2, 3, 5};
        r = Rendered(request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Transfer(), Record(PF_Rect{1, 2, 3, 5}, PF_Xfer_ADD, 255, 32768));
        EXPECT_TRUE(EachPixel(r.output, [&](int32_t x, int32_t y) {
            return x < 3 && y < 2 ? Added(input, test::PixelAt(big, x + 2, y + 1), deep) : input;
        }));
        ASSERT_TRUE(fx->SetLayer(kLayer, host::LayerSource::Self(), &error)) << error;
    }
}

// "Layer" set to no layer: nothing is copied or composited, the output stays as handed over, and the
// check-in's result is returned. One pixel and a few alike.
TEST_F(LagborrowTest, NoLayerLeavesTheOutputAsHandedOver)
{
    std::string error;
    ASSERT_TRUE(fx->SetLayer(kLayer, host::LayerSource::None(), &error)) << error;
    for (bool deep : {false, true}) {
        for (int32_t width : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << width << " across" << (deep ? " at 16 bits" : " at 8 bits"));
            const host::RenderResult r = RenderFrame(1, deep, width, 1);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(Services(), kUnwritten);
            EXPECT_TRUE(test::AllPixels(r.output, test::HandedPx(deep)));
        }
        test::TestHost().FailNth(host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY);
        const host::RenderResult r = RenderFrame(1, deep);
        test::TestHost().ClearFaults();
        EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY) << "the check-in's result";
        EXPECT_TRUE(r.leaks.empty()) << test::Describe(r);
    }
}

// A layer of one pixel, and a render of one pixel, composite as any other.
TEST_F(LagborrowTest, OnePixel)
{
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::RenderResult r = RenderFrame(0, deep, 1, 1);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Transfer(), Record(PF_Rect{0, 0, 1, 1}, PF_Xfer_ADD, 255, 32768));
        EXPECT_TRUE(test::AllPixels(r.output, Added(FramePx(0, deep), FramePx(1, deep), deep)));
    }
}

// A failed checkout shows the input and is reported (517 when cancelled), after the cleared record is
// checked in; a failed copy, composite or check-in is reported too, the first of them when several fail.
// Nothing is left checked out.
TEST_F(LagborrowTest, FailuresAreReportedWithNothingLeftCheckedOut)
{
    using S = host::Service;
    enum Shows { kInput, kComposite, kAny };
    const struct {
        const char* name;
        std::vector<test::Fault> faults;
        PF_Err err;
        std::vector<std::string> services;
        Shows shows;
    } cases[] = {
        {"checkout out of memory",
         {{S::kCheckoutParam, 1, PF_Err_OUT_OF_MEMORY}},
         PF_Err_OUT_OF_MEMORY,
         {"checkout_param", "copy", "checkin_param"},
         kInput},
        {"checkout cancelled",
         {{S::kCheckoutParam, 1, PF_Interrupt_CANCEL}},
         PF_Interrupt_CANCEL,
         {"checkout_param", "copy", "checkin_param"},
         kInput},
        {"checkout and check-in failing",
         {{S::kCheckoutParam, 1, PF_Err_OUT_OF_MEMORY}, {S::kCheckinParam, 1, PF_Err_INTERNAL_STRUCT_DAMAGED}},
         PF_Err_OUT_OF_MEMORY,
         {"checkout_param", "copy", "checkin_param"},
         kInput},
        {"the input's copy failing", {{S::kCopy, 1, PF_Err_OUT_OF_MEMORY}}, PF_Err_OUT_OF_MEMORY, kComposited, kAny},
        {"the composite failing",
         {{S::kTransferRect, 1, PF_Err_OUT_OF_MEMORY}},
         PF_Err_OUT_OF_MEMORY,
         kComposited,
         kInput},
        {"the check-in failing",
         {{S::kCheckinParam, 1, PF_Err_INTERNAL_STRUCT_DAMAGED}},
         PF_Err_INTERNAL_STRUCT_DAMAGED,
         kComposited,
         kComposite},
        {"the composite and the check-in failing",
         {{S::kTransferRect, 1, PF_Err_OUT_OF_MEMORY}, {S::kCheckinParam, 1, PF_Err_INTERNAL_STRUCT_DAMAGED}},
         PF_Err_OUT_OF_MEMORY,
         kComposited,
         kInput},
    };
    for (const auto& c : cases) {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (deep ? " at 16 bits" : " at 8 bits"));
            for (const test::Fault& f : c.faults) {
                test::TestHost().FailNth(f.service, f.n, f.code);
            }
            const host::RenderResult r = RenderFrame(1, deep);
            test::TestHost().ClearFaults();
            EXPECT_EQ(host::ErrorName(r.err), host::ErrorName(c.err));
            EXPECT_TRUE(r.leaks.empty() && r.hostError.empty()) << test::Describe(r);
            EXPECT_EQ(Services(), c.services);
            if (c.shows == kInput) {
                EXPECT_TRUE(test::AllPixels(r.output, FramePx(1, deep)));
            } else if (c.shows == kComposite) {
                EXPECT_TRUE(test::AllPixels(r.output, Added(FramePx(1, deep), FramePx(2, deep), deep)));
            }
        }
    }
}

// Rendered frame by frame as a sequence is, a user's cancel while the host reads frame 3 stops that
// frame's render at its checkout with 517; the frames before it rendered, the one after renders once the
// cancel is cleared, and nothing is left checked out.
TEST_F(LagborrowTest, ACancelInTheMiddleOfASequenceStopsAtTheCheckout)
{
    ExpectCancelStopsItsFrameOnly({.first = 0,
                                   .last = 5,
                                   .width = 4,
                                   .height = 3,
                                   .totalFrames = 0,
                                   .lastFrame = 4,
                                   .cancelledFrame = 3,
                                   .cancelAtRead = 3,
                                   .otherServices = kComposited,
                                   .cancelledServices = {"checkout_param", "copy", "checkin_param"}},
                                  [](const host::RenderResult& r) {
                                      // The input stands in.
                                      EXPECT_TRUE(test::AllPixels(r.output, FramePx(3, false)));
                                  });
}

// Any host but the one the effect is written for gets opaque blue, and the fill's result.
TEST_F(LagborrowTest, OtherHostsGetOpaqueBlue) { ExpectOtherHostsGetOpaqueBlue(); }

} // namespace
