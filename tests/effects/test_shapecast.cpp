// QM Shapecast through the stand-in host: identity and parameters, the number of sample offsets per
// shape worked from the outline lengths, their 16.16 positions (end points exactly, rotations within a
// few units), the pixel aspect and down-sampling, the bounds that skip the last column and row, every
// mode worked by hand on a small fixture at both depths (with Modify Alpha off and a blend), the
// pass-throughs, Edges at Radius 0, the 65535-point caps, the Context in memory from the host, the shape
// controls renamed and enabled through the suites (pairing, withheld suites), and the host's errors.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/stylize/shapecast/shapecast.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Shapecast;
using test::Px;

constexpr double kPi = 3.14159265358979323846;
constexpr PF_Fixed kOne = 65536;

// v in 16.16 as an effect hands a position to the sampler; -1 gives -65535.
PF_Fixed Fx(double v) { return FixedAddHalfTruncated(v); }

class ShapecastTest : public test::EffectTest {
protected:
    ShapecastTest() : EffectTest("Shapecast") { }

    // The offsets pixel (x, y) sampled, as pixels from it, in order.
    std::vector<std::pair<double, double>> Offsets(int32_t x, int32_t y) const
    {
        std::vector<std::pair<double, double>> out;
        for (const host::SampleCall& s : SamplesAt(x, y)) {
            out.emplace_back(FixedToDouble(s.x) - x, FixedToDouble(s.y) - y);
        }
        return out;
    }

    // A recorded render of an opaque card that must succeed.
    host::RenderResult RenderCard(int32_t width, int32_t height, bool deep = false, host::RenderRequest request = {})
    {
        const host::RenderResult r = Recorded(test::Card(width, height, deep), request);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return r;
    }

    // A shape change as the user makes it: command 13, recorded.
    void ChangeShape(int32_t shape)
    {
        test::TestHost().ClearRecord();
        test::TestHost().Record(true);
        SetPopup(kShape, shape);
        test::TestHost().Record(false);
        calls = test::TestHost().Calls();
    }

    const host::Param& Param(int index) const { return fx->params()[index]; }
};

// The points of a circle of radius r (pixels) with n points: point i at (-r sin t, r cos t), t = 360 (i + 1) / n.
void ExpectCircle(const std::vector<std::pair<double, double>>& offsets, int n, double rx, double ry)
{
    ASSERT_EQ(offsets.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = 2 * kPi * (i + 1) / n;
        EXPECT_NEAR(offsets[i].first, -rx * std::sin(t), 4.0 / kOne) << "point " << i;
        EXPECT_NEAR(offsets[i].second, ry * std::cos(t), 4.0 / kOne) << "point " << i;
    }
}

TEST_F(ShapecastTest, IdentityAndParameters)
{
    ExpectIdentity(
        {"QM Shapecast", "QM Shapecast", "QM Shapecast, v4.0.0\rReconstruct a layer using various shapes", 0x06000000});
    const double hundredth = FixedToDouble(655);
    ExpectParams({
        test::Popup("Mode", 1, {"Lighten", "Darken", "Edges", "Blur", "Glow", "Shadow"}, kLighten),
        test::WithFlags(
            test::Popup("Shape", 2,
                        {"Circle", "Polygon", "Star", "Hatch", "Cross Hatch", "Bracket", "X", "Sparkle", "Spiral"},
                        kCircle),
            PF_ParamFlag_SUPERVISE),
        test::WithFlags(test::Slider("Polygon Sides", 3, 2, 512, 3, 20, 5), PF_ParamFlag_START_COLLAPSED),
        test::WithFlags(test::FixedSlider("Star Inner Radius", 4, 0, 100, 0, 100, FixedToDouble(2184511), 1,
                                          PF_ValueDisplayFlag_PERCENT),
                        PF_ParamFlag_START_COLLAPSED),
        test::FixedSlider("Radius", 5, 0, 1024, 1, 16, 3, 2),
        test::FixedSlider("Quality", 6, hundredth, 3, hundredth, 2, 1, 2),
        test::GroupStart("Transform", 7),
        test::Popup("Transform Order", 8, {"Scale, then Rotate", "Rotate, then Scale"}, kScaleThenRotate),
        test::FixedSlider("Scale x", 9, hundredth, 1, hundredth, 1, 1, 2),
        test::FixedSlider("Scale y", 10, hundredth, 1, hundredth, 1, 1, 2),
        test::Angle("Angle", 11, 0),
        test::GroupEnd(12),
        test::Checkbox("Modify Alpha", 14, "On", true),
        test::PercentSlider("Blend With Original", 13, 0),
    });
    ExpectAddParamFailuresStop(test::Range(1, 14));
}

