// QM Gyrotunnel through the stand-in host: the parameters, the tube's 16.16 source positions for chosen
// pixels (worked from the mapping), tiling, mirrors, stagger and movement, the depth map with its
// per-pixel random scatter (repeatable on one thread), the alpha fade, Morph to Source, super-sampling,
// the scatter control's update on a change of "Render", and the divisions by zero the settings can ask for.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "effects/distort/gyrotunnel/gyrotunnel.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Gyrotunnel;

class GyrotunnelTest : public test::EffectTest {
protected:
    GyrotunnelTest() : EffectTest("Gyrotunnel") { }

    // A 60 x 80 card (diagonal 100, centre (30, 40)) seen down a tube from its centre, Field of View 100:
    // the depth extent is 100, so z = d / 10 with d = r + 100.
    void CentredTube()
    {
        SetPoint(kCenter, 30, 40);
        SetFixed(kFieldOfView, 100);
    }

    // The same card, Flat, the Center at (58, 40): the depth extent 100 + 28 = 128 makes the axial scale
    // 2 / 128 per Y tile exactly, so pixel rows follow d / 64.
    void FlatTube()
    {
        SetPopup(kMotion, kFlat);
        SetPoint(kCenter, 58, 40);
        SetSlider(kYTiles, 1);
    }

    host::Image Image(bool deep) const { return test::Card(60, 80, deep); }
};

TEST_F(GyrotunnelTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity({"QM Gyrotunnel", "QM Gyrotunnel", "QM Gyrotunnel, v4.0.0\rPowerful Vortex Effect"});
    test::ParamRow scatter = test::PercentSlider("Depth Map Scatter", 3, 0);
    scatter.flags = PF_ParamFlag_START_COLLAPSED;
    scatter.uiFlags = PF_PUI_DISABLED;
    ExpectParams({
        test::Popup("Motion", 1, {"Concentric", "Warped", "Axial Warp", "Flat"}, 1),
        test::WithFlags(test::Popup("Render", 1, {"Normal", "Depth Map"}, 1), PF_ParamFlag_SUPERVISE),
        scatter,
        test::Point("Center", 4, 50, 50, false),
        test::Angle("Movement", 5),
        test::Angle("Angle", 6),
        test::Angle("Spiral", 7),
        test::FixedSlider("Spiral Depth", 9, 0, 100, 0, 100, 3, 2),
        test::FixedSlider("Field of View", 9, 1, 500, 1, 500, 120, 2),
        test::Popup("Scaling", 10, {"Uniform (x only)", "Non-Uniform (x & y)"}, 1),
        test::FixedSlider("Scale x", 11, FixedToDouble(655), 100, FixedToDouble(6553), 10, 1, 1),
        test::WithFlags(test::FixedSlider("Scale y", 12, FixedToDouble(655), 100, FixedToDouble(6553), 10, 1, 1),
                        PF_ParamFlag_START_COLLAPSED),
        test::Slider("X Tiles", 13, 1, 100, 1, 10, 4),
        test::Slider("Y Tiles", 14, 1, 100, 1, 10, 2),
        test::Checkbox("Mirror Horizontal", 15, "On", true),
        test::Checkbox("Mirror Vertical", 16, "On", true),
        test::Checkbox("Stagger", 17, "On", false),
        test::Angle("Post Roll", 18),
        test::Point("Offset", 19, 0, 0, false),
        test::PercentSlider("Alpha Fade", 20, 0),
        test::PercentSlider("Morph to Source", 21, 0),
        test::Popup("Super Sample (for Best Quality)", 22, {"Off", "High", "Extreme"}, 1),
    });
}

TEST_F(GyrotunnelTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 22)); }

