// QM Shoveslide through the stand-in host: the copies each Direction and Type asks for, the frames
// they make at both depths, both ends of the transition, the new layer at the frame's time, the empty
// and failed layer, the guard, spans beyond what PF_Rect holds, and the failure paths.
#include <optional>
#include <string>
#include <vector>

#include "effects/transform/shoveslide/shoveslide.h"
#include "tests/support/copy_calls.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Shoveslide;
using test::CopyText;
using test::PaintCopy;
using test::PixelAt;
using test::R;

// Another picture than test::Card, so that the two layers tell apart everywhere.
host::Image OtherCard(int32_t width, int32_t height, bool deep)
{
    // Channels are taken modulo 32769, so they stay within 0..32768. Red changes with the column,
    // green with the row and blue with both, so a shift of one pixel either way changes the pixel
    // and shows up in a comparison against test::Card.
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{30000, static_cast<uint16_t>((x * 211 + 5) % 32769), static_cast<uint16_t>(7 + y * 3),
                          static_cast<uint16_t>((x + y) * 1009 % 32769)};
    });
}

// Each test sets Direction, Type and Push through Set and the "Transition to" layer through
// SetLayer, renders, and then checks either the recorded host calls or the output pixels.
class ShoveslideTest : public test::EffectTest {
protected:
    ShoveslideTest() : EffectTest("Shoveslide") { }

    // All three popups and the slider are set together, so every case states its whole setup and
    // nothing carries over from the case before it.
    void Set(int16_t direction, int16_t type, double push)
    {
        SetPopup(kDirection, direction);
        SetPopup(kType, type);
        SetFixed(kPush, push);
    }

    // These are the copy calls among the recorded host calls, rendered as CopyText strings in call
    // order. The cases compare them as ordered lists.
    std::vector<std::string> Drawn() const { return test::DrawingCalls(calls); }
};

TEST_F(ShoveslideTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity({"QM Shoveslide", "ADBE Shoveslide", "QM Shoveslide, v4.0.0\r\nShoveslide Transition."});
    // The ids do not follow the listing order: Type has id 5 and Push has id 4. Both popups start
    // on their first item, and Push starts at 25 %.
    ExpectParams({
        test::Layer("Transition to", 2, -1),
        test::Popup(
            "Direction", 3,
            {"Left to Right", "Right to Left", "Top to Bottom", "Bottom to Top", "Horizontal Door", "Vertical Door"},
            1),
        test::Popup("Type", 5, {"Push", "Stretch"}, 1),
        test::PercentSlider("Push", 4, 25),
    });
}

// Each of the four add-param calls is made to fail in turn, and setup must stop at the one that
// fails.
TEST_F(ShoveslideTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 4)); }

