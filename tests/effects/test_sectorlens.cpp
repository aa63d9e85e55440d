// QM Sectorlens through the stand-in host: the copies and fill it asks for, the rectangles they carry
// (the aspect fit, the zoom between source and destination, the border narrowed by the pixel aspect),
// the picture they make at both depths, the border layer at the frame's time, degenerate rectangles and
// the failure paths.
#include <optional>
#include <string>
#include <vector>

#include "effects/transform/sectorlens/sectorlens.h"
#include "tests/support/copy_calls.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Sectorlens;
using test::CopyText;
using test::FillText;
using test::PaintCopy;
using test::PaintFill;
using test::R;
using test::Solid;

constexpr PF_Pixel kRed{255, 255, 0, 0};

class SectorlensTest : public test::EffectTest {
protected:
    SectorlensTest() : EffectTest("Sectorlens") { }

    // The four corner points, in layer pixels.
    void Corners(double sx1, double sy1, double sx2, double sy2, double dx1, double dy1, double dx2, double dy2)
    {
        SetPoint(kSourceCorner1, sx1, sy1);
        SetPoint(kSourceCorner2, sx2, sy2);
        SetPoint(kDestinationCorner1, dx1, dy1);
        SetPoint(kDestinationCorner2, dx2, dy2);
    }

    void SetColor(int index, PF_Pixel colour)
    {
        std::string error;
        ASSERT_TRUE(fx->SetColor(index, colour, &error)) << error;
    }

    std::vector<std::string> Drawn() const { return test::DrawingCalls(calls); }
};

TEST_F(SectorlensTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity({"QM Sectorlens", "ADBE Sectorlens", "QM Sectorlens, v4.0.0\r\nZooms in on a sector."});
    ExpectParams({
        test::Point("Source Corner 1", 2, 45, 45, false),
        test::Point("Source Corner 2", 3, 55, 55, false),
        test::Point("Destination Corner 1", 4, 30, 30, false),
        test::Point("Destination Corner 2", 5, 70, 70, false),
        test::PercentSlider("Zoom", 6, 100),
        test::Popup("Border", 7, {"Color", "Layer"}, 1),
        test::Layer("Border Layer", 8, -1),
        test::Slider("Border Width", 9, 0, 50, 0, 20, 3),
        test::Color("Border Color", 10, 255, 0, 0),
        test::Checkbox("Maintain Aspect Ratio", 11, "Yes", true),
        test::Checkbox("Zoomed Region Only", 12, "Yes", false),
    });
}

TEST_F(SectorlensTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 11)); }

TEST_F(SectorlensTest, DefaultsMagnifyTheCentreFourFoldInARedFrame)
{
    // 200 x 200: the source square 90..110 lands on 60..140, the 3-pixel frame is 57..143.
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(200, 200, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Drawn(), (std::vector<std::string>{
                               CopyText(200, 200, std::nullopt, std::nullopt),
                               FillText(R(57, 57, 143, 143), kRed),
                               CopyText(200, 200, R(90, 90, 110, 110), R(60, 60, 140, 140)),
                           }));
        EXPECT_FALSE(Called("iterate"));
        host::Image want = input;
        PaintFill(want, R(57, 57, 143, 143), kRed);
        PaintCopy(want, input, R(90, 90, 110, 110), R(60, 60, 140, 140));
        EXPECT_TRUE(test::SameImage(r.output, want));
        // Each source pixel covers four by four: (60..63, 60..63) all show (90, 90).
        EXPECT_EQ(test::PixelAt(r.output, 63, 63), test::PixelAt(input, 90, 90));
        EXPECT_EQ(test::PixelAt(r.output, 64, 139), test::PixelAt(input, 91, 109));
        EXPECT_EQ(test::PixelAt(r.output, 57, 100), (deep ? test::Px{32768, 32768, 0, 0} : test::Px{255, 255, 0, 0}));
        EXPECT_EQ(test::PixelAt(r.output, 56, 100), test::PixelAt(input, 56, 100));
    }
}