TEST_F(GyrotunnelTest, FlatRowsFollowTheDepthRadius)
{
    // Left of the Center on its row the angle is 0: 2000 pi's float leaves 0.00023969541 radian, column
    // 0.00023969541 x 60 / 2 pi x 4 = 0.0091557 (600 in 16.16). Rows: u = 2 - fmod(d / 64, 2), mirrored
    // above 1, row 79 + 79 u, mirrored back into 0..79.
    //   (30, 40): d = 128, u = 2 -> 0, row 79;
    //   (10, 40): d = 148, u = 1.6875 -> 0.3125, row 103.6875 -> 54.3125;
    //   (58, 8):  straight above, a quarter turn: column 60.009 in the second (mirrored) copy -> 59.991,
    //             held at 59; d = 132, u = 1.9375 -> 0.0625, row 83.9375 -> 74.0625.
    FlatTube();
    for (bool deep : {false, true}) {
        ASSERT_TRUE(Recorded(Image(deep)).ok());
        ExpectSampled(30, 40, 600, 79 << 16);
        ExpectSampled(10, 40, 600, 3559424);
        ExpectSampled(58, 8, 59 << 16, 4853760);
        ExpectSampled(58, 72, 59 << 16, 4853760); // a three-quarter turn, the fourth copy
    }

    // A pixel aspect of 2 doubles horizontal distances: (44, 40) lies 28 out, as (30, 40) did.
    host::RenderRequest request;
    request.pixelAspect = PF_RationalScale{2, 1};
    ASSERT_TRUE(Recorded(Image(false), request).ok());
    ExpectSampled(44, 40, 600, 79 << 16);

    // Down-sampled by 2 the radius offset is 50: (30, 40) of the 60 x 80 layer has d = 78, u = 0.78125,
    // row 140.71875 -> 17.28125.
    SetPoint(kCenter, 116, 80);
    request = {};
    request.downsampleX = 2;
    request.downsampleY = 2;
    ASSERT_TRUE(Recorded(test::Card(120, 160, false), request).ok());
    ExpectSampled(30, 40, 600, 1132544);
}

TEST_F(GyrotunnelTest, TheLayerGoesRoundXTilesTimesEverySecondCopyMirrored)
{
    // Ten pixels from the Center, left, above, right and below (a quarter turn apart); all four take row
    // 64.63636 (u = 2 / 11). Four tiles put the columns at the start of copies 1 to 4, the second and
    // fourth mirrored to the far end (held at 59); two tiles at 0, 30 and 60 (the second copy's mirrored
    // 30.014 is 29.986).
    CentredTube();
    const struct {
        int32_t tiles;
        bool mirror;
        PF_Fixed left, above, right, below;
    } cases[] = {
        {4, true, 600, 59 << 16, 600, 59 << 16},
        {4, false, 600, 600, 600, 600},
        {2, true, 300, 1966380, 59 << 16, 1965780},
        {2, false, 300, 1966380, 300, 1966380},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tiles << " tiles" << (c.mirror ? ", mirrored" : ""));
        SetSlider(kXTiles, c.tiles);
        SetCheckbox(kMirrorHorizontal, c.mirror);
        for (bool deep : {false, true}) {
            ASSERT_TRUE(Recorded(Image(deep)).ok());
            ExpectSampled(20, 40, c.left, 4236009);
            ExpectSampled(30, 30, c.above, 4236009);
            ExpectSampled(40, 40, c.right, 4236009);
            ExpectSampled(30, 50, c.below, 4236009);
        }
    }
    // Post Roll 90 turns the pixel left of the Center to below it.
    SetSlider(kXTiles, 4);
    SetCheckbox(kMirrorHorizontal, true);
    SetAngle(kPostRoll, 90);
    ASSERT_TRUE(Recorded(Image(false)).ok());
    ExpectSampled(20, 40, 59 << 16, 4236009);
}

