// QM Mapshift through the stand-in host: the parameters, the host guard, the map read at each pixel
// and the shifted source as exact 16.16 positions, every Source through the host's colour callbacks,
// both cycles and the fold table, the modes and directions, maps of other sizes, the map's checkout and
// check-in on every path with each fallback, super-sampling and the edge rule.
#include <string>
#include <vector>

#include "effects/distort/mapshift/mapshift.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Mapshift;

using test::PixelAt;
using test::Px;

constexpr int32_t kOwnLayer = -1; // a layer parameter's default: the effect's own layer

// A layer of one colour.
host::Image Plain(int32_t width, int32_t height, PF_Pixel colour)
{
    return test::MakeImage8(width, height, [&](int32_t, int32_t) { return colour; });
}

// A map whose red is its column (0..255 across), opaque.
host::Image RedRamp(int32_t width, int32_t height)
{
    return test::MakeImage8(width, height, [](int32_t x, int32_t) {
        return PF_Pixel{255, static_cast<uint8_t>(x > 255 ? 255 : x), 0, 0};
    });
}

class MapshiftTest : public test::EffectTest {
protected:
    MapshiftTest() : EffectTest("Mapshift") { }

    // Shifts along +x by the cycled map value itself: Direction -90 turns the offsets onto x, and a
    // Displacement of 255 makes them w x 255 / 255 = w pixels. Edge None leaves them unfolded.
    void ShiftByTheValue()
    {
        SetSlider(kDisplacement, 255);
        SetAngle(kDirection, -90);
        SetPopup(kEdgeBehavior, kEdgeNone);
    }

    // Pixel (x, y) read the map at (mx, my), then sampled the layer at (sx, sy); positions in pixels.
    void ExpectShifted(int32_t x, int32_t y, double mx, double my, double sx, double sy) const
    {
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), 2u) << "pixel " << x << "," << y << ": the map, then the layer";
        EXPECT_EQ(mine[0].x, FixedAddHalfTruncated(mx)) << "map, pixel " << x << "," << y;
        EXPECT_EQ(mine[0].y, FixedAddHalfTruncated(my)) << "map, pixel " << x << "," << y;
        EXPECT_EQ(mine[1].x, FixedAddHalfTruncated(sx)) << "layer, pixel " << x << "," << y;
        EXPECT_EQ(mine[1].y, FixedAddHalfTruncated(sy)) << "layer, pixel " << x << "," << y;
        EXPECT_NE(mine[0].src, mine[1].src) << "pixel " << x << "," << y;
    }

    // Pixel (x, y) read the map at its own place and kept its input pixel: no second sample.
    void ExpectKept(int32_t x, int32_t y) const
    {
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), 1u) << "pixel " << x << "," << y << ": the map only";
        EXPECT_EQ(mine[0].x, x * 65536);
        EXPECT_EQ(mine[0].y, y * 65536);
    }
};

TEST_F(MapshiftTest, IdentityParametersAndAbout)
{
    // 8 bits only: no flag in the PiPL or in global setup.
    ExpectIdentity({"QM Mapshift", "ADBE Mapshift", "Mapshift, v4.0.0\r\nDistort a Layer using another.", 0u});
    ExpectParams({
        test::Layer("Displacement Map", 1, kOwnLayer),
        test::Popup("Source", 5,
                    {"Red", "Green", "Blue", "Alpha", "Hue", "Luminance", "Saturation", "In-Phase Chrominance",
                     "Quadrature Chrominance"},
                    6),
        test::Slider("Displacement", 3, -4096, 4096, -100, 100, 5),
        test::Angle("Direction", 4),
        test::Popup("Mode", 5, {"Directional", "Bi-Directional"}, 1),
        test::Angle("Input Cycle", 6),
        test::Popup("Cycle Mode", 9, {"Normal", "Phaseprism"}, 1),
        test::Checkbox("Exclude Black from Cycle", 10, "Yes"),
        test::Popup("Edge Behavior", 7, {"None", "Repeat", "Wrap", "Mirror"}, 4),
        test::Popup("Super Sample (for Best Quality)", 8, {"Off", "High", "Extreme"}, 1),
    });
    ExpectAddParamFailuresStop(test::Range(1, 10));
}

TEST_F(MapshiftTest, AnotherHostGetsOpaqueBlue) { ExpectOtherHostsGetOpaqueBlue({false}); }