// Samples per pixel, every one on the layer: trunc of the outline length (or of Q f pi for the circle,
// Q' f 2 pi for the spiral) times Quality spread over the corners or segments.
TEST_F(ShapecastTest, EachShapeTakesAsManySamplesAsItsOutlineLength)
{
    const struct Case {
        const char* what;
        int32_t shape, mode;
        int32_t sides;
        double radius, quality;
        size_t samples;
    } cases[] = {
        {"circle: 6 pi = 18.85", kCircle, kLighten, 5, 3, 1, 18},
        {"circle at the least quality keeps 8", kCircle, kLighten, 5, 3, 0.01, 8},
        {"polygon: perimeter 17.63, c 17, 2 per edge", kPolygon, kLighten, 5, 3, 1, 15},
        {"20 sides on a perimeter of 6.26: the corners alone", kPolygon, kLighten, 20, 1, 1, 20},
        {"star: 10 edges of 2.268, c 22, 1 per edge", kStar, kLighten, 5, 3, 1, 20},
        {"hatch: 2 lines of 6, c 12, 4 per line", kHatch, kLighten, 5, 3, 1, 12},
        {"cross hatch: 4 lines of 6, c 24, 4 per line", kCrossHatch, kLighten, 5, 3, 1, 24},
        {"bracket: 8 arms of 0.9, x 1.1 = 7.92: the ends alone", kBracket, kLighten, 5, 3, 1, 16},
        {"X: 2 diagonals of 8.49, c 16, 6 per line", kX, kLighten, 5, 3, 1, 16},
        {"sparkle: 3.05 twice and 6 twice, c 18, 2 per line", kSparkle, kLighten, 5, 3, 1, 16},
        {"spiral: 12 pi = 37.7", kSpiral, kLighten, 5, 3, 1, 37},
        {"spiral at half quality when averaging", kSpiral, kBlur, 5, 3, 1, 18},
        {"quality 2 doubles the circle", kCircle, kGlow, 5, 3, 2, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPopup(kMode, c.mode);
        SetPopup(kShape, c.shape);
        SetSlider(kPolygonSides, c.sides);
        SetFixed(kRadius, c.radius);
        SetFixed(kQuality, c.quality);
        RenderCard(15, 15);
        EXPECT_EQ(SamplesAt(7, 7).size(), c.samples);
    }
}

// A segment shape's length comes from its unit segments scaled by the size and the scales unrounded.
// Hatch at Radius 1.5 x (1 + 12/65536) with Scale y 1 - 12/65536: each line is 3 x (1 - 144/2^32) =
// 2.9999999 long (which as a float would be 3). Its square as a float is 9 - 2^-20, the root
// 2.99999976 and the two lines 5.9999995: trunc 5, so (5 - 4) / 2 = 0 points between the ends and the
// four corners alone, at (+-1.5000916, +-1.5), between the rows around the pixel. (Lines of 3 would give
// 6 and a point in the middle of each line, on the pixel's own row.) On a black layer with a white row
// 7, Lighten at (7, 7) therefore finds black only.
TEST_F(ShapecastTest, SegmentLengthsComeFromUnroundedScales)
{
    SetPopup(kShape, kHatch);
    SetFixed(kRadius, 98322 / 65536.0);
    SetFixed(kScaleY, 65524 / 65536.0);
    const host::Image input = test::MakeImage8(15, 15, [](int32_t, int32_t y) {
        return y == 7 ? PF_Pixel{255, 255, 255, 255} : PF_Pixel{255, 0, 0, 0};
    });
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(SamplesAt(7, 7).size(), 4u);
    EXPECT_EQ(test::PixelAt(r.output, 7, 7), (Px{255, 0, 0, 0}));
}

// The end points of segment shapes land on whole pixels (a negative offset one unit short), the
// points between them at t = 0.2, 0.4, ... of each segment.
TEST_F(ShapecastTest, HatchPointsAtTheirPositions)
{
    SetPopup(kShape, kHatch);
    RenderCard(15, 15);
    const std::vector<host::SampleCall> mine = SamplesAt(7, 7);
    ASSERT_EQ(mine.size(), 12u);
    const PF_Fixed x = 7 * kOne, y = 7 * kOne;
    const PF_Fixed ends[4][2] = {
        {x + Fx(-3), y + Fx(-3)}, {x + Fx(-3), y + Fx(3)}, {x + Fx(3), y + Fx(3)}, {x + Fx(3), y + Fx(-3)}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mine[i].x, ends[i][0]) << "end " << i;
        EXPECT_EQ(mine[i].y, ends[i][1]) << "end " << i;
    }
    // Left line downward from -3 to 3, then the right line upward from 3 to -3.
    const double along[4] = {-1.8, -0.6, 0.6, 1.8};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mine[4 + i].x, x + Fx(-3)) << "left " << i;
        EXPECT_NEAR(mine[4 + i].y, y + Fx(along[i]), 1) << "left " << i;
        EXPECT_EQ(mine[8 + i].x, x + Fx(3)) << "right " << i;
        EXPECT_NEAR(mine[8 + i].y, y + Fx(-along[i]), 1) << "right " << i;
    }
}