TEST_F(GyrotunnelTest, MovementSlidesAlongTheTubeAndStaggerTurnsItsSecondHalf)
{
    // Movement 180 adds 1 to u (2 / 11 -> 13 / 11, mirrored to 9 / 11: row 14.36364); 360 is a whole
    // period. With Stagger the rows where u reaches 1 turn by half a tile: the column moves 30 on.
    CentredTube();
    const struct {
        double movement;
        bool stagger;
        PF_Fixed x, y;
    } cases[] = {
        {0, false, 600, 4236009}, {180, false, 600, 941335},    {360, false, 600, 4236009},
        {0, true, 600, 4236009},  {180, true, 1966680, 941335}, {-180, true, 1966680, 941335},
    };
    for (const auto& c : cases) {
        SetAngle(kMovement, c.movement);
        SetCheckbox(kStagger, c.stagger);
        ASSERT_TRUE(Recorded(Image(false)).ok());
        ExpectSampled(20, 40, c.x, c.y);
    }
    // A whole turn gives the same picture.
    SetCheckbox(kStagger, true);
    SetAngle(kMovement, 0);
    const host::RenderResult still = test::RenderStill(*fx, Image(true));
    SetAngle(kMovement, 360);
    EXPECT_TRUE(test::SameImage(test::RenderStill(*fx, Image(true)).output, still.output));
}

TEST_F(GyrotunnelTest, ScaleYActsOnlyWhenNonUniform)
{
    CentredTube();
    SetFixed(kScaleX, 2);
    const host::Image input = Image(false);
    const host::Image uniform = test::RenderStill(*fx, input).output;
    SetFixed(kScaleY, 0.5);
    EXPECT_TRUE(test::SameImage(test::RenderStill(*fx, input).output, uniform));
    SetPopup(kScaling, kNonUniform);
    EXPECT_FALSE(test::RenderStill(*fx, input).output == uniform);
    SetFixed(kScaleY, 2);
    EXPECT_TRUE(test::SameImage(test::RenderStill(*fx, input).output, uniform));
}

TEST_F(GyrotunnelTest, AlphaFadeGrowsWithTheSquareOfTheDepth)
{
    // Alpha Fade 100 %: the radius is hypot(30, 40) = 50 from the origin; alpha is 0 at the Center
    // (n = 0), a quarter 25 pixels out, 0.64 at 40, (48.6 / 50)^2 at the corner (59, 79), and untouched
    // from 50 on (the corner (0, 0)).
    CentredTube();
    SetFixed(kAlphaFade, 100);
    const struct {
        int32_t x, y;
        int32_t a8, a16;
    } cases[] = {{30, 40, 0, 0}, {30, 15, 63, 8192}, {30, 0, 163, 20971}, {59, 79, 240, 30959}, {0, 0, 255, 32768}};
    for (bool deep : {false, true}) {
        const host::RenderResult r = test::RenderStill(*fx, Image(deep));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        for (const auto& c : cases) {
            EXPECT_EQ(test::PixelAt(r.output, c.x, c.y).a, deep ? c.a16 : c.a8) << c.x << "," << c.y;
        }
    }
    // Morph to Source shrinks the fade: at 50 % the radius is 25, so 25 pixels out is untouched.
    SetFixed(kMorphToSource, 50);
    const host::RenderResult r = test::RenderStill(*fx, Image(false));
    EXPECT_EQ(test::PixelAt(r.output, 30, 15).a, 255);
}

TEST_F(GyrotunnelTest, FullMorphIsTheHostsCopyInNormalAndWhiteInTheDepthMap)
{
    SetFixed(kMorphToSource, 100);
    for (bool deep : {false, true}) {
        const host::Image input = Image(deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(r.output, input);
        EXPECT_FALSE(Called("iterate"));
        ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, input);

        SetPopup(kRender, kDepthMap);
        SetFixed(kDepthMapScatter, 80);
        const host::RenderResult white = Recorded(input);
        ASSERT_TRUE(white.ok()) << test::Describe(white);
        EXPECT_TRUE(samples.empty());
        const int32_t full = deep ? 32768 : 255;
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{30, 40}, std::pair{59, 79}}) {
            EXPECT_EQ(test::PixelAt(white.output, x, y), (test::Px{full, full, full, full}));
        }
        SetPopup(kRender, kNormal);
        SetFixed(kDepthMapScatter, 0);
    }
    // Half way, each source moves half way back to the pixel itself: (30, 40) from (0.0091557, 63.2).
    SetFixed(kMorphToSource, 50);
    CentredTube();
    ASSERT_TRUE(Recorded(Image(false)).ok());
    ExpectSampled(30, 40,
                  FixedAddHalfTruncated(static_cast<float>(0.009155689738690853 + 0.5 * (30 - 0.009155689738690853))),
                  FixedAddHalfTruncated(static_cast<float>(63.19999694824219 + 0.5 * (40 - 63.19999694824219))));
}

