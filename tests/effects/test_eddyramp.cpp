// QM Eddyramp through the stand-in host: identity and parameters, grey levels worked out from the
// spiral's rule at both depths (the frame's aspect, the pixel aspect and the down-sampling included),
// the mirror of "Reverse", the angle's sign and period, frames one pixel across, and the iterate error.
#include <vector>

#include "effects/generate/eddyramp/eddyramp.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Eddyramp;
using test::PixelAt;
using test::Px;

// One pixel's grey at 8 and at 16 bits.
struct Grey {
    int32_t x, y;
    int32_t grey8, grey16;
};

class EddyrampTest : public test::EffectTest {
protected:
    EddyrampTest() : EffectTest("Eddyramp") { }

    // Renders an opaque card at both depths and checks the listed greys (red, green and blue alike) and
    // the card's alpha.
    void ExpectGreys(const host::Image& input8, const std::vector<Grey>& want, host::RenderRequest request = {})
    {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(deep ? "16 bits" : "8 bits");
            const host::Image input = deep ? input8.ToDepth(true) : input8;
            const host::RenderResult r = test::RenderStill(*fx, input, request);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            for (const Grey& g : want) {
                const int32_t v = deep ? g.grey16 : g.grey8;
                const int32_t opaque = deep ? 32768 : 255;
                EXPECT_EQ(PixelAt(r.output, g.x, g.y), (Px{opaque, v, v, v})) << "pixel " << g.x << "," << g.y;
            }
        }
    }
};

// An opaque 8-bit card of the given size.
host::Image Card8(int32_t width, int32_t height) { return test::Card(width, height, false); }

TEST_F(EddyrampTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Eddyramp", "QM Eddyramp", "QM Eddyramp, v4.0.0\r\nGenerate a swirling gradient."});
    ExpectParams({
        test::Point("Center", 1, 50, 50, false),
        test::FixedSlider("Density", 2, 0, 10000, 0, 350, 15, 1),
        test::FixedSlider("Bulge", 3, FixedToDouble(655), 50, 1, 10, 1, 1),
        test::Angle("Angle", 4, 0),
        test::Checkbox("Reverse", 5, "On", false),
    });
    ExpectAddParamFailuresStop(test::Range(1, 5));
}

// A 7 x 5 frame with the Center on pixel (3, 2): across, 1/6 a pixel times the aspect 7/5; down, 1/4.
// The centre pixel has u = v = 0: the angle 0, r 0, and so the grey sin(0) lifted to one half.
TEST_F(EddyrampTest, GreysOfTheSpiral)
{
    SetPoint(kCenter, 3, 2);
    ExpectGreys(Card8(7, 5), {{0, 0, 54, 7046},
                              {6, 4, 200, 25721},
                              {5, 1, 109, 14042},
                              {1, 3, 145, 18725},
                              {3, 2, 127, 16384},
                              {4, 0, 165, 21303},
                              {2, 4, 89, 11464}});

    SetFixed(kDensity, 40);
    SetFixed(kBulge, 2.5); // r is the normalised distance itself
    SetAngle(kAngle, 30);
    SetCheckbox(kReverse, true);
    ExpectGreys(Card8(7, 5), {{0, 0, 162, 20891},
                              {6, 4, 92, 11876},
                              {5, 1, 43, 5526},
                              {1, 3, 211, 27241},
                              {3, 2, 63, 8192}, // sin(-30 degrees) lifted: a quarter
                              {4, 0, 29, 3748},
                              {2, 4, 225, 29019}});
}

// The spiral is drawn on the frame's true proportions: a pixel aspect of 2 and a layer down-sampled by
// 2 across both stretch u by 2 x 7/5 (an integer 7/5 would give 1 and another picture).
TEST_F(EddyrampTest, PixelAspectAndDownSamplingStretchAcross)
{
    const std::vector<Grey> stretched = {{0, 0, 203, 26198}, {6, 4, 51, 6569}, {5, 1, 176, 22710}, {1, 3, 78, 10057},
                                         {3, 2, 127, 16384}, {4, 0, 15, 2011}, {2, 4, 239, 30756}};
    SetPoint(kCenter, 3, 2);
    host::RenderRequest wide;
    wide.pixelAspect = {2, 1};
    ExpectGreys(Card8(7, 5), stretched, wide);

    // 14 x 5 at half width is 7 x 5; the Center, set on the full layer, lands on (3, 2).
    SetPoint(kCenter, 6, 2);
    host::RenderRequest half;
    half.downsampleX = 2;
    ExpectGreys(Card8(14, 5), stretched, half);

    // Another host gets no down-sample factor: the aspect is the frame's alone. So it is with a pixel
    // aspect whose numerator or denominator is 0, which counts as 1.
    SetPoint(kCenter, 3, 2);
    const std::vector<Grey> square = {{0, 0, 54, 7046}, {6, 4, 200, 25721}, {3, 2, 127, 16384}};
    host::RenderRequest other;
    other.applId = 0x4F544852; // 'OTHR'
    other.downsampleX = 1;
    ExpectGreys(Card8(7, 5), square, other);
    for (PF_RationalScale zero : {PF_RationalScale{0, 1}, PF_RationalScale{3, 0}}) {
        host::RenderRequest odd;
        odd.pixelAspect = zero;
        ExpectGreys(Card8(7, 5), square, odd);
    }
}