// The circle's points turn from straight below the pixel: (-r sin t, r cos t). Non-square pixels
// widen the size by the larger of the aspect and its inverse and divide every x by the aspect;
// down-sampling divides each axis by its factor.
TEST_F(ShapecastTest, CirclesFollowThePixelAspectAndDownSampling)
{
    RenderCard(15, 15);
    ExpectCircle(Offsets(7, 7), 18, 3, 3);

    host::RenderRequest wide;
    wide.pixelAspect = {2, 1}; // f = 12: 37 points, 3 pixels across and 6 down
    RenderCard(21, 21, false, wide);
    ExpectCircle(Offsets(10, 10), 37, 3, 6);

    host::RenderRequest zero;
    zero.pixelAspect = {0, 1}; // a zero term counts as square pixels
    RenderCard(15, 15, false, zero);
    ExpectCircle(Offsets(7, 7), 18, 3, 3);

    host::RenderRequest halved;
    halved.downsampleX = 2;
    halved.downsampleY = 2; // a 30 x 30 layer renders 15 x 15: the same 18 points at radius 1.5
    RenderCard(30, 30, false, halved);
    ExpectCircle(Offsets(7, 7), 18, 1.5, 1.5);

    host::RenderRequest across;
    across.downsampleX = 3; // 45 x 15 renders 15 x 15: radius 1 across, 3 down
    RenderCard(45, 15, false, across);
    ExpectCircle(Offsets(7, 7), 18, 1, 3);
}

// Hatch's first end point (-0.5, -0.5) with Scale x 0.5 and Angle 90: scaled then turned it is
// (0.5, -0.25) x 6 = (3, -1.5); turned then scaled (3, -3) x (0.5, 1) = (1.5, -3).
TEST_F(ShapecastTest, TransformOrderDecidesWhereTheScaleApplies)
{
    SetPopup(kShape, kHatch);
    SetFixed(kScaleX, 0.5);
    SetAngle(kAngle, 90);
    const struct {
        int32_t order;
        double x, y;
    } cases[] = {{kScaleThenRotate, 3, -1.5}, {kRotateThenScale, 1.5, -3}};
    for (const auto& c : cases) {
        SetPopup(kTransformOrder, c.order);
        RenderCard(15, 15);
        const std::vector<host::SampleCall> mine = SamplesAt(7, 7);
        ASSERT_FALSE(mine.empty());
        EXPECT_NEAR(mine[0].x, 7 * kOne + Fx(c.x), 1) << "order " << c.order;
        EXPECT_NEAR(mine[0].y, 7 * kOne + Fx(c.y), 1) << "order " << c.order;
    }
}

// The spiral runs from the pixel itself out to the full radius, two turns later straight below it.
TEST_F(ShapecastTest, TheSpiralRunsFromTheCentreOut)
{
    SetPopup(kShape, kSpiral);
    RenderCard(15, 15);
    const std::vector<std::pair<double, double>> offsets = Offsets(7, 7);
    ASSERT_EQ(offsets.size(), 37u);
    EXPECT_EQ(offsets.front(), std::make_pair(0.0, 0.0));
    EXPECT_NEAR(offsets.back().first, 0, 4.0 / kOne);
    EXPECT_NEAR(offsets.back().second, 3, 4.0 / kOne);
    for (size_t i = 1; i < offsets.size(); ++i) {
        EXPECT_NEAR(std::hypot(offsets[i].first, offsets[i].second), 3.0 * i / 36, 4.0 / kOne) << "point " << i;
    }
}