TEST_F(GyrotunnelTest, DepthMapMorphAddsItsShareOfTheUnroundedRest)
{
    // Field of View 10 on the centred card: two pixels above the Center d = 102, z = 1.02 (the float
    // 1.01999998), grey 255 - 255 / z = 4.99999523. Morph 40 % adds 0.4 x 250.00000477: 104.99999714,
    // the float 105 (the rest rounded to the float 250 would give 104.99999523, the float just below 105,
    // and grey 104). At 16 bits the grey is 642.509216 and Morph 49 % adds 0.49 x 32125.490784:
    // 16383.9997, the float 16384.
    CentredTube();
    SetFixed(kFieldOfView, 10);
    SetPopup(kRender, kDepthMap);
    SetFixed(kMorphToSource, 40);
    EXPECT_EQ(test::PixelAt(test::RenderStill(*fx, Image(false)).output, 30, 38), (test::Px{255, 105, 105, 105}));
    SetFixed(kMorphToSource, 49);
    EXPECT_EQ(test::PixelAt(test::RenderStill(*fx, Image(true)).output, 30, 38),
              (test::Px{32768, 16384, 16384, 16384}));
}

TEST_F(GyrotunnelTest, TheDepthMapIsGreyByDepth)
{
    // Field of View 16 on the centred 60 x 80 card: depthScale 16 / 1000, so the Center (d = 100) has
    // z = 1.6 and grey 255 - 255 / 1.6 = 95.6; 25 pixels out z = 2 and grey 127.5; the corner (d = 150)
    // 148.75. 16 bits: 12288, 16384, 19114. Morph 50 % takes half the rest: 175 and 22528.
    CentredTube();
    SetFixed(kFieldOfView, 16);
    SetPopup(kRender, kDepthMap);
    const struct {
        int32_t x, y, v8, v16;
    } cases[] = {{30, 40, 95, 12288}, {30, 15, 127, 16384}, {0, 0, 148, 19114}};
    for (bool deep : {false, true}) {
        const host::RenderResult r = Recorded(Image(deep));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_TRUE(samples.empty()) << "the depth map samples nothing";
        const int32_t full = deep ? 32768 : 255;
        for (const auto& c : cases) {
            const int32_t v = deep ? c.v16 : c.v8;
            EXPECT_EQ(test::PixelAt(r.output, c.x, c.y), (test::Px{full, v, v, v})) << c.x << "," << c.y;
        }
    }
    SetFixed(kMorphToSource, 50);
    EXPECT_EQ(test::PixelAt(test::RenderStill(*fx, Image(false)).output, 30, 40), (test::Px{255, 175, 175, 175}));
    EXPECT_EQ(test::PixelAt(test::RenderStill(*fx, Image(true)).output, 30, 40),
              (test::Px{32768, 22528, 22528, 22528}));
}

TEST_F(GyrotunnelTest, ScatterDrawsOnePerPixelInRowOrderOnOneThread)
{
    // A 3 x 2 card, Center (1, 1), Field of View 1, scatter 100 %: each pixel's depth moves by
    // (draw / 32768 - 0.5) x 100, the draws following the generator from seed 0 (0, 21468, 9988, 22117,
    // 3498, 16927) in row order. Without scatter the greys are 151 but the Center's 150.
    test::TestHost().SetThreads(1);
    SetPoint(kCenter, 1, 1);
    SetFixed(kFieldOfView, 1);
    SetPopup(kRender, kDepthMap);
    SetFixed(kDepthMapScatter, 100);
    const int32_t want8[6] = {51, 165, 127, 166, 82, 153};
    const int32_t want16[6] = {6601, 21221, 16340, 21414, 10595, 19663};
    for (bool deep : {false, true}) {
        const host::RenderResult first = test::RenderStill(*fx, test::Card(3, 2, deep));
        const host::RenderResult again = test::RenderStill(*fx, test::Card(3, 2, deep));
        ASSERT_TRUE(first.ok() && again.ok());
        EXPECT_EQ(first.output, again.output) << "the generator starts over every render";
        for (int32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(test::PixelAt(first.output, i % 3, i / 3).r, deep ? want16[i] : want8[i]) << "pixel " << i;
        }
    }
    test::TestHost().SetThreads(0);
}