TEST_F(ShoveslideTest, EachDirectionAndTypeCopiesItsSpans)
{
    // 720 x 480, extent from 0 (door lines 360 and 240), at 25 % and at 50 %. The input is named by
    // its size, the new layer (180 x 120) by its own.
    const std::optional<PF_Rect> whole;
    // drawn is the exact ordered list of copies expected for one direction, type and push.
    struct Case {
        int16_t direction, type;
        double push;
        std::vector<std::string> drawn;
    };
    // R takes top, left, bottom, right, as every case below shows. For example, R(0, 180, 480,
    // 900) is the 720-wide input moved right by 180. A missing source rectangle means the whole
    // input.
    const auto in = [](std::optional<PF_Rect> s, PF_Rect d) { return CopyText(720, 480, s, d); };
    // The new layer is always copied whole. Only its destination varies, and the host scales it
    // into that rectangle.
    const auto next = [](PF_Rect d) { return CopyText(180, 120, std::nullopt, d); };
    // Worked example for Left to Right Push at 25 %: 720 x 0.25 = 180. The input keeps its width
    // and lands on 180..900. The new layer, stretched to 720, lands on -540..180 and so shows its
    // last 180 columns.
    const Case cases[] = {
        // Push: the input keeps its size and moves; so does the new layer, scaled to the output first.
        {kLeftToRight, kPushType, 25, {in(whole, R(0, 180, 480, 900)), next(R(0, -540, 480, 180))}},
        {kRightToLeft, kPushType, 25, {in(whole, R(0, -180, 480, 540)), next(R(0, 540, 480, 1260))}},
        {kTopToBottom, kPushType, 25, {in(whole, R(120, 0, 600, 720)), next(R(-360, 0, 120, 720))}},
        {kBottomToTop, kPushType, 25, {in(whole, R(-120, 0, 360, 720)), next(R(360, 0, 840, 720))}},
        // Doors: D = trunc(360 x 0.25) = 90 across, trunc(240 x 0.25) = 60 down.
        {kHorizontalDoor,
         kPushType,
         25,
         {in(R(0, 0, 480, 360), R(0, -90, 480, 270)), in(R(0, 360, 480, 720), R(0, 450, 480, 810)),
          next(R(0, 270, 480, 450))}},
        {kVerticalDoor,
         kPushType,
         25,
         {in(R(0, 0, 240, 720), R(-60, 0, 180, 720)), in(R(240, 0, 480, 720), R(300, 0, 540, 720)),
          next(R(180, 0, 300, 720))}},
        {kHorizontalDoor,
         kPushType,
         50,
         {in(R(0, 0, 480, 360), R(0, -180, 480, 180)), in(R(0, 360, 480, 720), R(0, 540, 480, 900)),
          next(R(0, 180, 480, 540))}},
        // Stretch: each image is squeezed into its span.
        {kLeftToRight, kStretchType, 25, {in(whole, R(0, 180, 480, 720)), next(R(0, 0, 480, 180))}},
        {kRightToLeft, kStretchType, 25, {in(whole, R(0, 0, 480, 540)), next(R(0, 540, 480, 720))}},
        {kTopToBottom, kStretchType, 25, {in(whole, R(120, 0, 480, 720)), next(R(0, 0, 120, 720))}},
        {kBottomToTop, kStretchType, 25, {in(whole, R(0, 0, 360, 720)), next(R(360, 0, 480, 720))}},
        {kHorizontalDoor,
         kStretchType,
         50,
         {in(R(0, 0, 480, 360), R(0, 0, 480, 180)), in(R(0, 360, 480, 720), R(0, 540, 480, 720)),
          next(R(0, 180, 480, 540))}},
        {kVerticalDoor,
         kStretchType,
         25,
         {in(R(0, 0, 240, 720), R(0, 0, 180, 720)), in(R(240, 0, 480, 720), R(300, 0, 480, 720)),
          next(R(180, 0, 300, 720))}},
    };
    // The new layer is a quarter of the output on each axis. Its copies are therefore told apart
    // from the input's by the source size that CopyText prints.
    SetLayer(kTransitionTo, host::LayerSource::Still(OtherCard(180, 120, false)));
    const host::Image input = test::Card(720, 480, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "direction " << c.direction << " type " << c.type << " at " << c.push);
        Set(c.direction, c.type, c.push);
        // Recorded renders the input and keeps the host calls, which Drawn and Services then read.
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Drawn(), c.drawn);
        // The layer is checked out before any copy and checked in after the last one, whatever the
        // direction or type.
        EXPECT_EQ(Services().front(), "checkout_param");
        EXPECT_EQ(Services().back(), "checkin_param");
    }
}