// Positions on the last column or row, or off the layer, are skipped: Hatch at Radius 1 (its four
// corners, no points between) on a 7 x 7 layer.
TEST_F(ShapecastTest, SamplesOnTheLastColumnAndRowAreSkipped)
{
    SetPopup(kShape, kHatch);
    SetFixed(kRadius, 1);
    RenderCard(7, 7);
    const struct {
        int32_t x, y;
        std::vector<std::pair<PF_Fixed, PF_Fixed>> positions;
    } cases[] = {
        {3,
         3,
         {{2 * kOne + 1, 2 * kOne + 1}, {2 * kOne + 1, 4 * kOne}, {4 * kOne, 4 * kOne}, {4 * kOne, 2 * kOne + 1}}},
        // The pixels nearest the edges whose every sample lies on the layer short of its last column and row.
        {1, 3, {{1, 2 * kOne + 1}, {1, 4 * kOne}, {2 * kOne, 4 * kOne}, {2 * kOne, 2 * kOne + 1}}},
        {4,
         3,
         {{3 * kOne + 1, 2 * kOne + 1}, {3 * kOne + 1, 4 * kOne}, {5 * kOne, 4 * kOne}, {5 * kOne, 2 * kOne + 1}}},
        {3, 1, {{2 * kOne + 1, 1}, {2 * kOne + 1, 2 * kOne}, {4 * kOne, 2 * kOne}, {4 * kOne, 1}}},
        {3,
         4,
         {{2 * kOne + 1, 3 * kOne + 1}, {2 * kOne + 1, 5 * kOne}, {4 * kOne, 5 * kOne}, {4 * kOne, 3 * kOne + 1}}},
        {5, 3, {{4 * kOne + 1, 2 * kOne + 1}, {4 * kOne + 1, 4 * kOne}}}, // x = 6 is the last column
        {0, 3, {{kOne, 4 * kOne}, {kOne, 2 * kOne + 1}}},                 // x = -1 is off the layer
        {3, 5, {{2 * kOne + 1, 4 * kOne + 1}, {4 * kOne, 4 * kOne + 1}}}, // y = 6 is the last row
        {6, 6, {{5 * kOne + 1, 5 * kOne + 1}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<PF_Fixed, PF_Fixed>> got;
        for (const host::SampleCall& s : SamplesAt(c.x, c.y)) {
            got.emplace_back(s.x, s.y);
        }
        EXPECT_EQ(got, c.positions) << "pixel " << c.x << "," << c.y;
    }
}

// The worked fixture: a 5 x 5 layer of P = (255, 100, 100, 100) with, around the middle pixel, A at
// (1, 1) = (255, 200, 50, 10), B at (1, 3) transparent, C at (3, 3) = (128, 40, 220, 90) and D at (3, 1) =
// (255, 10, 20, 30); at 16 bits the same times 128 (full alpha 32768). Hatch at Radius 1 samples the
// middle pixel at A, B, C and D, whole pixels but for the negative offsets, one 16.16 unit short, which
// round back to them; B's neighbour (2, 3) is transparent too, so that B stays so and takes no part.
//
// Lighten keys 76 R + 150 G + 28 B + 256 A: A 88260, C 71328, D 69880 (A wins); Darken's with 255 - A:
// A 22980, C 71072, D 4600 (D wins). Edges |A - P| = (100, 50, 90). The mean of A, C and D: alpha 638 / 3
// = 212, red 250 / 3 = 83, green 290 / 3 = 96, blue 130 / 3 = 43; Glow takes the larger of it and P,
// Shadow the smaller. At 16 bits: alpha 81920 / 3 = 27306, 32000 / 3 = 10666, 37120 / 3 = 12373,
// 16640 / 3 = 5546.
host::Image Fixture(bool deep)
{
    const auto scale = [deep](int32_t a, int32_t r, int32_t g, int32_t b) {
        const auto c = [deep](int32_t v) { return static_cast<uint16_t>(deep ? v * 128 : v); };
        return PF_Pixel16{static_cast<uint16_t>(deep && a == 255 ? 32768 : c(a)), c(r), c(g), c(b)};
    };
    host::Image image(5, 5, deep);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            PF_Pixel16 p = scale(255, 100, 100, 100);
            if (x == 1 && y == 1) {
                p = scale(255, 200, 50, 10);
            } else if ((x == 1 || x == 2) && y == 3) {
                p = scale(0, 255, 255, 255);
            } else if (x == 3 && y == 3) {
                p = scale(128, 40, 220, 90);
            } else if (x == 3 && y == 1) {
                p = scale(255, 10, 20, 30);
            }
            if (deep) {
                image.At16(x, y) = p;
            } else {
                image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(p.alpha), static_cast<uint8_t>(p.red),
                                           static_cast<uint8_t>(p.green), static_cast<uint8_t>(p.blue)};
            }
        }
    }
    return image;
}

