// QM Framefix through the stand-in host: the inner rectangle from the margins (down-sampled, capped at
// the extent's centre), the Scale maps' 16.16 positions, the whole pixels Reflect and Repeat copy at
// both depths, the two handles Scale takes and their failures, tiny layers and the iterate result.
#include <string>
#include <vector>

#include "effects/transform/framefix/framefix.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Framefix;
using test::PixelAt;

// The picture `input` makes when output pixel (x, y) shows input pixel source(x, y), or transparent
// black where the source lies off the layer.
host::Image Remapped(const host::Image& input, const std::function<std::pair<int, int>(int, int)>& source)
{
    host::Image out(input.width(), input.height(), input.deep());
    for (int32_t y = 0; y < input.height(); ++y) {
        for (int32_t x = 0; x < input.width(); ++x) {
            const auto [sx, sy] = source(x, y);
            if (sx >= 0 && sx < input.width() && sy >= 0 && sy < input.height()) {
                test::Put(out, x, y, PixelAt(input, sx, sy));
            }
        }
    }
    return out;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

class FramefixTest : public test::EffectTest {
protected:
    FramefixTest() : EffectTest("Framefix") { }

    void Margins(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        SetSlider(kLeft, left);
        SetSlider(kTop, top);
        SetSlider(kRight, right);
        SetSlider(kBottom, bottom);
    }
};

TEST_F(FramefixTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity({"QM Framefix", "QM Framefix", "QM Framefix, v4.0.0\r\nRemove borders around a layer."});
    ExpectParams({
        test::Popup("Method", 1, {"Scale", "Reflect", "Repeat"}, 1),
        test::Slider("Left", 2, 0, 1000, 0, 16, 0),
        test::Slider("Top", 3, 0, 1000, 0, 16, 0),
        test::Slider("Right", 4, 0, 1000, 0, 16, 0),
        test::Slider("Bottom", 5, 0, 1000, 0, 16, 0),
    });
}

TEST_F(FramefixTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 5)); }

TEST_F(FramefixTest, DefaultsScaleTheInnerRectangleOverTheLayer)
{
    // 10 x 6 with no margins: the inner rectangle is columns 1..9 and rows 1..5. Column x samples
    // 1 + x 8 / 9, row y 1 + y 4 / 5, in 16.16.
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(10, 6, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectSampled(0, 0, 65536, 65536);
        ExpectSampled(9, 5, 9 << 16, 5 << 16);
        ExpectSampled(4, 2, 298553, 170394); // 41 / 9 = 4.5556 and 2.6
        ExpectSampled(1, 3, FixedAddHalfTruncated(17 / 9.0), FixedAddHalfTruncated(3.4));
        EXPECT_EQ(PixelAt(r.output, 0, 0), PixelAt(input, 1, 1));
        EXPECT_EQ(PixelAt(r.output, 9, 5), PixelAt(input, 9, 5));
    }
}

TEST_F(FramefixTest, ScaleMapsEveryColumnAndRowOntoTheInnerRectangle)
{
    // Left 4, Top 2, Right 4, Bottom 1 on 100 x 50: inner 5..95 by 3..48; the maps run linearly, so
    // column 99 samples 95 and column 33 samples 5 + 33 x 90 / 99 = 35.
    SetSlider(kLeft, 4);
    SetSlider(kTop, 2);
    SetSlider(kRight, 4);
    SetSlider(kBottom, 1);
    ASSERT_TRUE(Recorded(test::Card(100, 50, false)).ok());
    ExpectSampled(0, 0, 5 << 16, 3 << 16);
    ExpectSampled(99, 49, 95 << 16, 48 << 16);
    ExpectSampled(33, 49, 35 << 16, 48 << 16);
    ExpectSampled(50, 10, FixedAddHalfTruncated(5 + 50 * 90 / 99.0), FixedAddHalfTruncated(3 + 10 * 45 / 49.0));
    // The maps live in two handles, one 4 bytes a column, one 4 bytes a row, given back in order.
    EXPECT_EQ(Services(),
              (std::vector<std::string>{"host_new_handle", "host_new_handle", "host_lock_handle", "host_lock_handle",
                                        "iterate", "host_unlock_handle", "host_dispose_handle", "host_unlock_handle",
                                        "host_dispose_handle"}));
    const std::vector<host::HostCall> handles = CallsOf("host_new_handle");
    EXPECT_EQ(handles[0].args, std::vector<int64_t>{400});
    EXPECT_EQ(handles[1].args, std::vector<int64_t>{200});
}