TEST_F(ShoveslideTest, PushMovesBothLayersWholePixels)
{
    // 40 x 24 at 25 %: D = 10 across, 6 down; the layers are seen shifted, nothing resampled.
    struct Case {
        int16_t direction;
        // For each output pixel, this gives whether it comes from the new layer and the position
        // it is read from there.
        std::function<std::pair<bool, std::pair<int, int>>(int x, int y)> source; // new layer?, position
    };
    const Case cases[] = {
        {kLeftToRight,
         [](int x, int y) {
             // Worked example with D = 10: output columns 0..9 show the new layer's columns
             // 30..39, and columns 10..39 show the input's columns 0..29.
             return x < 10 ? std::pair{true, std::pair{x + 30, y}} : std::pair{false, std::pair{x - 10, y}};
         }},
        {kRightToLeft,
         [](int x, int y) {
             return x < 30 ? std::pair{false, std::pair{x + 10, y}} : std::pair{true, std::pair{x - 30, y}};
         }},
        {kTopToBottom,
         [](int x, int y) {
             // Vertically, D = trunc(24 x 0.25) = 6. The new layer's rows 18..23 fill rows 0..5,
             // and the input's rows 0..17 fill rows 6..23.
             return y < 6 ? std::pair{true, std::pair{x, y + 18}} : std::pair{false, std::pair{x, y - 6}};
         }},
        {kBottomToTop,
         [](int x, int y) {
             return y < 18 ? std::pair{false, std::pair{x, y + 6}} : std::pair{true, std::pair{x, y - 18}};
         }},
    };
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(40, 24, deep);
        // The new layer has the same size as the input, so Push shifts it without scaling and the
        // expected picture can be built from pixel lookups alone.
        const host::Image other = OtherCard(40, 24, deep);
        SetLayer(kTransitionTo, host::LayerSource::Still(other));
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "direction " << c.direction << (deep ? " at 16 bits" : " at 8 bits"));
            Set(c.direction, kPushType, 25);
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            // The expected image is filled pixel by pixel from the mapping above, then compared
            // whole with the render.
            host::Image want(40, 24, deep);
            for (int y = 0; y < 24; ++y) {
                for (int x = 0; x < 40; ++x) {
                    const auto [isNew, at] = c.source(x, y);
                    test::Put(want, x, y, PixelAt(isNew ? other : input, at.first, at.second));
                }
            }
            EXPECT_TRUE(test::SameImage(r.output, want));
        }
    }
}

TEST_F(ShoveslideTest, StretchAndDoorsScaleIntoTheirSpans)
{
    // 40 x 24 with a 10 x 8 new layer at 25 %: the host scales each image into its span.
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(40, 24, deep);
        // The smaller new layer has to be scaled up into its span. This tests the scaling path
        // rather than plain shifts.
        const host::Image other = OtherCard(10, 8, deep);
        SetLayer(kTransitionTo, host::LayerSource::Still(other));

        Set(kLeftToRight, kStretchType, 25);
        host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        host::Image want(40, 24, deep);
        // Stretch at 25 % squeezes the whole 40-column input into columns 10..40, and stretches
        // the 10 x 8 new layer over columns 0..10 and the full height.
        PaintCopy(want, input, R(0, 0, 24, 40), R(0, 10, 24, 40));
        PaintCopy(want, other, R(0, 0, 8, 10), R(0, 0, 24, 10));
        EXPECT_TRUE(test::SameImage(r.output, want));
        // Column 10 starts the input, column 39 ends it: floor(29.5 x 40 / 30) = 39.
        EXPECT_EQ(PixelAt(r.output, 10, 5), PixelAt(input, 0, 5));
        // The last column maps onto the input's last column, so the squeeze loses nothing at the
        // far edge.
        EXPECT_EQ(PixelAt(r.output, 39, 5), PixelAt(input, 39, 5));

        // The door opens 10 either side of column 20: the halves move out whole, the new layer fills 10..30.
        Set(kHorizontalDoor, kPushType, 50);
        // Horizontal Door at 50 %: the split is at column 20, and D = trunc(20 x 0.5) = 10.
        r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        want = host::Image(40, 24, deep);
        // The left half moves to -10..10 and the right half to 30..50. Each keeps its width, so
        // half of each falls off the output.
        PaintCopy(want, input, R(0, 0, 24, 20), R(0, -10, 24, 10));
        PaintCopy(want, input, R(0, 20, 24, 40), R(0, 30, 24, 50));
        PaintCopy(want, other, R(0, 0, 8, 10), R(0, 10, 24, 30));
        EXPECT_TRUE(test::SameImage(r.output, want));
        // Output column 0 holds input column 10 and column 39 holds input column 29, which
        // confirms the halves moved without scaling.
        EXPECT_EQ(PixelAt(r.output, 0, 3), PixelAt(input, 10, 3));
        EXPECT_EQ(PixelAt(r.output, 39, 3), PixelAt(input, 29, 3));
    }
}

