// QM Knotwarp through the stand-in host: the parameters, the crossed waves' 16.16 source positions,
// the distance map's weight (its colours, sizes, an empty layer, a failed checkout), the edge rule on the
// input extent, super-sampling, and the error paths with the map always handed back.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/distort/knotwarp/knotwarp.h"
#include "tests/support/effect_fixture.h"
#include "tests/support/map_layer.h"

namespace {

using namespace Knotwarp;

using test::Grey;

class KnotwarpTest : public test::MapLayerTest {
protected:
    KnotwarpTest() : MapLayerTest("Knotwarp") { }

    // Waves without a slope: every pixel moves down by the strength (sin 0 across, cos 0 down), from the
    // top left; no folding.
    void FlatField()
    {
        SetPoint(kOffset, 0, 0);
        SetFixed(kFieldDensityX, 0);
        SetFixed(kFieldDensityY, 0);
        SetPopup(kEdgeBehavior, kEdgeNone);
    }
};

TEST_F(KnotwarpTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity({"QM Knotwarp", "ADBE Knotwarp", "QM Knotwarp, v4.0.0\r\nKnotwarps a layer"});
    ExpectParams({
        test::Layer("Distance Map", 10),
        test::Point("Offset", 1, 50, 50, false),
        test::Angle("Angle", 2),
        test::FixedSlider("Knotwarp", 3, -1000, 1000, -100, 100, 25, 1),
        test::FixedSlider("Horizontal Stretch", 6, -50, 50, 1, 10, 1, 1),
        test::FixedSlider("Vertical Stretch", 7, -50, 50, 1, 10, 1, 1),
        test::FixedSlider("Field Density x", 4, -100, 100, -10, 10, 1, 1),
        test::FixedSlider("Field Density y", 5, -100, 100, -10, 10, 1, 1),
        test::Popup("Edge Behavior", 8, {"None", "Repeat", "Wrap", "Mirror"}, 4),
        test::Popup("Super Sample (for Best Quality)", 9, {"Off", "High", "Extreme"}, 1),
    });
}

TEST_F(KnotwarpTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 10)); }

TEST_F(KnotwarpTest, AnotherHostGetsOpaqueBlueAndNoCheckout) { ExpectOtherHostsGetOpaqueBlue(); }

TEST_F(KnotwarpTest, NoStrengthIsTheHostsCopyWithTheMapHandedBack)
{
    SetFixed(kKnotwarp, 0);
    SetLayer(kDistanceMap, host::LayerSource::Still(Grey(8, 6, false, 32768)));
    ExpectCopyWithMapHandedBack(kDistanceMap, [&](const host::Image&) {
        EXPECT_EQ(Services().back(), "copy") << "the map is handed back before the copy";
    });
}

TEST_F(KnotwarpTest, WavesMoveEachPixelByTheirStrength)
{
    // Offset (0, 0) and densities 50 (0.5 radian a pixel): pixel (3, 2) moves right by 25 sin(1) and down
    // by 25 cos(1.5), pixel (7, 5) by 25 sin(2.5) and 25 cos(3.5).
    SetPoint(kOffset, 0, 0);
    SetFixed(kFieldDensityX, 50);
    SetFixed(kFieldDensityY, 50);
    SetPopup(kEdgeBehavior, kEdgeNone);
    for (bool deep : {false, true}) {
        ASSERT_TRUE(Recorded(test::Card(40, 30, deep)).ok());
        ExpectSampled(3, 2, 1575274, 246968);   // (24.03677, 3.76843)
        ExpectSampled(7, 5, 1439289, -1206610); // (21.96180, -18.41142), truncated toward zero
        ExpectSampled(0, 0, 0, 25 << 16);       // sin 0 = 0, cos 0 = 1
    }

    // Without slopes the layer only shifts down by strengthY; the Angle turns the shift, the stretches
    // scale it per axis (0 removes it, negative reverses it) and the pixel aspect divides the horizontal.
    const struct {
        const char* what;
        double angle, horizontal, vertical;
        PF_RationalScale aspect;
        double x, y; // the source of pixel (10, 20)
    } cases[] = {
        {"down by the strength", 0, 1, 1, {1, 1}, 10, 45}, {"turned a quarter: right by it", 90, 1, 1, {1, 1}, 35, 20},
        {"vertical stretch 0", 0, 1, 0, {1, 1}, 10, 20},   {"vertical stretch -2", 0, 1, -2, {1, 1}, 10, -30},
        {"turned, aspect 2", 90, 1, 1, {2, 1}, 22.5, 20},  {"turned, horizontal stretch 3", 90, 3, 1, {1, 1}, 85, 20},
    };
    FlatField();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetAngle(kAngle, c.angle);
        SetFixed(kHorizontalStretch, c.horizontal);
        SetFixed(kVerticalStretch, c.vertical);
        host::RenderRequest request;
        request.pixelAspect = c.aspect;
        for (bool deep : {false, true}) {
            const host::RenderResult r = Recorded(test::Card(40, 30, deep), request);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            ExpectSampled(10, 20, FixedAddHalfTruncated(c.x), FixedAddHalfTruncated(c.y));
        }
    }
}