// Every run and every thread count gives the scattered depth map of one thread in row order: the digests
// are of frames rendered one thread at a time before each pixel took its draw by its place in the frame.
TEST_F(GyrotunnelTest, ScatteredDepthMapIsTheSameOnEveryRunAndThreadCount)
{
    SetPopup(kRender, kDepthMap);
    SetFixed(kDepthMapScatter, 100);
    const struct {
        bool deep;
        uint64_t digest;
    } cases[] = {{false, 0x43e760c6a117913au}, {true, 0x5a39b4c427cd0704u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deep ? "16 bits" : "8 bits");
        EXPECT_EQ(SameFrameOnEveryThreadCount(test::Card(256, 256, c.deep)), c.digest);
    }
}

TEST_F(GyrotunnelTest, SettingsThatDivideByZeroRenderDefinedPixels)
{
    // - Warped with an extent centred on the origin has no layer centre to warp toward: it turns about
    //   the Center as Concentric does, and the Alpha Fade has no radius.
    // - A 60 x 80 card has a depth extent of 100, the radius offset: the twist has no span, so only the
    //   far end (the Center pixel) turns by the Spiral.
    // - A depth of 0 (down-sampled by 2, the Center at the first pixel, whose draw is 0, scatter 100 %)
    //   is infinitely far: black.
    CentredTube();
    host::RenderRequest origin;
    origin.extentHint = PF_Rect{0, 0, 0, 0};
    const host::RenderResult concentric = test::RenderStill(*fx, Image(false), origin);
    SetPopup(kMotion, kWarped);
    const host::RenderResult warped = test::RenderStill(*fx, Image(false), origin);
    ASSERT_TRUE(concentric.ok() && warped.ok());
    EXPECT_TRUE(test::SameImage(warped.output, concentric.output));
    // The fade's radius is measured from the origin to that centre: 0, so nothing fades.
    SetPopup(kMotion, kConcentric);
    SetFixed(kAlphaFade, 100);
    const host::RenderResult faded = test::RenderStill(*fx, Image(false), origin);
    ASSERT_TRUE(faded.ok());
    EXPECT_TRUE(test::SameImage(faded.output, concentric.output));
    SetFixed(kAlphaFade, 0);

    SetPopup(kMotion, kConcentric);
    const auto byPixel = [](std::vector<host::SampleCall> all) {
        std::sort(all.begin(), all.end(), [](const host::SampleCall& a, const host::SampleCall& b) {
            return std::pair{a.pixelY, a.pixelX} < std::pair{b.pixelY, b.pixelX};
        });
        return all;
    };
    ASSERT_TRUE(Recorded(Image(false)).ok());
    const std::vector<host::SampleCall> straight = byPixel(samples);
    SetAngle(kSpiral, 90);
    ASSERT_TRUE(Recorded(Image(false)).ok());
    samples = byPixel(samples);
    ASSERT_EQ(samples.size(), straight.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool center = samples[i].pixelX == 30 && samples[i].pixelY == 40;
        EXPECT_EQ(samples[i].x != straight[i].x, center) << samples[i].pixelX << "," << samples[i].pixelY;
    }

    test::TestHost().SetThreads(1);
    SetAngle(kSpiral, 0);
    SetPoint(kCenter, 0, 0);
    SetPopup(kRender, kDepthMap);
    SetFixed(kDepthMapScatter, 100);
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 2;
    for (bool deep : {false, true}) {
        const host::RenderResult r = test::RenderStill(*fx, test::Card(8, 8, deep), half);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(test::PixelAt(r.output, 0, 0), (test::Px{deep ? 32768 : 255, 0, 0, 0}));
    }
    test::TestHost().SetThreads(0);
}