TEST_F(ShoveslideTest, TheEndsAreTheInputAndTheNewLayerExactly)
{
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(30, 20, deep);
        const host::Image same = OtherCard(30, 20, deep);
        const host::Image smaller = OtherCard(12, 7, deep);
        // The loop relies on the six directions being consecutive values from kLeftToRight to
        // kVerticalDoor.
        for (int16_t direction = kLeftToRight; direction <= kVerticalDoor; ++direction) {
            for (int16_t type : {kPushType, kStretchType}) {
                SCOPED_TRACE(::testing::Message()
                             << "direction " << direction << " type " << type << (deep ? " at 16 bits" : " at 8 bits"));
                SetLayer(kTransitionTo, host::LayerSource::Still(same));
                // At 0 % every direction and type reduces to a single whole-to-whole copy of the
                // input, so the output equals the input exactly.
                Set(direction, type, 0);
                host::RenderResult r = Recorded(input);
                ASSERT_TRUE(r.ok()) << test::Describe(r);
                EXPECT_EQ(r.output, input);
                EXPECT_EQ(Drawn(), (std::vector<std::string>{CopyText(30, 20, std::nullopt, std::nullopt)}));

                // At 100 % a new layer of the same size replaces the output exactly.
                Set(direction, type, 100);
                r = Recorded(input);
                ASSERT_TRUE(r.ok()) << test::Describe(r);
                EXPECT_EQ(r.output, same);

                // A new layer of another size is scaled to the whole output.
                SetLayer(kTransitionTo, host::LayerSource::Still(smaller));
                r = Recorded(input);
                ASSERT_TRUE(r.ok()) << test::Describe(r);
                EXPECT_EQ(Drawn(), (std::vector<std::string>{CopyText(12, 7, std::nullopt, std::nullopt)}));
                host::Image want(30, 20, deep);
                PaintCopy(want, smaller, R(0, 0, 7, 12), R(0, 0, 20, 30));
                EXPECT_TRUE(test::SameImage(r.output, want));
            }
        }
    }
}