// Density 0 leaves the angle alone: left of the centre the grey is full, right of it 0, straight below
// and above one half. The angle enters with its sign reversed, as a float: at 90 degrees the sine lands
// 4.4e-8 off 0 on either side, which shows at 16 bits. 360 degrees is 0.
TEST_F(EddyrampTest, AngleAroundTheCentre)
{
    SetFixed(kDensity, 0);
    SetPoint(kCenter, 4, 4);
    struct Level {
        int32_t grey8, grey16;
    };
    const Level full{255, 32768}, half{127, 16384}, nearHalf{127, 16383}, none{0, 0};
    const struct {
        double angle;
        bool reverse;
        Level left, right, below, above;
    } cases[] = {
        {0, false, full, none, half, half},      {360, false, full, none, half, half},
        {0, true, none, full, half, half}, // mirrored
        {90, false, nearHalf, half, none, full}, {-90, false, nearHalf, half, full, none},
        {-720, true, none, full, half, half},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle << (c.reverse ? " reversed" : ""));
        SetAngle(kAngle, c.angle);
        SetCheckbox(kReverse, c.reverse);
        ExpectGreys(Card8(9, 9), {{1, 4, c.left.grey8, c.left.grey16},
                                  {7, 4, c.right.grey8, c.right.grey16},
                                  {4, 8, c.below.grey8, c.below.grey16},
                                  {4, 0, c.above.grey8, c.above.grey16}});
    }
}

// "Reverse" mirrors the picture left to right about the centre, for any settings; the alpha is the
// layer's and red, green and blue are one grey.
TEST_F(EddyrampTest, ReverseMirrorsAboutTheCentre)
{
    SetPoint(kCenter, 20, 13);
    SetFixed(kDensity, 77.7);
    SetFixed(kBulge, 3.3);
    SetAngle(kAngle, 41);
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(41, 27, deep);
        SetCheckbox(kReverse, false);
        const host::RenderResult plain = test::RenderStill(*fx, input);
        SetCheckbox(kReverse, true);
        const host::RenderResult mirrored = test::RenderStill(*fx, input);
        ASSERT_TRUE(plain.ok() && mirrored.ok());
        for (int32_t y = 0; y < 27; ++y) {
            for (int32_t x = 0; x < 41; ++x) {
                const Px p = PixelAt(plain.output, x, y), m = PixelAt(mirrored.output, 40 - x, y);
                ASSERT_EQ(m.r, p.r) << "pixel " << x << "," << y << " against its mirror";
                ASSERT_EQ(p, (Px{PixelAt(input, x, y).a, p.r, p.r, p.r})) << "pixel " << x << "," << y;
                ASSERT_EQ(m, (Px{PixelAt(input, 40 - x, y).a, m.r, m.r, m.r})) << "pixel " << 40 - x << "," << y;
            }
        }
    }
}

// A frame one pixel across has no span to normalise by: it takes the step of two pixels (1) instead of
// dividing by zero, and draws a defined grey.
TEST_F(EddyrampTest, FramesOnePixelAcross)
{
    ExpectGreys(Card8(1, 1), {{0, 0, 164, 21124}});
    SetPoint(kCenter, 0.5, 2);
    ExpectGreys(Card8(1, 4), {{0, 0, 115, 14895}, {0, 3, 31, 3992}});
    SetPoint(kCenter, 2, 0.5);
    ExpectGreys(Card8(4, 1), {{0, 0, 19, 2455}, {3, 0, 172, 22147}});
}

TEST_F(EddyrampTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(8, 6, deep));
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Err_OUT_OF_MEMORY}, test::Card(8, 6, deep));
    }
}

} // namespace