TEST_F(SectorlensTest, RectanglesFromCornersFitZoomAndBorder)
{
    // Destination corners (60, 60) and (140, 140) unless a case says otherwise; frame 3 pixels.
    struct Case {
        const char* what;
        double sx1, sy1, sx2, sy2, dx1, dy1, dx2, dy2;
        double zoom;
        bool fit;
        PF_Rect s, d;
    };
    const Case cases[] = {
        // Corners in any order; truncated toward zero (-3.5 gives -3, not -4).
        {"corners swapped", 110.9, 110.9, 90.2, 90.2, 140, 140, 60, 60, 100, true, R(90, 90, 110, 110),
         R(60, 60, 140, 140)},
        {"negative corner", -3.5, -3.5, 16.5, 16.5, 60, 60, 140, 140, 100, true, R(-3, -3, 16, 16),
         R(60, 60, 140, 140)},
        // Wide: k = dw / sw = 4, D keeps its width and shrinks to 40 rows about its centre.
        {"wide source", 90, 95, 110, 105, 60, 60, 140, 140, 100, true, R(95, 90, 105, 110), R(80, 60, 120, 140)},
        // Tall: k = dh / sh = 4, D keeps its height.
        {"tall source", 95, 90, 105, 110, 60, 60, 140, 140, 100, true, R(90, 95, 110, 105), R(60, 80, 140, 120)},
        // 20 x 10 into 80 x 60: across decides (k 4, as 6 would not fit), D 80 x 40 about row 100.
        {"wide into wide", 90, 95, 110, 105, 60, 70, 140, 130, 100, true, R(95, 90, 105, 110), R(80, 60, 120, 140)},
        // 20 x 10 into 100 x 30: down decides, k = 3, D 60 x 30 about column 100.
        {"wide into wider", 90, 95, 110, 105, 50, 85, 150, 115, 100, true, R(95, 90, 105, 110), R(85, 70, 115, 130)},
        {"no fit", 90, 95, 110, 105, 60, 60, 140, 140, 100, false, R(95, 90, 105, 110), R(60, 60, 140, 140)},
        // Zoom moves each edge from S toward D: 25 % gives 90 - 7.5 and 110 + 7.5, truncated.
        {"zoom 25", 90, 90, 110, 110, 60, 60, 140, 140, 25, true, R(90, 90, 110, 110), R(82, 82, 117, 117)},
        {"zoom 0", 90, 90, 110, 110, 60, 60, 140, 140, 0, true, R(90, 90, 110, 110), R(90, 90, 110, 110)},
    };
    const host::Image input = test::Card(200, 200, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Corners(c.sx1, c.sy1, c.sx2, c.sy2, c.dx1, c.dy1, c.dx2, c.dy2);
        SetFixed(kZoom, c.zoom);
        SetCheckbox(kMaintainAspectRatio, c.fit);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        const PF_Rect b = R(c.d.top - 3, c.d.left - 3, c.d.bottom + 3, c.d.right + 3);
        EXPECT_EQ(Drawn(), (std::vector<std::string>{CopyText(200, 200, std::nullopt, std::nullopt), FillText(b, kRed),
                                                     CopyText(200, 200, c.s, c.d)}));
    }
}