TEST_F(ShapecastTest, EveryModeWorkedByHandAtBothDepths)
{
    SetPopup(kShape, kHatch);
    SetFixed(kRadius, 1);
    const struct Case {
        int32_t mode;
        bool modifyAlpha;
        double blend;
        Px want8, want16;
    } cases[] = {
        {kLighten, true, 0, {255, 200, 50, 10}, {32768, 25600, 6400, 1280}},
        {kDarken, true, 0, {255, 10, 20, 30}, {32768, 1280, 2560, 3840}},
        {kEdges, true, 0, {255, 100, 50, 90}, {32768, 12800, 6400, 11520}},
        {kBlur, true, 0, {212, 83, 96, 43}, {27306, 10666, 12373, 5546}},
        {kGlow, true, 0, {212, 100, 100, 100}, {27306, 12800, 12800, 12800}},
        {kShadow, true, 0, {212, 83, 96, 43}, {27306, 10666, 12373, 5546}},
        // Modify Alpha off: the input's alpha, and the mean leaves alpha out.
        {kLighten, false, 0, {255, 200, 50, 10}, {32768, 25600, 6400, 1280}},
        {kBlur, false, 0, {255, 83, 96, 43}, {32768, 10666, 12373, 5546}},
        // Half way back to P: trunc(200 + 0.5 (100 - 200)) = 150 ...; the mean's alpha too (233.5).
        {kLighten, true, 50, {255, 150, 75, 55}, {32768, 19200, 9600, 7040}},
        {kBlur, true, 50, {233, 91, 98, 71}, {30037, 11733, 12586, 9173}},
        {kBlur, false, 50, {255, 91, 98, 71}, {32768, 11733, 12586, 9173}},
    };
    for (const Case& c : cases) {
        SetPopup(kMode, c.mode);
        SetCheckbox(kModifyAlpha, c.modifyAlpha);
        SetFixed(kBlendWithOriginal, c.blend);
        for (bool deep : {false, true}) {
            const host::RenderResult r = Recorded(Fixture(deep));
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(test::PixelAt(r.output, 2, 2), deep ? c.want16 : c.want8)
                << "mode " << c.mode << (c.modifyAlpha ? "" : " alpha kept") << " blend " << c.blend
                << (deep ? " at 16 bits" : " at 8 bits");
            EXPECT_EQ(SamplesAt(2, 2).size(), 4u);
        }
    }
}

// Only samples whose key stays below the start of Darken's search (90780, at 16 bits 128 times that)
// can win Darken: on a faint white layer (alpha 10, key 127490) the opaque grey middle pixel stays as it
// is, while Lighten takes the first sample, alpha and all.
TEST_F(ShapecastTest, DarkenSkipsFaintLightSamples)
{
    SetPopup(kShape, kHatch);
    SetFixed(kRadius, 1);
    for (bool deep : {false, true}) {
        const int32_t full = deep ? 32768 : 255;
        const host::Image in = test::MakeImage(5, 5, deep, [](int32_t x, int32_t y) {
            return x == 2 && y == 2 ? PF_Pixel16{32768, 12850, 12850, 12850} : PF_Pixel16{1285, 32768, 32768, 32768};
        });
        SetPopup(kMode, kDarken);
        host::RenderResult r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(test::PixelAt(r.output, 2, 2), test::PixelAt(in, 2, 2));
        SetPopup(kMode, kLighten);
        r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(test::PixelAt(r.output, 2, 2), (Px{deep ? 1285 : 10, full, full, full}));
    }
}

