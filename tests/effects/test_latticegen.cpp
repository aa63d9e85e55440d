// QM Latticegen through the stand-in host: identity and parameters, whole small grids against values
// worked from its rules (the column and row profiles of the absolute fractal noise, their stretch to
// 0..1, each style, the phase, the trim knee and the contrast curve), the output's size, down-sampling
// and pixel aspect, the two profile handles and every failure path.
//
// The grids are 6 x 4 (Offset at the layer's middle, 3, 2): column i's profile value is the absolute
// fractal noise at ((i - 3) s, 1, 0) with s = 1 / (25 + 5) + 0.00001 at the default Zoom, over 1.001
// octaves for Complexity 1 (two whole ones and a thousandth of a third), stretched between the
// profile's extremes and raised to 1.04 (Thinning 1); row j's at (1, (j - 2) s, 0).
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "effects/generate/latticegen/latticegen.h"
#include "noise/noise.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Latticegen;
using test::PixelAt;
using test::Px;

using Grid = std::vector<int32_t>;

class LatticegenTest : public test::EffectTest {
protected:
    LatticegenTest() : EffectTest("Latticegen") { }

    host::Image Render(const host::Image& input, host::RenderRequest request = {})
    {
        const host::RenderResult r = Recorded(input, request);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return r.output;
    }

    // The grey of every pixel, row by row; each pixel grey, with the input's alpha.
    static Grid Greys(const host::Image& input, const host::Image& out)
    {
        Grid greys;
        for (int32_t y = 0; y < out.height(); ++y) {
            for (int32_t x = 0; x < out.width(); ++x) {
                const Px p = PixelAt(out, x, y);
                EXPECT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y << " " << p;
                EXPECT_EQ(p.a, PixelAt(input, x, y).a) << x << "," << y;
                greys.push_back(p.r);
            }
        }
        return greys;
    }
};

TEST_F(LatticegenTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Latticegen", "ADBE Latticegen", "QM Latticegen, v4.0.0\r\nGenerate a Fractal Grid."});
    ExpectParams({
        test::Popup("Style", 1, {"Horizontal", "Vertical", "Rubber Stamp", "Pipes", "Beads", "Plaid", "Bright", "Dark"},
                    4),
        test::FixedSlider("Zoom", 2, 1, 5000, 1, 50, 25, 2),
        test::FixedSlider("Complexity", 3, 1, 16, 1, 8, 1, 3),
        test::Point("Offset", 4, 50, 50, false),
        test::Popup("Phase Affects", 11, {"Nothing", "Rows and Columns Separately", "Full Grid"}, 1),
        test::Angle("Phase", 5, 0),
        test::FixedSlider("Fluctuate", 12, -5000, 5000, 0, 50, 0, 2),
        test::PercentSlider("Contrast", 6, 35),
        test::PercentSlider("Trim", 7, 0),
        test::PercentSlider("Thinning", 13, 1),
        test::Popup("Apply to:", 8, {"RGB", "Alpha"}, 1),
        test::FixedSlider("Horizontal Squeeze", 14, FixedToDouble(655), 100, 1, 10, 1, 2),
        test::FixedSlider("Vertical Squeeze", 15, FixedToDouble(655), 100, 1, 10, 1, 2),
        test::Checkbox("Invert", 9, " ", false),
        test::Checkbox("Use Layer Alpha", 10, " ", true),
    });
    ExpectAddParamFailuresStop({1, 4, 15});
}