// No layer is set for "Transition to". The new layer is then the input itself, read at the
// render's own frame.
TEST_F(ShoveslideTest, ByDefaultTheLayerTransitionsIntoItselfAtTheSameFrame)
{
    // An input sequence whose frames differ: the new layer is the input at the render's own frame.
    const auto frames = host::LayerSource::Sequence(0, 5, [](int frame, host::Image* image, std::string*) {
        *image = test::MakeImage(20, 4, false, [frame](int32_t x, int32_t) {
            // Green is 40 x frame, so every pixel records the frame it came from, and red is 10 x
            // column.
            return host::To16(PF_Pixel{255, static_cast<uint8_t>(10 * x), static_cast<uint8_t>(40 * frame), 0});
        });
        return true;
    });
    // At 50 % on 20 columns, D = 10. Output column 0 shows the layer's column 10 (red 100), and
    // column 10 shows the input's column 0 (red 0).
    Set(kLeftToRight, kPushType, 50);
    for (int frame : {1, 4}) {
        host::RenderRequest request;
        request.input = frames;
        request.frame = frame;
        // The render is made directly with request.input set to the sequence, rather than through
        // Recorded.
        const host::RenderResult r = fx->Render(request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        // Columns 0..9 show the layer's right half, 10..19 its left half: the same frame both.
        EXPECT_EQ(PixelAt(r.output, 0, 1), (test::Px{255, 100, 40 * frame, 0})) << "frame " << frame;
        EXPECT_EQ(PixelAt(r.output, 10, 1), (test::Px{255, 0, 40 * frame, 0})) << "frame " << frame;
    }
}

TEST_F(ShoveslideTest, TheNewLayerIsTakenAtTheRenderTime)
{
    // The sequence covers frames 2 to 6, and each frame is a solid colour with green 30 x frame.
    SetLayer(kTransitionTo, host::LayerSource::Sequence(2, 6, [](int frame, host::Image* image, std::string*) {
                 *image = test::Solid(8, 8, false, PF_Pixel{255, 1, static_cast<uint8_t>(30 * frame), 2});
                 return true;
             }));
    Set(kTopToBottom, kStretchType, 50);
    const host::Image input = test::Card(8, 8, false);
    for (int frame : {2, 5, 6}) {
        host::RenderRequest request;
        request.frame = frame;
        const host::RenderResult r = Recorded(input, request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        const std::vector<host::HostCall> checkouts = CallsOf("checkout_param");
        ASSERT_EQ(checkouts.size(), 1u);
        // The second argument grows by 100 per frame, so the checkout follows the frame of the
        // render request.
        EXPECT_EQ(checkouts[0].args, (std::vector<int64_t>{kTransitionTo, 100 * frame, 100, 3000, PF_Err_NONE}));
        // Top to Bottom Stretch at 50 % puts the new layer on rows 0..3. Row 7 ends the squeezed
        // input and shows the input's own last row.
        EXPECT_EQ(PixelAt(r.output, 3, 0), (test::Px{255, 1, 30 * frame, 2})) << "frame " << frame;
        EXPECT_EQ(PixelAt(r.output, 3, 7), PixelAt(input, 3, 7)) << "frame " << frame;
    }
}

TEST_F(ShoveslideTest, AnEmptyNewLayerLeavesTheOutputAsHandedOver)
{
    host::RenderRequest request;
    // The fill is distinct from anything the effect could copy, so an output left untouched is
    // easy to recognise.
    request.outputFill = PF_Pixel16{32768, 100, 200, 300};
    // Both sources give no image: None, and a sequence whose callback succeeds but never fills the
    // image.
    for (host::LayerSource empty :
         {host::LayerSource::None(),
          host::LayerSource::Sequence(5, 6, [](int, host::Image*, std::string*) { return true; })}) {
        SetLayer(kTransitionTo, empty);
        for (double push : {0.0, 40.0, 100.0}) {
            SetFixed(kPush, push);
            const host::RenderResult r = Recorded(test::Card(10, 10, true), request);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            // With no new layer, nothing is copied, even at 0 % where the input would otherwise be
            // copied whole.
            EXPECT_EQ(Services(), (std::vector<std::string>{"checkout_param", "checkin_param"}));
            EXPECT_EQ(PixelAt(r.output, 4, 4), (test::Px{32768, 100, 200, 300}));
        }
    }
}

TEST_F(ShoveslideTest, ValuesNoItemGivesActAsTheFirst)
{
    SetLayer(kTransitionTo, host::LayerSource::Still(OtherCard(100, 50, false)));
    SetFixed(kPush, 25);
    const host::Image input = test::Card(100, 50, false);
    // Left to Right Push at 25 % on 100 x 50: D = 25, so the input lands on 25..125 and the
    // same-sized new layer on -75..25.
    const std::vector<std::string> leftToRightPush = {CopyText(100, 50, std::nullopt, R(0, 25, 50, 125)),
                                                      CopyText(100, 50, std::nullopt, R(0, -75, 50, 25))};
    // None of these raw values is a valid Direction item from 1 to 6. Each must render exactly as
    // item 1.
    for (int32_t raw : {0, 7, -3, 65537}) {
        SCOPED_TRACE(::testing::Message() << "raw value " << raw);
        // RawParam writes the stored value directly, bypassing the popup's declared item range.
        fx->RawParam(kDirection).u.pd.value = raw;
        fx->RawParam(kType).u.pd.value = 1;
        ASSERT_TRUE(Recorded(input).ok());
        EXPECT_EQ(Drawn(), leftToRightPush);
        fx->RawParam(kDirection).u.pd.value = 1;
        // For Type, 7 is replaced by 3, which is past Type's two items but within Direction's
        // range.
        fx->RawParam(kType).u.pd.value = raw == 7 ? 3 : raw;
        ASSERT_TRUE(Recorded(input).ok());
        EXPECT_EQ(Drawn(), leftToRightPush);
    }
}

TEST_F(ShoveslideTest, PushValuesNoSliderGivesStaySafe)
{
    // Beyond 100 % the layers move on past the output; below 0 % they move the other way.
    SetLayer(kTransitionTo, host::LayerSource::Still(OtherCard(30, 20, false)));
    const host::Image input = test::Card(30, 20, false);
    for (int16_t direction = kLeftToRight; direction <= kVerticalDoor; ++direction) {
        for (int16_t type : {kPushType, kStretchType}) {
            SetPopup(kDirection, direction);
            SetPopup(kType, type);
            for (double push : {-50.0, 150.0, 32000.0, -32000.0}) {
                SCOPED_TRACE(::testing::Message() << "direction " << direction << " type " << type << " push " << push);
                // Writing the fixed value directly puts Push outside the slider's declared 0..100
                // range.
                fx->RawParam(kPush).u.fd.value = FixedRoundedNearest(push);
                EXPECT_TRUE(Recorded(input).ok());
            }
        }
    }
    SetPopup(kDirection, kLeftToRight);
    SetPopup(kType, kPushType);
    fx->RawParam(kPush).u.fd.value = FixedRoundedNearest(32000);
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    // At 32000 % on 30 columns the shift is 30 x 320 = 9600. The input lands on 9600..9630 and the
    // new layer on 9570..9600, both past the output.
    EXPECT_EQ(Drawn(), (std::vector<std::string>{CopyText(30, 20, std::nullopt, R(0, 9600, 20, 9630)),
                                                 CopyText(30, 20, std::nullopt, R(0, 9570, 20, 9600))}));
    // Nothing lands on the output, so it equals a freshly constructed 30 x 20 image.
    EXPECT_EQ(r.output, host::Image(30, 20, false));
}

TEST_F(ShoveslideTest, SpansBeyondARectangleAreCutToTheOutput)
{
    // 20000 columns: at 75 % Left to Right the input would span 15000..35000, past what PF_Rect holds;
    // it is cut to 15000..20000 with the source cut alike, so the picture is the same shift.
    const int32_t w = 20000;
    // Red equals the column modulo 32768, so each output pixel shows which input column it came
    // from.
    const host::Image input = test::MakeImage(w, 2, false, [](int32_t x, int32_t y) {
        return PF_Pixel16{32768, static_cast<uint16_t>(x % 32768), static_cast<uint16_t>(y * 100), 5};
    });
    const host::Image other = test::MakeImage(w, 2, false, [](int32_t x, int32_t) {
        return PF_Pixel16{32768, 7, static_cast<uint16_t>(x % 32768), 9};
    });
    SetLayer(kTransitionTo, host::LayerSource::Still(other));
    Set(kLeftToRight, kPushType, 75);
    host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    // 20000 x 0.75 = 15000. The input's span of 15000..35000 is cut to 15000..20000 and its source
    // to columns 0..5000. The new layer's span of -5000..15000 passes through uncut.
    EXPECT_EQ(Drawn(), (std::vector<std::string>{CopyText(w, 2, R(0, 0, 2, 5000), R(0, 15000, 2, 20000)),
                                                 CopyText(w, 2, std::nullopt, R(0, -5000, 2, 15000))}));
    for (int32_t x : {0, 14999, 15000, 19999}) {
        // These columns sit on each side of the boundary at 15000 and at both ends of the output.
        EXPECT_EQ(PixelAt(r.output, x, 1), x < 15000 ? PixelAt(other, x + 5000, 1) : PixelAt(input, x - 15000, 1))
            << "column " << x;
    }

    // A smaller new layer cut at the far end keeps its scale: 10000 columns over 15000..35000.
    const host::Image half = test::MakeImage(w / 2, 2, false, [](int32_t x, int32_t) {
        return PF_Pixel16{32768, 7, static_cast<uint16_t>(x % 32768), 9};
    });
    SetLayer(kTransitionTo, host::LayerSource::Still(half));
    // Right to Left at 25 % moves the input to -5000..15000. The 10000-column layer, scaled to
    // 20000, would span 15000..35000 and is cut to source columns 0..2500.
    Set(kRightToLeft, kPushType, 25);
    r = Recorded(input);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{CopyText(w, 2, std::nullopt, R(0, -5000, 2, 15000)),
                                                 CopyText(w / 2, 2, R(0, 0, 2, 2500), R(0, 15000, 2, 20000))}));
    for (int32_t x : {15000, 15001, 15002, 19999}) {
        // The scale is kept after the cut: two output columns per source column, so column x reads
        // the source at (x - 15000) / 2.
        EXPECT_EQ(PixelAt(r.output, x, 0), PixelAt(half, (x - 15000) / 2, 0)) << "column " << x;
    }
}