TEST_F(KnotwarpTest, DownsamplingKeepsThePattern)
{
    // At half resolution the densities double and the strength halves: density 25 with strength 50 at
    // factor 2 moves pixel (3, 2) as density 50 with strength 25 does at full size.
    SetPoint(kOffset, 0, 0);
    SetFixed(kFieldDensityX, 25);
    SetFixed(kFieldDensityY, 25);
    SetFixed(kKnotwarp, 50);
    SetPopup(kEdgeBehavior, kEdgeNone);
    host::RenderRequest request;
    request.downsampleX = 2;
    request.downsampleY = 2;
    ASSERT_TRUE(Recorded(test::Card(80, 60, false), request).ok());
    ExpectSampled(3, 2, 1575274, 246968);
}

TEST_F(KnotwarpTest, TheDistanceMapWeighsTheField)
{
    // Pixel (10, 20) moves down by 25 times the map's weight: black none, white all, 20 % grey a fifth
    // (at 16 bits the grey 6554 weighs 0.2000122: 5.0003 pixels); no map and an empty layer give the
    // full weight.
    FlatField();
    const struct {
        const char* what;
        host::LayerSource map;
        PF_Fixed y8, y16;
    } cases[] = {
        {"black", host::LayerSource::Still(Grey(40, 30, false, 0)), 20 << 16, 20 << 16},
        {"white", host::LayerSource::Still(Grey(40, 30, false, 32768)), 45 << 16, 45 << 16},
        {"grey 20 %", host::LayerSource::Still(Grey(40, 30, false, 6554)), 25 << 16, 1638420},
        {"none", host::LayerSource::None(), 45 << 16, 45 << 16},
        {"a sequence outside its frames", host::LayerSource::Sequence(5, 6, nullptr), 45 << 16, 45 << 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLayer(kDistanceMap, c.map);
        for (bool deep : {false, true}) {
            const host::RenderResult r = Recorded(test::Card(40, 30, deep));
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            ExpectLayerCheckedOutAndIn(kDistanceMap);
            const std::vector<host::SampleCall> mine = SamplesAt(10, 20);
            ASSERT_FALSE(mine.empty());
            const host::SampleCall& source = mine.back();
            EXPECT_EQ(source.x, 10 << 16);
            EXPECT_EQ(source.y, deep ? c.y16 : c.y8) << (deep ? "16 bits" : "8 bits");
        }
    }
}

TEST_F(KnotwarpTest, ChannelsAboveFullScaleWeighAsWhite)
{
    FlatField();
    host::Image map(4, 4, true);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            map.At16(x, y) = PF_Pixel16{65535, 65535, 65535, 65535};
        }
    }
    SetLayer(kDistanceMap, host::LayerSource::Still(map));
    ASSERT_TRUE(Recorded(test::Card(4, 4, true)).ok());
    EXPECT_EQ(SamplesAt(1, 2).back().y, 27 << 16);
}