// Radius 0 and a full blend copy the layer through the host (Edges only at the full blend); Edges at
// Radius 0 samples the pixel itself, so its colour is black whatever the shape, alpha kept.
TEST_F(ShapecastTest, PassThroughsAndEdgesAtRadiusZero)
{
    const host::Image in = test::TranslucentCard(9, 7, false);
    for (int32_t mode : test::Range(kLighten, kShadow)) {
        SetPopup(kMode, mode);
        SetFixed(kRadius, 3);
        SetFixed(kBlendWithOriginal, 100);
        host::RenderResult r = Recorded(in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Services(), std::vector<std::string>{"copy"}) << "mode " << mode;
        EXPECT_TRUE(test::SameImage(r.output, in));
        SetFixed(kBlendWithOriginal, 0);
        SetFixed(kRadius, 0);
        r = Recorded(in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Services() == std::vector<std::string>{"copy"}, mode != kEdges) << "mode " << mode;
    }
    ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, in);

    SetPopup(kMode, kEdges);
    SetFixed(kRadius, 0);
    for (int32_t shape : test::Range(kCircle, kSpiral)) {
        SetPopup(kShape, shape);
        for (bool deep : {false, true}) {
            const host::Image card = test::TranslucentCard(9, 7, deep);
            const host::RenderResult r = test::RenderStill(*fx, card);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(test::EachChannelMaps(
                card, r.output, [](int channel, int32_t v) { return channel == test::kAlphaChannel ? v : 0; }))
                << "shape " << shape;
        }
    }
}

// Long rows and columns: far from the origin the positions stay exact and the last column or row is
// still skipped (Hatch at Radius 1).
TEST_F(ShapecastTest, LongOutputsKeepTheirPositions)
{
    SetPopup(kShape, kHatch);
    SetFixed(kRadius, 1);
    for (bool deep : {false, true}) {
        RenderCard(3000, 4, deep);
        const PF_Fixed x = 2997 * kOne;
        EXPECT_EQ(SamplesAt(2997, 1).size(), 4u);
        ASSERT_EQ(SamplesAt(2998, 1).size(), 2u) << "x = 2999 is the last column";
        EXPECT_EQ(SamplesAt(2998, 1)[0].x, x + 1);
        EXPECT_EQ(SamplesAt(2997, 1)[2].x, x + kOne);
        RenderCard(4, 3000, deep);
        EXPECT_EQ(SamplesAt(1, 2997).size(), 4u);
        ASSERT_EQ(SamplesAt(1, 2998).size(), 2u) << "y = 2999 is the last row";
        EXPECT_EQ(SamplesAt(1, 2998)[0].y, x + 1);
    }
}

// A pixel with no accepted sample (a one-pixel layer, or a transparent neighbourhood): Lighten, Darken,
// Blur, Glow and Shadow keep the input pixel, Edges gives black with the input's alpha.
TEST_F(ShapecastTest, PixelsWithoutAcceptedSamples)
{
    for (int32_t mode : test::Range(kLighten, kShadow)) {
        SetPopup(kMode, mode);
        for (bool deep : {false, true}) {
            const host::Image one = test::TranslucentCard(1, 1, deep);
            host::RenderResult r = Recorded(one);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(samples.empty());
            const Px in = test::PixelAt(one, 0, 0);
            EXPECT_EQ(test::PixelAt(r.output, 0, 0), (mode == kEdges ? Px{in.a, 0, 0, 0} : in)) << "mode " << mode;

            // A 7 x 7 layer transparent but for its middle pixel.
            const host::Image lone = test::MakeImage(7, 7, deep, [](int32_t x, int32_t y) {
                return x == 3 && y == 3 ? PF_Pixel16{32768, 4000, 20000, 30000} : PF_Pixel16{0, 32768, 32768, 32768};
            });
            r = test::RenderStill(*fx, lone);
            ASSERT_TRUE(r.ok());
            const Px mid = test::PixelAt(lone, 3, 3);
            EXPECT_EQ(test::PixelAt(r.output, 3, 3), (mode == kEdges ? Px{mid.a, 0, 0, 0} : mid)) << "mode " << mode;
        }
    }
}