TEST_F(FramefixTest, ReflectAndRepeatCopyWholePixels)
{
    struct Case {
        const char* what;
        int32_t method, left, top, right, bottom;
        int width, height;
        std::function<std::pair<int, int>(int, int)> source;
    };
    const Case cases[] = {
        // No margins: inner 1..w-1; Reflect shows column 2 in column 0 and row 2 in row 0.
        {"reflect, no margins", kReflect, 0, 0, 0, 0, 12, 8,
         [](int x, int y) {
             return std::pair{x < 1 ? 2 - x : x, y < 1 ? 2 - y : y};
         }},
        // Repeat copies column 1 into column 0 and row 1 into row 0.
        {"repeat, no margins", kRepeat, 0, 0, 0, 0, 12, 8,
         [](int x, int y) {
             return std::pair{Clamp(x, 1, 11), Clamp(y, 1, 7)};
         }},
        // Left 4, Right 4 on 100 columns: inner 5..95; column 0 shows 10, column 99 shows 91.
        {"reflect, 4 each side", kReflect, 4, 0, 4, 0, 100, 4,
         [](int x, int y) {
             return std::pair{x < 5 ? 10 - x : (x > 95 ? 190 - x : x), y < 1 ? 2 - y : y};
         }},
        {"repeat, 4 each side", kRepeat, 4, 0, 4, 0, 100, 4,
         [](int x, int y) {
             return std::pair{Clamp(x, 5, 95), Clamp(y, 1, 3)};
         }},
        // Top 2, Bottom 3 on 9 rows: inner rows 3..5.
        {"reflect, top and bottom", kReflect, 0, 2, 0, 3, 5, 9,
         [](int x, int y) {
             return std::pair{x < 1 ? 2 - x : x, y < 3 ? 6 - y : (y > 5 ? 10 - y : y)};
         }},
        {"repeat, top and bottom", kRepeat, 0, 2, 0, 3, 5, 9,
         [](int x, int y) {
             return std::pair{Clamp(x, 1, 4), Clamp(y, 3, 5)};
         }},
        // Margins past the middle stop at the centre, left 25 and right 24 on 50 columns: the inner
        // rectangle turns over by one. Repeat clamps to the lower end first, then the upper, so every
        // column shows 24; Reflect sends column 0 to 50, one past the layer.
        {"repeat, margins past the middle", kRepeat, 1000, 0, 1000, 0, 50, 3,
         [](int, int y) {
             return std::pair{24, Clamp(y, 1, 2)};
         }},
        {"reflect, margins past the middle", kReflect, 1000, 0, 1000, 0, 50, 3,
         [](int x, int y) {
             return std::pair{x > 24 ? 48 - x : 50 - x, y < 1 ? 2 - y : y};
         }},
    };
    for (const Case& c : cases) {
        SetPopup(kMethod, c.method);
        Margins(c.left, c.top, c.right, c.bottom);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (deep ? " at 16 bits" : " at 8 bits"));
            const host::Image input = test::TranslucentCard(c.width, c.height, deep);
            const host::RenderResult r = Recorded(input);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(test::SameImage(r.output, Remapped(input, c.source)));
            EXPECT_EQ(Count("host_new_handle"), 0);
        }
    }
}

TEST_F(FramefixTest, PixelsThatStayTakeNoSample)
{
    Margins(2, 2, 2, 2);
    const host::Image input = test::Card(20, 10, false);
    // Reflect leaves the inner rectangle 3..17 by 3..7, edges included, alone.
    SetPopup(kMethod, kReflect);
    ASSERT_TRUE(Recorded(input).ok());
    ExpectUnsampled(3, 3);
    ExpectUnsampled(17, 7);
    ExpectSampled(2, 3, 4 << 16, 3 << 16);
    ExpectSampled(18, 8, 16 << 16, 6 << 16);
    // Repeat samples the inner rectangle's edge pixels too (they are not strictly inside).
    SetPopup(kMethod, kRepeat);
    ASSERT_TRUE(Recorded(input).ok());
    ExpectUnsampled(4, 4);
    ExpectSampled(3, 4, 3 << 16, 4 << 16);
    ExpectSampled(0, 9, 3 << 16, 7 << 16);
}