TEST_F(GyrotunnelTest, ValuesOutsideTheirRangesRenderWithoutFault)
{
    // What a damaged project could hand over: no tiles, no scale, no field of view, no spiral depth,
    // unknown pop-up values; each renders (the sanitizer build checks the arithmetic).
    const struct {
        const char* what;
        int index;
        int32_t raw;
    } cases[] = {
        {"X Tiles 0", kXTiles, 0},
        {"Y Tiles 0", kYTiles, 0},
        {"X Tiles -3", kXTiles, -3},
        {"Scale x 0", kScaleX, 0},
        {"Scale y 0", kScaleY, 0},
        {"Field of View 0", kFieldOfView, 0},
        {"Spiral Depth -2", kSpiralDepth, -2 << 16},
        {"Motion 9", kMotion, 9},
        {"Render 3", kRender, 3},
        {"Scaling 0", kScaling, 0},
        {"Alpha Fade -50", kAlphaFade, -50 << 16},
        {"Morph 150", kMorphToSource, 150 << 16},
    };
    SetAngle(kSpiral, 200);
    SetFixed(kAlphaFade, 40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PF_ParamDef& def = fx->RawParam(c.index);
        const PF_ParamDef saved = def;
        switch (def.param_type) {
        case PF_Param_SLIDER: def.u.sd.value = c.raw; break;
        case PF_Param_FIX_SLIDER: def.u.fd.value = c.raw; break;
        case PF_Param_POPUP: def.u.pd.value = c.raw; break;
        default: FAIL() << "no raw value for this type";
        }
        for (int16_t render : {kNormal, kDepthMap}) {
            if (c.index != kRender) {
                fx->RawParam(kRender).u.pd.value = render;
            }
            for (bool deep : {false, true}) {
                const host::RenderResult r = test::RenderStill(*fx, test::Card(9, 7, deep));
                EXPECT_TRUE(r.ok()) << test::Describe(r);
            }
        }
        def = saved;
        fx->RawParam(kRender).u.pd.value = kNormal;
    }
}

TEST_F(GyrotunnelTest, OnePixelLayers)
{
    for (int16_t motion : {kConcentric, kWarped, kAxialWarp, kFlat}) {
        SetPopup(kMotion, motion);
        for (bool deep : {false, true}) {
            const host::Image input = test::Card(1, 1, deep);
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(r.output, input);
        }
    }
}

TEST_F(GyrotunnelTest, SuperSamplesAroundTheOffsetPixelOnlyInNormal)
{
    ExpectSuperSampleCounts(kSuperSample, Image(false), {{7, 3}, {59, 79}});

    // Offset (10, 0): pixel (40, 40) stands at (30, 40) of the tube. The middle sub-position (index 8 of
    // 9, 12 of 25) is that point itself and samples where the plain pixel does; the others lie around
    // it.
    CentredTube();
    SetPoint(kOffset, 10, 0);
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        ASSERT_TRUE(Recorded(Image(false)).ok());
        const std::vector<host::SampleCall> mine = SamplesAt(40, 40);
        ASSERT_EQ(mine.size(), mode == 2 ? 9u : 25u);
        const host::SampleCall& middle = mine[mode == 2 ? 8 : 12];
        EXPECT_EQ(middle.x, 600);
        EXPECT_EQ(middle.y, 4141875); // row 63.2 (u = 0.2)
        EXPECT_NE(mine[0].y, middle.y);
    }

    // The depth map is never super-sampled.
    SetPopup(kSuperSample, 3);
    SetPopup(kRender, kDepthMap);
    ASSERT_TRUE(Recorded(Image(false)).ok());
    EXPECT_TRUE(samples.empty());
    const host::Image super = test::RenderStill(*fx, Image(false)).output;
    SetPopup(kSuperSample, 1);
    EXPECT_TRUE(test::SameImage(test::RenderStill(*fx, Image(false)).output, super));
}

TEST_F(GyrotunnelTest, SuperSampledResolveKeepsFullScaleAtBothDepths)
{
    ExpectUniformLayerKeptBySuperSampling(kSuperSample, PF_Pixel16{32768, 0, 32768, 0});
}