TEST_F(MapshiftTest, DefaultsSampleBelowByTheOwnLayersLuminance)
{
    // The own layer as the map: column x is grey 51 x (luminance 51 x, capped at white), so each pixel
    // samples 5 x / 255 x 51 = x rows below itself, up to 5; black (column 0) keeps its pixel. Alpha
    // runs down the rows, so that the shift shows in the pixels. Mirror folds past row 19 back.
    const host::Image in = test::MakeImage8(10, 20, [](int32_t x, int32_t y) {
        const uint8_t g = static_cast<uint8_t>(x >= 5 ? 255 : 51 * x);
        return PF_Pixel{static_cast<uint8_t>(100 + 5 * y), g, g, g};
    });
    const host::RenderResult r = Recorded(in, {});
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    ExpectLayerCheckedOutAndIn(kDisplacementMap, 0);
    ExpectKept(0, 4);
    EXPECT_EQ(PixelAt(r.output, 0, 4), PixelAt(in, 0, 4));
    ExpectShifted(1, 4, 1, 4, 1, 5);
    ExpectShifted(2, 4, 2, 4, 2, 6);
    ExpectShifted(7, 4, 7, 4, 7, 9);
    ExpectShifted(7, 17, 7, 17, 7, 16); // 22 mirrored at 19
    EXPECT_EQ(PixelAt(r.output, 2, 4), PixelAt(in, 2, 6));
    EXPECT_EQ(PixelAt(r.output, 8, 17), PixelAt(in, 8, 16));

    // Direction 90 turns the offsets onto -x.
    SetAngle(kDirection, 90);
    ASSERT_TRUE(Recorded(in, {}).ok());
    ExpectShifted(7, 4, 7, 4, 2, 4);
    ExpectShifted(2, 4, 2, 4, 0, 4);
}

TEST_F(MapshiftTest, EverySourceReadsItsValueOfTheMap)
{
    // One map colour, ARGB (200, 10, 100, 40), and the value each Source reads from it through the
    // host's colour callbacks (low bytes): luminance (30 x 10 + 59 x 100 + 11 x 40) / 100 = 66; hue
    // (2 x 90 + 30) x 256 / 540 = 99; saturation (90 x 255 + 50) / 100 = 230; I = -2249190, whose low
    // byte is 26; Q = -2471340, low byte 84.
    ShiftByTheValue();
    SetLayer(kDisplacementMap, host::LayerSource::Still(Plain(40, 30, PF_Pixel{200, 10, 100, 40})));
    const struct {
        Source source;
        int32_t value;
    } cases[] = {
        {kRed, 10},
        {kGreen, 100},
        {kBlue, 40},
        {kAlpha, 200},
        {kHue, 99},
        {kLuminance, 66},
        {kSaturation, 230},
        {kInPhaseChrominance, 26},
        {kQuadratureChrominance, 84},
    };
    const host::Image in = test::Card(40, 30, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "source " << c.source);
        SetPopup(kSource, c.source);
        ASSERT_TRUE(Recorded(in).ok());
        ExpectShifted(7, 3, 7, 3, 7 + c.value, 3);
    }
    // A value no menu offers reads as Luminance.
    fx->RawParam(kSource).u.pd.value = 12;
    ASSERT_TRUE(Recorded(in).ok());
    ExpectShifted(7, 3, 7, 3, 73, 3);
}

TEST_F(MapshiftTest, CyclesRotateOrFoldTheMapValue)
{
    // The map's red is its column, so pixel x reads x and samples x + w, w the cycled value; a w of 0
    // in Directional mode keeps the input pixel.
    ShiftByTheValue();
    SetPopup(kSource, kRed);
    SetLayer(kDisplacementMap, host::LayerSource::Still(RedRamp(256, 2)));
    const struct {
        CycleMode cycle;
        double degrees;
        bool excludeBlack;
        std::vector<std::pair<int32_t, int32_t>> values; // x, w
    } cases[] = {
        {kNormal, 0, false, {{0, 0}, {100, 100}, {255, 255}}},
        {kNormal, 90, false, {{0, 64}, {100, 164}, {192, 0}, {200, 8}}},          // k = 64
        {kNormal, -90, false, {{0, 192}, {64, 0}, {100, 36}}},                    // k = -64: + 192
        {kNormal, 360, false, {{0, 0}, {100, 100}}},                              // k = 256: the identity
        {kNormal, 45.1, false, {{0, 32}, {250, 26}}},                             // trunc(32.07)
        {kNormal, 90, true, {{0, 0}, {1, 65}, {192, 0}}},                         // black stays 0
        {kPhaseprism, 0, false, {{0, 0}, {100, 100}, {255, 255}}},                // row 0
        {kPhaseprism, 180, false, {{0, 255}, {100, 155}, {255, 0}}},              // row 255: 255 - v
        {kPhaseprism, 90, false, {{0, 127}, {128, 255}, {129, 254}, {200, 183}}}, // row 127
        {kPhaseprism, -32767, false, {{0, 10}, {10, 0}, {11, 1}}},                // row 500, the lowest angle
        {kPhaseprism, 180, true, {{0, 0}, {1, 254}}},
    };
    const host::Image in = test::Card(256, 2, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "cycle " << c.cycle << " at " << c.degrees << (c.excludeBlack ? " without black" : ""));
        SetPopup(kCycleMode, c.cycle);
        SetAngle(kInputCycle, c.degrees);
        SetCheckbox(kExcludeBlack, c.excludeBlack);
        const host::RenderResult r = Recorded(in);
        ASSERT_TRUE(r.ok());
        for (const auto& [x, w] : c.values) {
            if (w == 0) {
                ExpectKept(x, 1);
                EXPECT_EQ(PixelAt(r.output, x, 1), PixelAt(in, x, 1));
            } else {
                ExpectShifted(x, 1, x, 1, x + w, 1);
            }
        }
    }
}