TEST_F(KnotwarpTest, AMapOfAnotherSizeIsReadAtTheScaledPositionWithinIt)
{
    // A 10 x 10 map on a 40 x 30 output is read at (x / 4, y / 3), the last column and row holding the
    // rest; a 80 x 60 one at (2x, 2y).
    FlatField();
    const struct {
        int32_t w, h;
        int32_t x, y;
        PF_Fixed mx, my;
    } cases[] = {
        {10, 10, 20, 15, 5 << 16, 5 << 16},
        {10, 10, 39, 29, 9 << 16, 9 << 16}, // from (9.75, 9.67)
        {10, 10, 6, 4, FixedAddHalfTruncated(1.5),
         FixedAddHalfTruncated(static_cast<float>(4 * static_cast<double>(static_cast<float>(10.0 / 30.0))))},
        {80, 60, 39, 29, 78 << 16, 58 << 16},
    };
    for (const auto& c : cases) {
        SetLayer(kDistanceMap, host::LayerSource::Still(Grey(c.w, c.h, false, 32768)));
        ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
        const std::vector<host::SampleCall> mine = SamplesAt(c.x, c.y);
        ASSERT_EQ(mine.size(), 2u);
        EXPECT_EQ(mine[0].x, c.mx) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
        EXPECT_EQ(mine[0].y, c.my) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
    }
}

TEST_F(KnotwarpTest, TheMapIsReadAtTheFramesOwnTime)
{
    FlatField();
    // Frame 3's map is white, every other frame's black.
    SetLayer(kDistanceMap, host::LayerSource::Sequence(0, 9, [](int frame, host::Image* image, std::string*) {
                 *image = Grey(40, 30, false, frame == 3 ? 32768 : 0);
                 return true;
             }));
    host::RenderRequest request;
    request.frame = 3;
    ASSERT_TRUE(Recorded(test::Card(40, 30, false), request).ok());
    ExpectLayerCheckedOutAndIn(kDistanceMap, 300);
    EXPECT_EQ(SamplesAt(10, 20).back().y, 45 << 16);
}

TEST_F(KnotwarpTest, AFailedCheckoutDrawsAtFullWeightAndIsReported)
{
    // The black map would hold every pixel still; without it the field acts at full weight. The map
    // record is handed back all the same.
    FlatField();
    SetLayer(kDistanceMap, host::LayerSource::Still(Grey(40, 30, false, 0)));
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(40, 30, deep);
        const host::RenderResult r =
            ExpectFailureReturned({host::Service::kCheckoutParam, 1, PF_Err_OUT_OF_MEMORY}, input);
        EXPECT_EQ(Count("checkin_param"), 1);
        EXPECT_EQ(SamplesAt(10, 20).size(), 1u) << "no map read";
        ExpectSampled(10, 20, 10 << 16, 45 << 16);

        SetLayer(kDistanceMap, host::LayerSource::None());
        const host::RenderResult unmapped = test::RenderStill(*fx, input);
        EXPECT_EQ(r.output, unmapped.output);
        SetLayer(kDistanceMap, host::LayerSource::Still(Grey(40, 30, false, 0)));
    }
}

TEST_F(KnotwarpTest, IterateFailureIsReturnedAndTheMapHandedBack)
{
    SetLayer(kDistanceMap, host::LayerSource::Still(Grey(40, 30, false, 32768)));
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(20, 10, deep));
        EXPECT_EQ(Count("checkin_param"), 1);
    }
}

TEST_F(KnotwarpTest, TheCheckinsResultIsTheRendersUnlessTheStrengthIsZero)
{
    // After the pass the map's check-in decides the result; the copy of a zero strength ignores it.
    SetLayer(kDistanceMap, host::LayerSource::Still(Grey(40, 30, false, 32768)));
    const host::Image input = test::Card(20, 10, false);
    ExpectFailureReturned({host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}, input);
    EXPECT_TRUE(Called("iterate"));
    SetFixed(kKnotwarp, 0);
    const host::RenderResult copied =
        RenderWithFaults({{host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}}, input);
    EXPECT_TRUE(copied.ok()) << test::Describe(copied);
    EXPECT_EQ(copied.output, input);
}