TEST_F(GyrotunnelTest, IterateFailureIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(20, 10, deep));
        SetPopup(kRender, kDepthMap);
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(20, 10, deep));
        SetPopup(kRender, kNormal);
    }
}

// ---- the scatter control --------------------------------------------------------------------------------

class GyrotunnelChangeTest : public GyrotunnelTest {
protected:
    // Sets "Render" with the host's record on; the host sends command 13 for it.
    void ChangeRender(int32_t value)
    {
        test::TestHost().ClearRecord();
        test::TestHost().Record(true);
        SetPopup(kRender, value);
        test::TestHost().Record(false);
        calls = test::TestHost().Calls();
    }
    PF_ParamUIFlags ScatterUiFlags() const { return fx->params()[kDepthMapScatter].def.ui_flags; }
};

TEST_F(GyrotunnelChangeTest, DepthMapEnablesTheScatterAndNormalDisablesIt)
{
    const struct {
        int32_t render;
        int64_t disabled; // ui_flags of the control
    } changes[] = {{kDepthMap, 0}, {kNormal, PF_PUI_DISABLED}, {kDepthMap, 0}};
    for (const auto& [render, disabled] : changes) {
        ChangeRender(render);
        EXPECT_EQ(fx->lastChangeError(), PF_Err_NONE);
        EXPECT_NE(fx->lastChangeOutFlags() & PF_OutFlag_FORCE_RERENDER, 0);
        EXPECT_EQ(Services(), (std::vector<std::string>{"acquire_suite", "update_param_ui", "release_suite"}));
        const std::vector<host::HostCall> updates = CallsOf("update_param_ui");
        ASSERT_EQ(updates.size(), 1u);
        // index, flags (collapsed), ui_flags; the label unchanged.
        EXPECT_EQ(updates[0].args, (std::vector<int64_t>{kDepthMapScatter, PF_ParamFlag_START_COLLAPSED, disabled}));
        EXPECT_EQ(updates[0].text, "Depth Map Scatter");
        EXPECT_EQ(CallsOf("acquire_suite").at(0).text, "PF Param Utils Suite");
        EXPECT_EQ(CallsOf("acquire_suite").at(0).args, (std::vector<int64_t>{1}));
        EXPECT_EQ(CallsOf("release_suite").at(0).text, "PF Param Utils Suite");
        EXPECT_EQ(ScatterUiFlags(), disabled);
    }
    EXPECT_TRUE(fx->warnings().empty()) << "no suite left acquired";
}

TEST_F(GyrotunnelChangeTest, WithoutTheSuiteTheControlStaysAsItIsAndTheRenderIsForced)
{
    // A host that withholds the suite, or fails to hand it over: no update, nothing to release, and the
    // change still succeeds and forces a render.
    for (int withhold : {0, 1}) {
        if (withhold) {
            test::TestHost().WithholdSuite("PF Param Utils Suite");
        } else {
            test::TestHost().FailNth(host::Service::kAcquireSuite, 1, PF_Err_BAD_CALLBACK_PARAM);
        }
        ChangeRender(kDepthMap);
        test::TestHost().ClearFaults();
        EXPECT_EQ(fx->lastChangeError(), PF_Err_NONE);
        EXPECT_NE(fx->lastChangeOutFlags() & PF_OutFlag_FORCE_RERENDER, 0);
        EXPECT_EQ(Services(), (std::vector<std::string>{"acquire_suite"}));
        EXPECT_EQ(ScatterUiFlags(), PF_PUI_DISABLED);
        EXPECT_TRUE(fx->warnings().empty());
        SetPopup(kRender, kNormal);
    }
}

TEST_F(GyrotunnelChangeTest, OtherCommandsAndParametersLeaveTheControlAlone)
{
    // Only "Render" is supervised: setting another parameter sends no command 13.
    test::TestHost().ClearRecord();
    test::TestHost().Record(true);
    SetFixed(kDepthMapScatter, 20);
    SetPopup(kMotion, kFlat);
    test::TestHost().Record(false);
    EXPECT_TRUE(test::TestHost().Calls().empty());
    EXPECT_EQ(ScatterUiFlags(), PF_PUI_DISABLED);
}

} // namespace