TEST_F(MapshiftTest, BiDirectionalShiftsBothWaysAroundTheMiddle)
{
    // (w - 128) x 255 / 255: 128 samples its own place (still through the sampler), 0 goes 128 back.
    ShiftByTheValue();
    SetPopup(kSource, kRed);
    SetPopup(kMode, kBiDirectional);
    SetLayer(kDisplacementMap, host::LayerSource::Still(RedRamp(256, 2)));
    const host::Image in = test::Card(256, 2, false);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectShifted(128, 0, 128, 0, 128, 0);
    ExpectShifted(0, 0, 0, 0, -128, 0);
    ExpectShifted(255, 0, 255, 0, 382, 0);
    ExpectShifted(200, 1, 200, 1, 272, 1);

    // A mode no menu offers reads as Directional.
    fx->RawParam(kMode).u.pd.value = 3;
    ASSERT_TRUE(Recorded(in).ok());
    ExpectKept(0, 0);
    ExpectShifted(200, 1, 200, 1, 400, 1);
}

TEST_F(MapshiftTest, AMapOfAnotherSizeIsStretchedAndClamped)
{
    SetPopup(kSource, kRed);
    SetSlider(kDisplacement, 10);
    const host::Image in = test::Card(100, 60, false);

    // Twice the size: pixel (x, y) reads (2x, 2y).
    SetLayer(kDisplacementMap, host::LayerSource::Still(Plain(200, 120, PF_Pixel{255, 255, 0, 0})));
    ASSERT_TRUE(Recorded(in).ok());
    ExpectShifted(30, 20, 60, 40, 30, 30);
    ExpectShifted(99, 59, 198, 118, 99, 49); // 69 mirrored at 59

    // A tenth: (x / 10, y / 10) in floats, clamped to the map's last column and row.
    SetLayer(kDisplacementMap, host::LayerSource::Still(Plain(10, 6, PF_Pixel{255, 255, 0, 0})));
    ASSERT_TRUE(Recorded(in).ok());
    ExpectShifted(50, 30, 5, 3, 50, 40);
    ExpectShifted(99, 59, 9, 5, 99, 49);

    // One pixel for the whole layer.
    SetLayer(kDisplacementMap, host::LayerSource::Still(Plain(1, 1, PF_Pixel{255, 255, 0, 0})));
    ASSERT_TRUE(Recorded(in).ok());
    ExpectShifted(70, 10, 0, 0, 70, 20);
}

TEST_F(MapshiftTest, NoMapOrNoDisplacementIsACopyWithTheMapGivenBack)
{
    const host::Image in = test::TranslucentCard(30, 20, false);
    // No layer chosen, and a sequence outside its frames: no pixels.
    const host::LayerSource empties[] = {
        host::LayerSource::None(),
        host::LayerSource::Sequence(5, 9,
                                    [](int, host::Image* image, std::string*) {
                                        *image = Plain(30, 20, PF_Pixel{255, 255, 255, 255});
                                        return true;
                                    }),
    };
    for (const host::LayerSource& map : empties) {
        SetLayer(kDisplacementMap, map);
        const host::RenderResult r = Recorded(in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(r.output, in);
        EXPECT_EQ(Services(), (std::vector<std::string>{"checkout_param", "checkin_param", "copy"}));
        ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, in);
    }

    SetLayer(kDisplacementMap, host::LayerSource::Self());
    SetSlider(kDisplacement, 0);
    const host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(r.output, in);
    EXPECT_EQ(Services(), (std::vector<std::string>{"checkout_param", "checkin_param", "copy"}));
    ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, in);
}