TEST_F(KnotwarpTest, EdgeModesFoldOnTheInputExtent)
{
    // Pixel (10, 20) moves to y = 45; the extent's last row 29 bounds it: Repeat 29, Wrap 16, Mirror 13.
    // With an extent ending at row 20, Repeat holds it at 19.
    FlatField();
    const struct {
        int16_t mode;
        double y;
    } cases[] = {{kEdgeNone, 45}, {kEdgeRepeat, 29}, {kEdgeWrap, 16}, {kEdgeMirror, 13}};
    for (const auto& c : cases) {
        SetPopup(kEdgeBehavior, c.mode);
        ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
        ExpectSampled(10, 20, 10 << 16, FixedAddHalfTruncated(c.y));
    }
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 20, 40};
    ASSERT_TRUE(Recorded(test::Card(40, 30, false), request).ok());
    ExpectSampled(10, 20, 10 << 16, 19 << 16);

    // An empty extent leaves no row or column to fold into (bounds -1): every folded position is 0.
    request.extentHint = PF_Rect{0, 0, 0, 0};
    for (int16_t mode : {kEdgeRepeat, kEdgeWrap, kEdgeMirror}) {
        SetPopup(kEdgeBehavior, mode);
        ASSERT_TRUE(Recorded(test::Card(40, 30, false), request).ok());
        ExpectSampled(10, 20, 0, 0);
        ExpectSampled(0, 0, 0, 0);
    }
}

TEST_F(KnotwarpTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    ExpectSuperSampleCounts(kSuperSample, test::Card(40, 30, false), {{7, 3}, {39, 29}});
}

TEST_F(KnotwarpTest, SuperSampledTwinWeighsEverySubPositionByThePixelsOwnMapRead)
{
    // A 20 % grey map is read once, at the pixel itself, before the sub-positions; each sub-position then
    // moves by its own waves times that weight.
    SetPoint(kOffset, 0, 0);
    SetFixed(kFieldDensityX, 50);
    SetFixed(kFieldDensityY, 50);
    SetPopup(kEdgeBehavior, kEdgeNone);
    SetLayer(kDistanceMap, host::LayerSource::Still(Grey(40, 30, false, 6554)));
    const float w = 0.2f; // the 8-bit grey 51: luminance 5100 of 25500
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
        std::vector<host::SampleCall> mine = SamplesAt(5, 7);
        ASSERT_EQ(mine.size(), mode == 2 ? 10u : 26u);
        EXPECT_EQ(mine[0].x, 5 << 16);
        EXPECT_EQ(mine[0].y, 7 << 16);
        const std::vector<test::Offset> offsets = test::SubPixelOffsets(mode);
        for (size_t i = 0; i < offsets.size(); ++i) {
            const float px = static_cast<float>(5 + offsets[i].x);
            const float py = static_cast<float>(7 + offsets[i].y);
            float u = static_cast<float>(std::sin(py * 0.5));
            float v = static_cast<float>(std::cos(px * 0.5));
            u = static_cast<float>(static_cast<double>(u) * w);
            v = static_cast<float>(static_cast<double>(v) * w);
            const float sx = static_cast<float>(px + static_cast<double>(static_cast<float>(u * 25.0)));
            const float sy = static_cast<float>(py + static_cast<double>(static_cast<float>(v * 25.0)));
            EXPECT_EQ(mine[i + 1].x, FixedAddHalfTruncated(sx)) << "sub " << i;
            EXPECT_EQ(mine[i + 1].y, FixedAddHalfTruncated(sy)) << "sub " << i;
        }
    }
}

TEST_F(KnotwarpTest, SuperSampledResolveKeepsFullScaleAtBothDepths)
{
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    ExpectUniformLayerKeptBySuperSampling(kSuperSample, PF_Pixel16{32768, 0, 32768, 32768});
}

TEST_F(KnotwarpTest, OnePixelLayersAndMaps)
{
    // One pixel: every fold lands on it, with a map or without.
    ExpectOnePixelLayerKept(
        kEdgeBehavior, kDistanceMap,
        {host::LayerSource::None(), host::LayerSource::Self(), host::LayerSource::Still(Grey(1, 1, false, 32768))});
}

} // namespace