TEST_F(ShoveslideTest, OtherHostsGetOpaqueBlueAndNothingIsCheckedOut) { ExpectOtherHostsGetOpaqueBlue(); }

TEST_F(ShoveslideTest, FailuresAreReturnedAndTheLayerIsCheckedIn)
{
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(24, 16, deep);
        // A failed checkout shows the input, checks the layer in and reports the failure.
        SetFixed(kPush, 25);
        // A failed checkout still leads to one copy of the input and a check-in, and the render
        // returns the checkout's error.
        const host::RenderResult r =
            ExpectFailureReturned({host::Service::kCheckoutParam, 1, PF_Err_OUT_OF_MEMORY}, input);
        EXPECT_EQ(r.output, input);
        EXPECT_EQ(Services(), (std::vector<std::string>{"checkout_param", "copy", "checkin_param"}));

        for (double push : {0.0, 100.0}) {
            SetFixed(kPush, push);
            // At 0 % and 100 % there is only one copy, and that copy's failure is what the render
            // returns.
            ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, input);
        }
        SetPopup(kDirection, kHorizontalDoor);
        SetFixed(kPush, 25);
        // The door draws three copies. Whichever one fails, all three are still made and the layer
        // is checked in once.
        for (int n : {1, 2, 3}) {
            ExpectFailureReturned({host::Service::kCopy, n, PF_Err_OUT_OF_MEMORY}, input);
            EXPECT_EQ(Count("copy"), 3) << "copy " << n << " failing: the rest is still drawn";
            EXPECT_EQ(Count("checkin_param"), 1);
        }
        SetPopup(kDirection, kLeftToRight);

        // The layer's check-in decides the result of a render whose copies succeed, not of one whose
        // copy failed first.
        ExpectFailureReturned({host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}, input);
        // When the first copy and the check-in both fail, the copy's error is the one returned.
        const host::RenderResult both = RenderWithFaults({{host::Service::kCopy, 1, PF_Err_INTERNAL_STRUCT_DAMAGED},
                                                          {host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}},
                                                         input);
        EXPECT_EQ(both.err, PF_Err_INTERNAL_STRUCT_DAMAGED) << test::Describe(both);
    }
}

TEST_F(ShoveslideTest, TinyLayers)
{
    for (bool deep : {false, true}) {
        // On layers one to three pixels wide, door halves and spans can shrink to zero or one
        // pixel. Every combination must still render without error.
        for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 2}}) {
            for (int16_t direction = kLeftToRight; direction <= kVerticalDoor; ++direction) {
                for (int16_t type : {kPushType, kStretchType}) {
                    SCOPED_TRACE(::testing::Message()
                                 << w << "x" << h << " direction " << direction << " type " << type);
                    Set(direction, type, 60);
                    const host::RenderResult r = test::RenderStill(*fx, test::Card(w, h, deep));
                    EXPECT_TRUE(r.ok()) << test::Describe(r);
                }
            }
        }
    }
}

} // namespace