TEST_F(SectorlensTest, BorderWidthFollowsDownsamplingAndPixelAspect)
{
    struct Case {
        const char* what;
        int32_t width;
        uint32_t ds;
        PF_RationalScale par;
        int32_t applId;
        PF_Rect d, b;
    };
    const Case cases[] = {
        {"width 0: B is D", 0, 1, {1, 1}, 0x46585443, R(60, 60, 140, 140), R(60, 60, 140, 140)},
        {"width 7", 7, 1, {1, 1}, 0x46585443, R(60, 60, 140, 140), R(53, 53, 147, 147)},
        // Aspect 2: 3 / 2 = 1.5 across, the whole edge truncated: 60 - 1.5 gives 58, 140 + 1.5 gives 141.
        {"aspect 2", 3, 1, {2, 1}, 0x46585443, R(60, 60, 140, 140), R(57, 58, 143, 141)},
        {"aspect 0/1 counts as 1", 3, 1, {0, 1}, 0x46585443, R(60, 60, 140, 140), R(57, 57, 143, 143)},
        // Half resolution: the layer is 100 x 100, 3 / 2 = 1 in whole pixels.
        {"half resolution", 3, 2, {1, 1}, 0x46585443, R(30, 30, 70, 70), R(29, 29, 71, 71)},
        // Another host does not scale by the down-sampling.
        {"half resolution, other host", 3, 2, {1, 1}, 0x4F544852, R(30, 30, 70, 70), R(27, 27, 73, 73)},
        // A border wider than PF_Rect reaches keeps to the outermost edges instead of wrapping round.
        {"aspect 1/100000", 3, 1, {1, 100000}, 0x46585443, R(60, 60, 140, 140), R(57, -32768, 143, 32767)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetSlider(kBorderWidth, c.width);
        host::RenderRequest request;
        request.downsampleX = request.downsampleY = c.ds;
        request.pixelAspect = c.par;
        request.applId = c.applId;
        const host::Image input = test::Card(200, 200, true);
        const host::RenderResult r = Recorded(input, request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        const int32_t size = 200 / static_cast<int32_t>(c.ds);
        const PF_Rect s = c.ds == 1 ? R(90, 90, 110, 110) : R(45, 45, 55, 55);
        EXPECT_EQ(Drawn(), (std::vector<std::string>{CopyText(size, size, std::nullopt, std::nullopt),
                                                     FillText(c.b, kRed), CopyText(size, size, s, c.d)}));
    }
}

TEST_F(SectorlensTest, BorderWidthsNoSliderGivesStayInBounds)
{
    // A negative width draws no frame; a huge one keeps to the outermost edges.
    const host::Image input = test::Card(200, 200, false);
    fx->RawParam(kBorderWidth).u.sd.value = -5;
    ASSERT_TRUE(Recorded(input).ok());
    EXPECT_EQ(Drawn()[1], FillText(R(60, 60, 140, 140), kRed));
    fx->RawParam(kBorderWidth).u.sd.value = 1000000;
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Drawn()[1], FillText(R(-32768, -32768, 32767, 32767), kRed));
    EXPECT_EQ(test::PixelAt(r.output, 0, 0), (test::Px{255, 255, 0, 0}));
}

TEST_F(SectorlensTest, EveryBorderValueButLayerFills)
{
    for (int32_t raw : {0, 3, -2, 65538}) {
        fx->RawParam(kBorder).u.pd.value = raw;
        ASSERT_TRUE(Recorded(test::Card(200, 200, false)).ok());
        EXPECT_EQ(Services(), (std::vector<std::string>{"copy", "fill", "copy"})) << "raw value " << raw;
    }
}

TEST_F(SectorlensTest, ZoomedRegionOnlyLeavesTheRestAsHandedOver)
{
    SetCheckbox(kZoomedRegionOnly, true);
    SetColor(kBorderColor, PF_Pixel{255, 10, 200, 30});
    for (bool deep : {false, true}) {
        host::RenderRequest request;
        request.outputFill = PF_Pixel16{16384, 1000, 2000, 3000};
        const host::Image input = test::Card(200, 200, deep);
        const host::RenderResult r = Recorded(input, request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Drawn(), (std::vector<std::string>{FillText(R(57, 57, 143, 143), PF_Pixel{255, 10, 200, 30}),
                                                     CopyText(200, 200, R(90, 90, 110, 110), R(60, 60, 140, 140))}));
        host::Image want = test::MakeImage(200, 200, deep, [](int32_t, int32_t) {
            return PF_Pixel16{16384, 1000, 2000, 3000};
        });
        PaintFill(want, R(57, 57, 143, 143), PF_Pixel{255, 10, 200, 30});
        PaintCopy(want, input, R(90, 90, 110, 110), R(60, 60, 140, 140));
        EXPECT_TRUE(test::SameImage(r.output, want));
    }
}

TEST_F(SectorlensTest, BorderLayerIsScaledIntoTheBorderRectangle)
{
    SetPopup(kBorder, kLayer);
    for (bool deep : {false, true}) {
        // The default is the effect's own layer at the current time.
        const host::Image input = test::Card(200, 200, deep);
        host::RenderRequest request;
        request.frame = 4;
        const host::RenderResult r = Recorded(input, request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Services(), (std::vector<std::string>{"copy", "checkout_param", "copy", "checkin_param", "copy"}));
        const std::vector<host::HostCall> checkouts = CallsOf("checkout_param");
        ASSERT_EQ(checkouts.size(), 1u);
        EXPECT_EQ(checkouts[0].args, (std::vector<int64_t>{kBorderLayer, 400, 100, 3000, PF_Err_NONE}));
        EXPECT_EQ(Drawn(), (std::vector<std::string>{
                               CopyText(200, 200, std::nullopt, std::nullopt),
                               CopyText(200, 200, std::nullopt, R(57, 57, 143, 143)),
                               CopyText(200, 200, R(90, 90, 110, 110), R(60, 60, 140, 140)),
                           }));
        host::Image want = input;
        PaintCopy(want, input, R(0, 0, 200, 200), R(57, 57, 143, 143));
        PaintCopy(want, input, R(90, 90, 110, 110), R(60, 60, 140, 140));
        EXPECT_TRUE(test::SameImage(r.output, want));
        // The frame's corner shows the layer's pixel (1, 1): floor(0.5 x 200 / 86).
        EXPECT_EQ(test::PixelAt(r.output, 57, 57), test::PixelAt(input, 1, 1));
        EXPECT_EQ(test::PixelAt(r.output, 142, 57), test::PixelAt(input, 198, 1));
    }
}

TEST_F(SectorlensTest, BorderLayerShowsItsFrameAtTheRenderTime)
{
    // A sequence whose frames differ: frame f is a solid colour with green 20 f.
    SetPopup(kBorder, kLayer);
    SetLayer(kBorderLayer, host::LayerSource::Sequence(0, 9, [](int frame, host::Image* image, std::string*) {
                 *image = Solid(10, 6, false, PF_Pixel{255, 7, static_cast<uint8_t>(20 * frame), 9});
                 return true;
             }));
    const host::Image input = test::Card(200, 200, false);
    for (int frame : {0, 3, 7}) {
        host::RenderRequest request;
        request.frame = frame;
        const host::RenderResult r = Recorded(input, request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(test::PixelAt(r.output, 58, 100), (test::Px{255, 7, 20 * frame, 9})) << "frame " << frame;
        EXPECT_EQ(test::PixelAt(r.output, 100, 142), (test::Px{255, 7, 20 * frame, 9})) << "frame " << frame;
        EXPECT_EQ(Drawn()[1], CopyText(10, 6, std::nullopt, R(57, 57, 143, 143)));
    }
    // Past the sequence the layer is empty: no frame is drawn from it, and that is no failure.
    host::RenderRequest request;
    request.frame = 12;
    const host::RenderResult r = Recorded(input, request);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(Services(), (std::vector<std::string>{"copy", "checkout_param", "checkin_param", "copy"}));
    EXPECT_EQ(test::PixelAt(r.output, 58, 100), test::PixelAt(input, 58, 100));
}

TEST_F(SectorlensTest, DegenerateRectanglesDrawNothingOfTheSector)
{
    // Source corners on one column: no width to fit or copy; the frame is filled and the sector
    // copy skipped by the host, so D shows the fill.
    Corners(100, 90, 100, 110, 60, 60, 140, 140);
    const host::Image input = test::Card(200, 200, false);
    host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{CopyText(200, 200, std::nullopt, std::nullopt),
                                                 FillText(R(57, 57, 143, 143), kRed),
                                                 CopyText(200, 200, R(90, 100, 110, 100), R(60, 60, 140, 140))}));
    EXPECT_EQ(test::PixelAt(r.output, 100, 100), (test::Px{255, 255, 0, 0}));

    // Destination corners on one row: the frame is 6 rows high around an empty D.
    Corners(90, 90, 110, 110, 60, 100, 140, 100);
    r = Recorded(input);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{CopyText(200, 200, std::nullopt, std::nullopt),
                                                 FillText(R(97, 57, 103, 143), kRed),
                                                 CopyText(200, 200, R(90, 90, 110, 110), R(100, 60, 100, 140))}));

    // Everything on one point.
    Corners(50, 50, 50, 50, 50, 50, 50, 50);
    r = Recorded(input);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(Drawn()[1], FillText(R(47, 47, 53, 53), kRed));
}