TEST_F(MapshiftTest, AFailedCheckoutCopiesTheLayerAndIsReported)
{
    // The layer as it is, so that the output is defined, and the checkout's error rather than the
    // copy's success: the render did not do what was asked.
    const host::Image in = test::TranslucentCard(30, 20, false);
    for (PF_Err code : {PF_Err_OUT_OF_MEMORY, PF_Err_INTERNAL_STRUCT_DAMAGED}) {
        const host::RenderResult r = ExpectFailureReturned({host::Service::kCheckoutParam, 1, code}, in);
        EXPECT_EQ(r.output, in);
        ExpectLayerCheckedOutAndIn(kDisplacementMap, 0, code);
        EXPECT_FALSE(Called("iterate"));
    }
}

TEST_F(MapshiftTest, AFailedPassIsReportedAndTheMapGivenBack)
{
    const host::Image in = test::TranslucentCard(30, 20, false);
    ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, in);
    ExpectLayerCheckedOutAndIn(kDisplacementMap, 0);
    EXPECT_EQ(Services().back(), "checkin_param");
}

// After a good pass the map's check-in decides the result; a failed pass's error comes first.
TEST_F(MapshiftTest, AFailedCheckinIsReportedAfterAGoodPassOnly)
{
    const host::Image in = test::TranslucentCard(30, 20, false);
    ExpectFailureReturned({host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}, in);
    EXPECT_TRUE(Called("iterate"));
    const host::RenderResult both = RenderWithFaults(
        {{host::Service::kIterate, 1, PF_Interrupt_CANCEL}, {host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}},
        in);
    EXPECT_EQ(both.err, PF_Interrupt_CANCEL) << test::Describe(both);
}

TEST_F(MapshiftTest, TheMapComesFromItsSequenceAtTheRendersTime)
{
    // Frame f of the map is white with red 50 f; at frame 3 pixels shift by 150.
    ShiftByTheValue();
    SetPopup(kSource, kRed);
    SetLayer(kDisplacementMap, host::LayerSource::Sequence(0, 9, [](int frame, host::Image* image, std::string*) {
                 *image = Plain(20, 10, PF_Pixel{255, static_cast<uint8_t>(50 * frame), 0, 0});
                 return true;
             }));
    host::RenderRequest request;
    request.frame = 3;
    ASSERT_TRUE(Recorded(test::Card(20, 10, false), request).ok());
    ExpectLayerCheckedOutAndIn(kDisplacementMap, 300);
    ExpectShifted(4, 5, 4, 5, 154, 5);

    request.frame = 12; // past the map's frames: no map, a copy
    const host::Image in = test::Card(20, 10, false);
    const host::RenderResult r = Recorded(in, request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    ExpectLayerCheckedOutAndIn(kDisplacementMap, 1200);
}

TEST_F(MapshiftTest, DownsamplingDividesTheDisplacementByTheXFactorOnBothAxes)
{
    // Displacement 5 at a down-sample of 2 across (and 1 down) is 2.5 pixels, down the rows as well.
    SetLayer(kDisplacementMap, host::LayerSource::Still(Plain(40, 30, PF_Pixel{255, 255, 255, 255})));
    host::RenderRequest request;
    request.downsampleX = 2;
    ASSERT_TRUE(Recorded(test::Card(40, 30, false), request).ok());
    ExpectShifted(10, 10, 10, 10, 10, 12.5);
    ExpectShifted(19, 29, 19, 29, 19, 26.5); // 31.5 mirrored at 29
}

TEST_F(MapshiftTest, EdgeModesFoldTheShiftedSourceAtTheOutputsBounds)
{
    // White map, Displacement 20 along +x (Direction -90) and -x (Direction 90): pixel (150, 60) of
    // 160 x 120 reaches x = 170, pixel (10, 60) x = -10; the bound L is 159.
    SetLayer(kDisplacementMap, host::LayerSource::Still(Plain(160, 120, PF_Pixel{255, 255, 255, 255})));
    SetSlider(kDisplacement, 20);
    const host::Image in = test::Card(160, 120, false);
    const struct {
        int32_t mode;
        double left, right;
    } cases[] = {
        {1, -10, 170}, {2, 0, 159}, {3, 149, 11}, {4, 10, 148}, {0, -10, 170}, {7, -10, 170},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "edge behaviour " << c.mode);
        fx->RawParam(kEdgeBehavior).u.pd.value = c.mode;
        SetAngle(kDirection, 90);
        ASSERT_TRUE(Recorded(in).ok());
        ExpectShifted(10, 60, 10, 60, c.left, 60);
        SetAngle(kDirection, -90);
        ASSERT_TRUE(Recorded(in).ok());
        ExpectShifted(150, 60, 150, 60, c.right, 60);
    }
}