TEST_F(LatticegenTest, EachStyleCombinesTheColumnAndRowProfiles)
{
    // Column profile 1, 0.496, 0, 0.010, 0.020, 0.349 ... and row profile 0, 0.200, 0.321, 0.504, 1:
    // Horizontal shows the rows, Vertical the columns, Rubber Stamp the smaller, Pipes the larger, and
    // so on; the knee and the contrast curve (35 %) map them to grey.
    const struct {
        int32_t style;
        Grid greys;
    } styles[] = {
        {kHorizontal,
         {0, 0, 0, 0, 0, 0, 84, 84, 84, 84, 84, 84, 107, 107, 107, 107, 107, 107, 255, 255, 255, 255, 255, 255}},
        {kVertical,
         {179, 0, 7, 17, 136, 255, 179, 0, 7, 17, 136, 255, 179, 0, 7, 17, 136, 255, 179, 0, 7, 17, 136, 255}},
        {kRubberStamp, {0, 0, 0, 0, 0, 0, 84, 0, 7, 17, 84, 84, 107, 0, 7, 17, 107, 107, 179, 0, 7, 17, 136, 255}},
        {kPipes, {179, 0,   7,   17,  136, 255, 179, 84,  84,  84,  136, 255,
                  179, 107, 107, 107, 136, 255, 255, 255, 255, 255, 255, 255}},
        {kBeads,
         {179, 0, 7, 17, 136, 255, 131, 84, 81, 77, 91, 170, 111, 107, 104, 102, 65, 147, 75, 255, 239, 231, 118, 0}},
        {kPlaid,
         {109, 0, 3, 7, 88, 127, 131, 55, 57, 59, 112, 149, 141, 70, 71, 73, 122, 160, 206, 127, 128, 130, 177, 255}},
        {kBright, {179, 0,   7,   17,  136, 255, 255, 84,  88,  91,  185, 255,
                   255, 107, 110, 113, 219, 255, 255, 255, 255, 255, 255, 255}},
        {kDark, {0, 0, 0, 0, 0, 0, 72, 0, 1, 3, 58, 84, 92, 0, 2, 5, 74, 107, 179, 0, 7, 17, 136, 255}},
        // A style no item has: 0 everywhere.
        {9, Grid(24, 0)},
    };
    const host::Image input = test::TranslucentCard(6, 4, false);
    for (const auto& s : styles) {
        fx->RawParam(kStyle).u.pd.value = s.style;
        EXPECT_EQ(Greys(input, Render(input)), s.greys) << "style " << s.style;
    }
}

TEST_F(LatticegenTest, SixteenBitsWriteTheSameGreyOnTheirScale)
{
    const host::Image input = test::TranslucentCard(6, 4, true);
    EXPECT_EQ(Greys(input, Render(input)),
              (Grid{23119, 0,     978,   2281,  17487, 32768, 23119, 10885, 10885, 10885, 17487, 32768,
                    23119, 13862, 13862, 13862, 17487, 32768, 32768, 32768, 32768, 32768, 32768, 32768}));
    EXPECT_EQ(Count("iterate16"), 1);
}