TEST_F(SectorlensTest, TinyAndEmptyLayers)
{
    for (bool deep : {false, true}) {
        for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 3}}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << (deep ? " at 16 bits" : " at 8 bits"));
            const host::RenderResult r = test::RenderStill(*fx, test::Card(w, h, deep));
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            // The frame covers the whole of such a layer.
            EXPECT_EQ(test::PixelAt(r.output, 0, 0), (deep ? test::Px{32768, 32768, 0, 0} : test::Px{255, 255, 0, 0}));
        }
    }
    SetPopup(kBorder, kLayer);
    SetLayer(kBorderLayer, host::LayerSource::None());
    const host::Image input = test::Card(5, 5, false);
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(Services(), (std::vector<std::string>{"copy", "checkout_param", "checkin_param", "copy"}));
}

TEST_F(SectorlensTest, FailuresAreReturnedAndEverythingIsGivenBack)
{
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(40, 40, deep);
        SetPopup(kBorder, kColor);
        for (int n : {1, 2}) {
            ExpectFailureReturned({host::Service::kCopy, n, PF_Err_OUT_OF_MEMORY}, input);
        }
        ExpectFailureReturned({host::Service::kFill, 1, PF_Err_OUT_OF_MEMORY}, input);

        SetPopup(kBorder, kLayer);
        for (int n : {1, 2, 3}) {
            ExpectFailureReturned({host::Service::kCopy, n, PF_Err_OUT_OF_MEMORY}, input);
        }
        // A failed checkout draws no frame from the layer, still checks it in and reports the failure.
        const host::RenderResult r =
            ExpectFailureReturned({host::Service::kCheckoutParam, 1, PF_Err_OUT_OF_MEMORY}, input);
        EXPECT_EQ(Services(), (std::vector<std::string>{"copy", "checkout_param", "checkin_param", "copy"}));
        host::Image want = input;
        PaintCopy(want, input, R(18, 18, 22, 22), R(12, 12, 28, 28));
        EXPECT_TRUE(test::SameImage(r.output, want));

        // The layer's check-in decides the result of a render whose copies succeed, not of one whose
        // copy failed first.
        ExpectFailureReturned({host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}, input);
        const host::RenderResult both = RenderWithFaults({{host::Service::kCopy, 1, PF_Err_INTERNAL_STRUCT_DAMAGED},
                                                          {host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}},
                                                         input);
        EXPECT_EQ(both.err, PF_Err_INTERNAL_STRUCT_DAMAGED) << test::Describe(both);
    }
}

} // namespace