// No table grows past 65535 points, whatever a host hands over: Quality far beyond its range on shapes
// of one pixel, and Polygon Sides beyond theirs (read as 2 to 512).
TEST_F(ShapecastTest, TheTableHoldsAtMost65535Points)
{
    SetFixed(kRadius, 1);
    const struct Case {
        int32_t shape;
        int32_t quality; // 16.16
        int32_t sides;
        size_t samples;
    } cases[] = {
        {kCircle, 32000 << 16, 5, 65535},  {kSpiral, 32000 << 16, 5, 65535},
        {kPolygon, 32000 << 16, 5, 65535}, // c capped: 5 x (13106 + 1)
        {kHatch, 32000 << 16, 5, 65534},   // 4 + 2 x 32765
        {kStar, 1 << 16, 40000, 1024},     // 512 points: 1024 corners
        {kPolygon, 1 << 16, -3, 4},        // 2 sides, perimeter 4: one point on each
    };
    for (const Case& c : cases) {
        SetPopup(kShape, c.shape);
        fx->RawParam(kQuality).u.fd.value = c.quality;
        fx->RawParam(kPolygonSides).u.sd.value = c.sides;
        RenderCard(5, 5);
        EXPECT_EQ(SamplesAt(2, 2).size(), c.samples) << "shape " << c.shape << " sides " << c.sides;
    }
}

// Pop-up values no item gives read as the defaults: Lighten, Circle, Scale then Rotate.
TEST_F(ShapecastTest, UnknownPopupValuesReadAsTheDefaults)
{
    const host::Image in = test::TranslucentCard(11, 9, false);
    const host::RenderResult want = test::RenderStill(*fx, in);
    ASSERT_TRUE(want.ok());
    for (int32_t value : {0, 10, -1, 65537}) {
        fx->RawParam(kMode).u.pd.value = value;
        fx->RawParam(kShape).u.pd.value = value;
        fx->RawParam(kTransformOrder).u.pd.value = value;
        const host::RenderResult r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_TRUE(test::SameImage(r.output, want.output)) << "value " << value;
    }
}

TEST_F(ShapecastTest, TheContextLivesInMemoryFromTheHost)
{
    for (bool deep : {false, true}) {
        ExpectContextInRenderMemory(test::Card(6, 5, deep), sizeof(Context));
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Err_OUT_OF_MEMORY}, test::Card(6, 5, deep));
        EXPECT_EQ(Count("host_dispose_handle"), 1);
    }
}

TEST_F(ShapecastTest, OneAndManyThreadsAgree)
{
    SetPopup(kShape, kStar);
    SetPopup(kMode, kGlow);
    ExpectOneThreadRendersWhatEightDo(test::TranslucentCard(64, 48, true));
}

// ---- the shape controls -------------------------------------------------------------------------------

// Each change of shape: both controls keep their collapsed flag; Polygon enables "Polygon Sides" under
// that name and disables "Star Inner Radius", Star enables both and names the first "Star Points", any
// other shape disables both and leaves the names. The name is copied with the ANSI suite, the controls
// updated with the Param Utils suite; each is given back before the command returns, and a render is
// asked for.
TEST_F(ShapecastTest, ChangingTheShapeRenamesAndEnablesItsControls)
{
    const std::vector<std::string> withName = {"acquire_suite",   "acquire_suite", "update_param_ui",
                                               "update_param_ui", "release_suite", "release_suite"};
    const std::vector<std::string> withoutName = {"acquire_suite", "update_param_ui", "update_param_ui",
                                                  "release_suite"};
    const struct Case {
        int32_t shape;
        std::string sidesName;
        int32_t sidesUi, innerUi;
        std::vector<std::string> services;
    } cases[] = {
        {kCircle, "Polygon Sides", PF_PUI_DISABLED, PF_PUI_DISABLED, withoutName},
        {kStar, "Star Points", 0, 0, withName},
        {kHatch, "Star Points", PF_PUI_DISABLED, PF_PUI_DISABLED, withoutName}, // the name stays
        {kPolygon, "Polygon Sides", 0, PF_PUI_DISABLED, withName},
        {kSpiral, "Polygon Sides", PF_PUI_DISABLED, PF_PUI_DISABLED, withoutName},
        {kStar, "Star Points", 0, 0, withName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shape " << c.shape);
        ChangeShape(c.shape);
        EXPECT_EQ(fx->lastChangeError(), PF_Err_NONE);
        EXPECT_NE(fx->lastChangeOutFlags() & PF_OutFlag_FORCE_RERENDER, 0);
        EXPECT_EQ(Services(), c.services);
        const std::vector<host::HostCall> acquired = CallsOf("acquire_suite"), released = CallsOf("release_suite");
        ASSERT_EQ(acquired.size(), released.size());
        for (size_t i = 0; i < acquired.size(); ++i) {
            EXPECT_EQ(acquired[i].args, std::vector<int64_t>{1});
            EXPECT_EQ(released[released.size() - 1 - i].text, acquired[i].text) << "given back in reverse order";
        }
        EXPECT_EQ(acquired.back().text, "PF Param Utils Suite");
        if (acquired.size() == 2) {
            EXPECT_EQ(acquired[0].text, "PF ANSI Suite");
        }
        const std::vector<host::HostCall> updates = CallsOf("update_param_ui");
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates[0].args, (std::vector<int64_t>{kPolygonSides, PF_ParamFlag_START_COLLAPSED, c.sidesUi}));
        EXPECT_EQ(updates[0].text, c.sidesName);
        EXPECT_EQ(updates[1].args, (std::vector<int64_t>{kStarInnerRadius, PF_ParamFlag_START_COLLAPSED, c.innerUi}));
        EXPECT_EQ(updates[1].text, "Star Inner Radius");
        EXPECT_EQ(Param(kPolygonSides).name(), c.sidesName);
        EXPECT_EQ(Param(kPolygonSides).def.ui_flags, c.sidesUi);
        EXPECT_EQ(Param(kStarInnerRadius).def.ui_flags, c.innerUi);
        EXPECT_TRUE(fx->warnings().empty()) << "no suite left acquired";
    }
    // The controls' state does not change what a render does.
    const host::RenderResult r = RenderCard(9, 9);
    EXPECT_TRUE(r.ok());
}