TEST_F(MapshiftTest, SuperSamplesEachSubPositionsMapValueAndShift)
{
    // Two samples per position, the map's and the layer's, 9 positions at High and 25 at Extreme, only
    // at best quality; values no menu offers act as Off.
    SetLayer(kDisplacementMap, host::LayerSource::Still(Plain(40, 30, PF_Pixel{255, 255, 255, 255})));
    SetSlider(kDisplacement, 10);
    const host::Image in = test::Card(40, 30, false);
    const struct {
        PF_Quality quality;
        int32_t mode;
        size_t samples;
    } counts[] = {
        {PF_Quality_HI, 1, 2}, {PF_Quality_HI, 2, 18}, {PF_Quality_HI, 3, 50}, {PF_Quality_LO, 2, 2},
        {PF_Quality_LO, 3, 2}, {PF_Quality_HI, 0, 2},  {PF_Quality_HI, 4, 2},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(::testing::Message() << "quality " << c.quality << " super-sample " << c.mode);
        fx->RawParam(kSuperSample).u.pd.value = c.mode;
        host::RenderRequest request;
        request.quality = c.quality;
        ASSERT_TRUE(Recorded(in, request).ok());
        EXPECT_EQ(SamplesAt(7, 3).size(), c.samples);
    }

    // Pixel (0, 25): each sub-position reads the map at its own place clamped into the map, and samples
    // 10 rows below itself, Mirror folding both ends.
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        ASSERT_TRUE(Recorded(in).ok());
        const std::vector<host::SampleCall> mine = SamplesAt(0, 25);
        const std::vector<test::Offset> offsets = test::SubPixelOffsets(mode);
        ASSERT_EQ(mine.size(), 2 * offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            const float px = static_cast<float>(offsets[i].x), py = static_cast<float>(25 + offsets[i].y);
            const float sy = static_cast<float>(py + 10.0);
            EXPECT_EQ(mine[2 * i].x, FixedAddHalfTruncated(px < 0 ? 0 : px)) << "sub " << i;
            EXPECT_EQ(mine[2 * i].y, FixedAddHalfTruncated(py)) << "sub " << i;
            EXPECT_EQ(mine[2 * i + 1].x, FixedAddHalfTruncated(px < 0 ? -px : px)) << "sub " << i;
            EXPECT_EQ(mine[2 * i + 1].y, FixedAddHalfTruncated(static_cast<float>(58.0 - sy))) << "sub " << i;
        }
    }

    // A sub-position whose map value cycles to 0 keeps the input pixel: the map is black up to column 19
    // and white from 20, so of pixel 19's nine only the three on its right read a value above 0.
    SetPopup(kSuperSample, 2);
    SetLayer(kDisplacementMap, host::LayerSource::Still(test::MakeImage8(40, 30, [](int32_t x, int32_t) {
                 const uint8_t v = x < 20 ? 0 : 255;
                 return PF_Pixel{255, v, v, v};
             })));
    ASSERT_TRUE(Recorded(in).ok());
    EXPECT_EQ(SamplesAt(19, 10).size(), 9u + 3u);
    EXPECT_EQ(SamplesAt(10, 10).size(), 9u);

    // A layer of one colour comes back unchanged: the resolve keeps full scale.
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        const host::Image white = Plain(40, 30, PF_Pixel{255, 255, 255, 255});
        const host::RenderResult r = test::RenderStill(*fx, white);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.output, white);
    }
}

TEST_F(MapshiftTest, OnePixelAndOneLineLayers)
{
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 30}, std::pair{30, 1}}) {
        for (int32_t edge : {kEdgeNone, kEdgeMirror}) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h << " edge " << edge);
            SetPopup(kEdgeBehavior, edge);
            SetLayer(kDisplacementMap, host::LayerSource::Self());
            const host::Image in = test::TranslucentCard(w, h, false);
            ASSERT_TRUE(Recorded(in).ok());
            SetLayer(kDisplacementMap, host::LayerSource::Still(RedRamp(3, 5)));
            ASSERT_TRUE(Recorded(in).ok());
        }
    }
}

} // namespace