TEST_F(LatticegenTest, PhaseTrimAndContrast)
{
    const host::Image input = test::Card(6, 4, false);
    const struct {
        const char* what;
        std::function<void()> set;
        Grid greys;
    } cases[] = {
        // Each profile value v becomes sin(pi / 4 + 2 pi v)^4, the extremes tracked as computed and the
        // profile storing floats. The last row's 0.9034471743 (the row maximum) is stored as
        // 0.9034471512: it stretches to 0.99999988, and the contrast curve gives
        // 1 - (2 - 2 x 0.99999988)^0.6215 / 2 = 0.99996, grey 254. Column 0's 0.9999837079 (the column
        // maximum) is stored rounded up, 0.9999837279: stretched it lies just past 1 and counts as 1.
        {"rows and columns separately at 45 degrees",
         [&] {
             SetPopup(kPhaseAffects, kRowsAndColumnsSeparately);
             SetAngle(kPhase, 45);
         },
         {255, 0,   24,  40,  210, 213, 255, 94,  94,  94,  210, 213,
          255, 117, 117, 117, 210, 213, 255, 254, 254, 254, 254, 254}},
        {"the full grid at 90 degrees, thinning 0 (power 2)",
         [&] {
             SetPopup(kPhaseAffects, kFullGrid);
             SetAngle(kPhase, 90);
             SetFixed(kThinning, 0);
         },
         {39, 255, 240, 223, 191, 255, 39,  9,   9,   9,   191, 255,
          39, 149, 149, 149, 191, 255, 255, 255, 255, 255, 255, 255}},
        {"trim 30 %", [&] { SetFixed(kTrim, 30); }, {179, 0,   0,   0,   136, 255, 179, 31,  31,  31,  136, 255,
                                                     179, 107, 107, 107, 136, 255, 255, 255, 255, 255, 255, 255}},
        {"contrast 0: flat grey", [&] { SetFixed(kContrast, 0); }, Grid(24, 127)},
        {"contrast 100: a hard threshold",
         [&] { SetFixed(kContrast, 100); },
         {255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"invert", [&] { SetCheckbox(kInvert, true); }, {75, 255, 247, 237, 118, 0, 75, 170, 170, 170, 118, 0,
                                                         75, 147, 147, 147, 118, 0, 0,  0,   0,   0,   0,   0}},
        {"complexity 2 (2.001: three octaves and a thousandth)",
         [&] { SetFixed(kComplexity, 2); },
         {115, 115, 115, 115, 178, 255, 112, 112, 112, 112, 178, 255,
          110, 0,   77,  104, 178, 255, 255, 255, 255, 255, 255, 255}},
        {"zoom, complexity, offset, fluctuate and squeeze",
         [&] {
             SetFixed(kZoom, 3);
             SetFixed(kComplexity, 2.5);
             SetPoint(kOffset, 1, -2);
             SetFixed(kFluctuate, 7);
             SetFixed(kHorizontalSqueeze, 2);
             SetFixed(kVerticalSqueeze, 0.5);
         },
         {73, 255, 204, 1, 68, 59, 73, 255, 204, 0, 68, 59, 92, 255, 204, 92, 92, 92, 255, 255, 255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        fx = std::make_unique<host::Effect>(test::TestHost(), *plugin); // the defaults again
        c.set();
        EXPECT_EQ(Greys(input, Render(input)), c.greys) << c.what;
    }
    // A Zoom of -5, which no user can set, would divide by zero: it acts as the default 25.
    fx = std::make_unique<host::Effect>(test::TestHost(), *plugin);
    const host::Image defaults = Render(input);
    fx->RawParam(kZoom).u.fd.value = -5 * 65536;
    EXPECT_TRUE(test::SameImage(Render(input), defaults));

    // Contrast 0 at 16 bits: 16384.
    fx = std::make_unique<host::Effect>(test::TestHost(), *plugin);
    SetFixed(kContrast, 0);
    const host::Image deep = test::Card(6, 4, true);
    EXPECT_EQ(Greys(deep, Render(deep)), Grid(24, 16384));
}

// A column's fractal sum over 16.001 octaves at (x, 1, 0), as the noise rules give it: 17 whole octaves
// and a thousandth of the next, the point times 2.186 octave by octave and the amplitude halving, both in
// double, the sum of |Noise3D| rounded to float once at the end.
float ColumnSumByHand(float x)
{
    const double l = kNoiseLacunarity;
    const auto at = [](double px, double py) {
        return std::fabs(Noise3D(static_cast<float>(px), static_cast<float>(py), 0.0f));
    };
    double px = x, py = 1.0, a = 1.0, sum = 0.0;
    for (int k = 0; k < 17; ++k) {
        sum += at(px, py) * a;
        px *= l;
        py *= l;
        a *= 0.5;
    }
    const double rem = 16.001f - 16.0;
    return static_cast<float>(sum + rem * ((sum + at(px, py) * a) - sum));
}

TEST_F(LatticegenTest, TheProfilesTakeTheNoiseSumsInDouble)
{
    // Vertical at Contrast 50 % (the gain curve is then the identity) on a 64-column layer, Complexity 16:
    // column i's sum at ((i - 32) x s, 1, 0), s = 1 / 30 + 0.00001, stretched between the largest sum
    // (column 14, 0.539131761) and the smallest (column 45, 0.0938604027), raised to 1.04, times 255.
    // Column 52 sums to 0.243432447: (0.243432447 - 0.0938604027) / 0.445271358 = 0.335912, to the power
    // 1.04 0.321569, grey 82.0002. With the point and the sum rounded to float after every octave it
    // would sum to 0.243432164 and draw 81.
    const float s = static_cast<float>(1.0 / 30.0 + 0.00001);
    std::vector<float> sums;
    for (int32_t i = 0; i < 64; ++i) {
        sums.push_back(ColumnSumByHand(static_cast<float>((i - 32) * static_cast<double>(s))));
    }
    EXPECT_EQ(sums[14], 0.539131761f);
    EXPECT_EQ(sums[45], 0.0938604027f);
    EXPECT_EQ(sums[52], 0.243432447f);
    const double stretched = (static_cast<double>(sums[52]) - sums[45]) / (static_cast<double>(sums[14]) - sums[45]);
    EXPECT_EQ(static_cast<int32_t>(std::pow(static_cast<float>(stretched), 1.04) * 255.0), 82);

    SetPopup(kStyle, kVertical);
    SetFixed(kContrast, 50);
    SetFixed(kComplexity, 16);
    const host::Image out = Render(test::Card(64, 2, false));
    EXPECT_EQ(PixelAt(out, 52, 0).r, 82);
    EXPECT_EQ(PixelAt(out, 45, 0).r, 0);
}

TEST_F(LatticegenTest, AlphaOrOpaqueRgb)
{
    // Apply to Alpha: the layer's colours stay, the grey becomes the alpha.
    SetPopup(kApplyTo, kApplyToAlpha);
    const host::Image input = test::TranslucentCard(6, 4, false);
    host::Image out = Render(input);
    const Grid pipes{179, 0,   7,   17,  136, 255, 179, 84,  84,  84,  136, 255,
                     179, 107, 107, 107, 136, 255, 255, 255, 255, 255, 255, 255};
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            const Px in = PixelAt(input, x, y);
            EXPECT_EQ(PixelAt(out, x, y), (Px{pipes[y * 6 + x], in.r, in.g, in.b})) << x << "," << y;
        }
    }
    // RGB without the layer's alpha: opaque (32768 at 16 bits).
    SetPopup(kApplyTo, kApplyToRgb);
    SetCheckbox(kUseLayerAlpha, false);
    out = Render(test::TranslucentCard(6, 4, true));
    EXPECT_EQ(PixelAt(out, 1, 1), (Px{32768, 10885, 10885, 10885}));
    // A value the pop-ups cannot hold acts as their default.
    SetCheckbox(kUseLayerAlpha, true);
    fx->RawParam(kApplyTo).u.pd.value = 7;
    fx->RawParam(kPhaseAffects).u.pd.value = 0;
    EXPECT_EQ(Greys(input, Render(input)), pipes);
}

TEST_F(LatticegenTest, ValuesNoFloatHoldsKeepTheirPrecision)
{
    // The profiles hold floats and the grey is a float; everything between is a double: the zoom term,
    // the profiles' extremes and their span, a stretched value before its power, the style's value,
    // the knee and the contrast curve's result. Each case is a pixel that one of them, rounded to a
    // float, would move.
    const auto phase30 = [&] {
        SetFixed(kZoom, 10);
        SetFixed(kComplexity, 2);
        SetPopup(kPhaseAffects, kRowsAndColumnsSeparately);
        SetAngle(kPhase, 30);
        SetFixed(kContrast, 20);
        SetFixed(kTrim, 30);
    };
    const struct {
        const char* what;
        int32_t width, height;
        bool deep;
        std::function<void()> set;
        int32_t x, y, grey;
    } cases[] = {
        // Phase 30 on rows and columns: column 5, the columns' maximum 0.96226468, is stored as
        // 0.96226466; over the span 0.90197210 it stretches to 0.9999999753, stored as 1: grey 255. A
        // float span (0.90197212) stretches it to 0.99999996, stored as 0.99999994: 254.
        {"the span of the extremes", 6, 4, false, phase30, 5, 0, 255},
        // Row 3, the rows' maximum 0.97145530, is stored as 0.97145528; over the span 0.55650242 it
        // stretches to 0.9999999656, stored as 0.99999994, and the contrast curve at 20 % gives
        // 1 - (2 - 2 x 0.99999994)^0.3219281 / 2 = 0.99705: 254. The maximum taken as stored, or a
        // float span, stretch it to 1: 255.
        {"the extremes as computed", 6, 4, false, phase30, 0, 3, 254},
        // Row 0 stretches to 1; the full grid at 30 degrees gives sin(2 pi + 0.52359879)^2 =
        // 0.2500000126, 0.0499999993 below the trim 0.30000001, inside the knee: 0.3 - 20 x 0.0499999993
        // x 0.3 = 4.2e-9, and the contrast curve at 10 % makes it 0.0296: grey 7. The full grid's value
        // or that distance as a float (0.25, 0.05000000075) miss the knee and give 0.
        {"the full grid's value and the knee", 6, 4, false,
         [&] {
             SetPopup(kStyle, kHorizontal);
             SetFixed(kZoom, 100);
             SetFixed(kComplexity, 3);
             SetPopup(kPhaseAffects, kFullGrid);
             SetAngle(kPhase, 30);
             SetFixed(kContrast, 10);
             SetFixed(kTrim, 30);
             SetFixed(kThinning, 0);
         },
         0, 0, 7},
        // Phase 90 on rows and columns, Thinning 10 (n = 22): column 2 comes to 0.25002250 and row 1
        // to 0.27203441; Plaid takes 0.2610284537, 0.0389716 below the trim 0.3: the knee gives
        // 0.3 - 20 x 0.0389716 x 0.3 = 0.06617065 and the contrast curve at 10 % 0.36767573 x 32768 =
        // 12047.998: 12047. The Plaid value as a float (0.26102847) gives 0.06617074 and 12048.
        {"the style's value", 8, 6, true,
         [&] {
             SetPopup(kStyle, kPlaid);
             SetFixed(kZoom, 100);
             SetFixed(kComplexity, 2);
             SetPopup(kPhaseAffects, kRowsAndColumnsSeparately);
             SetAngle(kPhase, 90);
             SetFixed(kContrast, 10);
             SetFixed(kTrim, 30);
             SetFixed(kThinning, 10);
         },
         2, 1, 12047},
        // Complexity 3 (3.001: four whole octaves and a thousandth of a fifth): the rows sum to
        // 0.0956263691 (row 0, the smallest), 0.120178066, 0.111220337 and 0.124938354 (row 3, the
        // largest), so row 2 stretches to 0.5319997418 and, raised to 2.02 (Thinning 50),
        // 0.2794737815, stored as 0.27947378. The contrast curve at 20 % gives
        // (2 x 0.27947378)^0.32192808 / 2 = 0.41461180 x 32768 = 13585.9994, whose float is
        // 13585.999: 13585. The stretched value as a float (0.53199977) rises to 0.2794738082, stored
        // as 0.27947381, and gives 13585.99986, whose float is 13586.
        {"a stretched value before its power", 6, 4, true,
         [&] {
             SetPopup(kStyle, kHorizontal);
             SetFixed(kComplexity, 3);
             SetFixed(kContrast, 20);
             SetFixed(kThinning, 50);
         },
         0, 2, 13585},
        // Zoom 882.6977844 plus 5: scaleX = 1 / 887.6977844 + 0.00001 = 0.0011365095 as a float, and
        // column 5, 2163 pixels right of the Offset, samples the noise at 2.45827007: 0.36734331, which
        // stretches and rises to 0.29296404. Plaid with row 0's 0 halves it and the contrast curve at
        // 20 % gives 11035.004: 11035. The term as a float (887.69775) makes scaleX 0.0011365096 and
        // the point 2.45827031, a float step further along the lattice: 0.36724502 and 10922.
        {"the zoom term", 8, 6, true,
         [&] {
             SetPopup(kStyle, kPlaid);
             SetFixed(kZoom, 882.6977844238281);
             SetFixed(kComplexity, 2);
             SetPoint(kOffset, -2158, 564);
             SetFixed(kContrast, 20);
         },
         5, 0, 11035},
        // Row 9 is the rows' maximum, 1, and column 9 stretches to 0.0061943628, raised to 2.02:
        // 0.0000346604. Beads takes 0.99996534 and the contrast curve at 70 % gives
        // 1 - (6.938e-5)^1.7369655 / 2 = 0.99999997, times 255 the double 254.9999924, whose float is
        // 255: grey 255. The curve's result as a float (0.99999994) gives 254.99998: 254.
        {"the contrast curve's result", 20, 10, false,
         [&] {
             SetPopup(kStyle, kBeads);
             SetFixed(kZoom, 50);
             SetFixed(kComplexity, 3);
             SetFixed(kContrast, 70);
             SetFixed(kThinning, 50);
         },
         9, 9, 255},
    };
    for (const auto& c : cases) {
        fx = std::make_unique<host::Effect>(test::TestHost(), *plugin); // the defaults again
        c.set();
        const host::Image input = test::Card(c.width, c.height, c.deep);
        const Px p = PixelAt(Render(input), c.x, c.y);
        EXPECT_EQ(p, (Px{PixelAt(input, c.x, c.y).a, c.grey, c.grey, c.grey})) << c.what;
    }
}

TEST_F(LatticegenTest, DownSamplingAndPixelAspectScaleTheNoiseSteps)
{
    const host::Image card = test::Card(6, 4, false);
    // Halved both ways: a 12 x 8 layer renders 6 x 4, the noise twice as far per pixel.
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 2;
    host::Image out = Render(test::Card(12, 8, false), half);
    EXPECT_EQ(Greys(card, out), (Grid{255, 133, 0,   4,   100, 130, 255, 133, 78,  78,  100, 130,
                                      255, 133, 108, 108, 108, 130, 255, 255, 255, 255, 255, 255}));
    // Halved across only, and a pixel aspect of 2: the same column steps.
    half.downsampleY = 1;
    out = Render(test::Card(12, 4, false), half);
    host::RenderRequest wide;
    wide.pixelAspect = PF_RationalScale{2, 1};
    const host::Image aspect = Render(card, wide);
    EXPECT_TRUE(test::SameImage(out, aspect));
    EXPECT_EQ(Greys(card, aspect), (Grid{255, 133, 0,   4,   100, 130, 255, 133, 84,  84,  100, 130,
                                         255, 133, 107, 107, 107, 130, 255, 255, 255, 255, 255, 255}));
}

TEST_F(LatticegenTest, OnePixelWideProfilesAreFlat)
{
    // One column: its profile has no extent to stretch and counts as 0 (Vertical draws black).
    SetPopup(kStyle, kVertical);
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(1, 4, deep);
        EXPECT_EQ(Greys(input, Render(input)), Grid(4, 0));
    }
    const host::Image dot = test::TranslucentCard(1, 1, false);
    SetPopup(kStyle, kPipes);
    EXPECT_EQ(Greys(dot, Render(dot)), Grid(1, 0));
}

TEST_F(LatticegenTest, ProfileHandlesAreTakenLockedAndGivenBackOnEveryPath)
{
    ExpectTwoHandlesGivenBackOnEveryPath(test::Card(30, 20, false), test::Card(30, 20, true), 120, 80);
}

} // namespace