// A host that withholds a suite, or fails to hand it over: the controls stay as they were, whatever was
// acquired is given back, and the change still succeeds and asks for a render.
TEST_F(ShapecastTest, WithoutTheSuitesTheControlsStayAsTheyAre)
{
    const struct Case {
        const char* what;
        int32_t shape;
        const char* withheld; // or the n-th acquisition failing
        int failing;
        std::vector<std::string> services;
    } cases[] = {
        {"no ANSI suite for a star", kStar, "PF ANSI Suite", 0, {"acquire_suite"}},
        {"no Param Utils suite for a star",
         kStar,
         "PF Param Utils Suite",
         0,
         {"acquire_suite", "acquire_suite", "release_suite"}},
        {"no Param Utils suite for a circle", kCircle, "PF Param Utils Suite", 0, {"acquire_suite"}},
        {"the first acquisition failing", kPolygon, nullptr, 1, {"acquire_suite"}},
        {"the second acquisition failing", kPolygon, nullptr, 2, {"acquire_suite", "acquire_suite", "release_suite"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From Hatch: both controls disabled, "Polygon Sides" under its own name.
        ChangeShape(kHatch);
        if (c.withheld != nullptr) {
            test::TestHost().WithholdSuite(c.withheld);
        } else {
            test::TestHost().FailNth(host::Service::kAcquireSuite, c.failing, PF_Err_BAD_CALLBACK_PARAM);
        }
        ChangeShape(c.shape);
        test::TestHost().ClearFaults();
        EXPECT_EQ(fx->lastChangeError(), PF_Err_NONE);
        EXPECT_NE(fx->lastChangeOutFlags() & PF_OutFlag_FORCE_RERENDER, 0);
        EXPECT_EQ(Services(), c.services);
        if (c.services.size() == 3) {
            EXPECT_EQ(CallsOf("release_suite")[0].text, "PF ANSI Suite");
        }
        EXPECT_EQ(Param(kPolygonSides).name(), "Polygon Sides");
        EXPECT_EQ(Param(kPolygonSides).def.ui_flags, PF_PUI_DISABLED);
        EXPECT_EQ(Param(kStarInnerRadius).def.ui_flags, PF_PUI_DISABLED);
        EXPECT_TRUE(fx->warnings().empty()) << "no suite left acquired";
    }
}

// Other parameters are not supervised: setting them sends no command.
TEST_F(ShapecastTest, OnlyTheShapeIsSupervised)
{
    test::TestHost().ClearRecord();
    test::TestHost().Record(true);
    SetPopup(kMode, kGlow);
    SetSlider(kPolygonSides, 7);
    SetFixed(kRadius, 2);
    test::TestHost().Record(false);
    EXPECT_TRUE(test::TestHost().Calls().empty());
}

} // namespace