TEST_F(FramefixTest, MarginsFollowTheDownsampling)
{
    // Half resolution: Left 5 becomes 5 / 2 + 1 = 3, Right 5 becomes 2, so the inner columns of the
    // 100-column layer run 3..97.
    SetPopup(kMethod, kRepeat);
    Margins(5, 0, 5, 0);
    host::RenderRequest request;
    request.downsampleX = request.downsampleY = 2;
    ASSERT_TRUE(Recorded(test::Card(200, 20, false), request).ok());
    ExpectSampled(0, 5, 3 << 16, 5 << 16);
    ExpectSampled(99, 5, 97 << 16, 5 << 16);
    ExpectUnsampled(4, 5);
    // Another host: no down-sample factor, Left 5 gives 6.
    request.applId = 0x4F544852;
    ASSERT_TRUE(Recorded(test::Card(200, 20, false), request).ok());
    ExpectSampled(0, 5, 6 << 16, 5 << 16);
}

TEST_F(FramefixTest, TheCentreIsTheInputExtents)
{
    // An extent from column 60 to 100 puts the centre at 80: Left 1000 stops at 80, Right 1000 at
    // 100 - 80 - 1 = 19; Repeat shows column 19 everywhere, Reflect samples off the layer.
    Margins(1000, 0, 1000, 0);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 60, 4, 100};
    SetPopup(kMethod, kRepeat);
    ASSERT_TRUE(Recorded(test::Card(100, 4, false), request).ok());
    ExpectSampled(0, 2, 19 << 16, 2 << 16);
    ExpectSampled(99, 2, 19 << 16, 2 << 16);
    SetPopup(kMethod, kReflect);
    const host::RenderResult r = Recorded(test::Card(100, 4, false), request);
    ASSERT_TRUE(r.ok());
    ExpectSampled(0, 2, 160 << 16, 2 << 16);
    EXPECT_EQ(PixelAt(r.output, 0, 2), (test::Px{0, 0, 0, 0}));
}

TEST_F(FramefixTest, NegativeMarginsStopAtTheCentre)
{
    // A margin no slider gives, read as the unsigned number it is divided as, reaches the centre.
    SetPopup(kMethod, kRepeat);
    fx->RawParam(kLeft).u.sd.value = -1;
    ASSERT_TRUE(Recorded(test::Card(20, 4, false)).ok());
    ExpectSampled(0, 2, 10 << 16, 2 << 16);
    ExpectSampled(19, 2, 19 << 16, 2 << 16);
}

TEST_F(FramefixTest, OnePixelAxesScaleToTheInnerStart)
{
    // A one-pixel axis has no span to lay out: it shows the inner rectangle's first pixel.
    for (bool deep : {false, true}) {
        const host::Image one = test::TranslucentCard(1, 1, deep);
        host::RenderResult r = Recorded(one);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectSampled(0, 0, 0, 0);
        EXPECT_EQ(r.output, one);

        r = Recorded(test::Card(1, 5, deep));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectSampled(0, 0, 0, 1 << 16);
        ExpectSampled(0, 4, 0, 4 << 16);
        ExpectSampled(0, 2, 0, FixedAddHalfTruncated(2.5));

        for (int32_t method : {kReflect, kRepeat}) {
            SetPopup(kMethod, method);
            EXPECT_TRUE(test::RenderStill(*fx, test::Card(1, 3, deep)).ok());
            EXPECT_TRUE(test::RenderStill(*fx, test::Card(4, 1, deep)).ok());
        }
        SetPopup(kMethod, kScale);
    }
}

TEST_F(FramefixTest, ValuesNoItemGivesScale)
{
    for (int32_t raw : {0, 4, -1, 65538}) {
        fx->RawParam(kMethod).u.pd.value = raw;
        ASSERT_TRUE(Recorded(test::Card(10, 6, false)).ok());
        EXPECT_EQ(Count("host_new_handle"), 2) << "raw value " << raw;
        ExpectSampled(4, 2, 298553, 170394);
    }
}

TEST_F(FramefixTest, FailuresGiveBackWhatWasTaken)
{
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(16, 9, deep);
        SetPopup(kMethod, kScale);
        for (host::Service service : {host::Service::kNewHandle, host::Service::kLockHandle}) {
            for (int n : {1, 2}) {
                ExpectFailureReturned({service, n, PF_Err_OUT_OF_MEMORY}, input);
                EXPECT_FALSE(Called("iterate"));
            }
        }
        for (int32_t method : {kScale, kReflect, kRepeat}) {
            SetPopup(kMethod, method);
            ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, input);
        }
    }
    // The progress count is the output's height.
    host::RenderRequest request;
    request.extentHint = PF_Rect{1, 0, 3, 16};
    ASSERT_TRUE(Recorded(test::Card(16, 9, false), request).ok());
    EXPECT_EQ(CallsOf("iterate")[0].args[1], 9);
}

} // namespace
