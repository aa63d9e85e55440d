// QM Bladeray through the stand-in host: identity and parameters, the blades' pixels at both depths
// against values worked from its rules (angle, gap, fall-off, pixel aspect, opacity), the output's size
// and down-sampling, the composite as the host records it, and every failure path.
//
// Most cases use a 21 x 21 layer centred on (10, 10) with 3 blades: a pixel whose angle term is
// A = fmod(pi - atan2(dy, dx) + angle, 2 pi) (dx, dy from the pixel to the centre) has the brightness
// D = (sin(3 A) / 2 + 1 / 2)^gap, and the colour at ramp entry trunc(255 D) (trunc(32768 D)).
#include <string>
#include <vector>

#include "effects/generate/bladeray/bladeray.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Bladeray;
using test::PixelAt;
using test::Px;

constexpr int32_t kNone = 1;
constexpr int32_t kScreen = 4;

class BladerayTest : public test::EffectTest {
protected:
    BladerayTest() : EffectTest("Bladeray") { }

    void SetUp() override
    {
        EffectTest::SetUp();
        SetPoint(kCenter, 10, 10);
    }

    void SetColor(uint8_t r, uint8_t g, uint8_t b)
    {
        std::string error;
        ASSERT_TRUE(fx->SetColor(kColor, PF_Pixel{255, r, g, b}, &error)) << error;
    }

    host::Image Render(const host::Image& input, host::RenderRequest request = {})
    {
        const host::RenderResult r = Recorded(input, request);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return r.output;
    }

    // The grey of pixel (x, y), failing when its channels differ.
    static int32_t Grey(const host::Image& image, int32_t x, int32_t y)
    {
        const Px p = PixelAt(image, x, y);
        EXPECT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y << " " << p;
        return p.r;
    }
};

TEST_F(BladerayTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Bladeray", "ADBE Bladeray", "QM Bladeray, v4.0.0\rRender a Bladeray gradient."});
    ExpectParams({
        test::Point("Center", 1, 50, 50, false),
        test::FixedSlider("Gap Size", 2, FixedToDouble(655), 200, FixedToDouble(655), 50, 1, 2),
        test::FixedSlider("Blades", 3, FixedToDouble(6553), 500, 1, 10, 3, 2),
        test::Angle("Angle", 4, 0),
        test::Checkbox("Falloff", 5, "Enabled", false),
        test::PercentSlider("Falloff Distance", 6, 50),
        test::Color("Color", 7, 255, 255, 255),
        test::Popup("Transfer Mode", 8,
                    {"None",        "Add",          "Multiply",    "Screen",     "Overlay",   "Soft Light",
                     "Hard Light",  "Darken",       "Lighten",     "Difference", "Hue",       "Saturation",
                     "Color",       "Luminosity",   "Color Dodge", "Color Burn", "Exclusion", "Linear Dodge",
                     "Linear Burn", "Linear Light", "Vivid Light", "Pin Light"},
                    1),
        test::PercentSlider("Opacity", 9, 100),
    });
    ExpectAddParamFailuresStop({1, 5, 9});
}

TEST_F(BladerayTest, BladesAroundTheCentreAtBothDepthsAndOpaque)
{
    SetColor(255, 128, 64);
    // (10, 15) below the centre: A = 3 pi / 2, sin(9 pi / 2) = 1, the full colour. (10, 5) above: A =
    // pi / 2, sin(3 pi / 2) = -1, black. (15, 10) on the left ray: A = 0, half: entry 127 (16384);
    // (5, 10) and the centre itself: A = pi (as a float), just under half.
    const struct {
        int32_t x, y;
        Px p8, p16;
    } cases[] = {
        {10, 15, {255, 255, 128, 64}, {32768, 32640, 16384, 8192}},
        {10, 5, {255, 0, 0, 0}, {32768, 0, 0, 0}},
        {15, 10, {255, 127, 63, 31}, {32768, 16320, 8192, 4096}},
        {5, 10, {255, 127, 63, 31}, {32768, 16319, 8191, 4095}},
        {10, 10, {255, 127, 63, 31}, {32768, 16319, 8191, 4095}},
        {13, 7, {255, 217, 108, 54}, {32768, 27859, 13984, 6992}},
        {3, 12, {255, 32, 16, 8}, {32768, 4222, 2119, 1059}},
        {0, 0, {255, 217, 108, 54}, {32768, 27859, 13984, 6992}},
    };
    for (bool deep : {false, true}) {
        const host::Image out = Render(test::TranslucentCard(21, 21, deep));
        EXPECT_EQ(Count(deep ? "iterate16" : "iterate"), 1);
        for (const auto& c : cases) {
            EXPECT_EQ(PixelAt(out, c.x, c.y), deep ? c.p16 : c.p8) << c.x << "," << c.y << (deep ? " at 16 bits" : "");
        }
    }
}

TEST_F(BladerayTest, AngleGapFalloffAndPixelAspect)
{
    const host::Image in8 = test::Card(21, 21, false), in16 = test::Card(21, 21, true);
    // A quarter turn moves the full blade from below the centre to its left.
    SetAngle(kAngle, 90);
    EXPECT_EQ(Grey(Render(in8), 10, 15), 127);
    EXPECT_EQ(Grey(Render(in16), 5, 10), 32640);
    // A whole turn is no turn.
    SetAngle(kAngle, 0);
    const host::Image plain = Render(in8);
    SetAngle(kAngle, 360);
    EXPECT_TRUE(test::SameImage(Render(in8), plain));
    SetAngle(kAngle, 0);

    // Gap 4: the raised sine to the fourth, thinner blades.
    SetFixed(kGapSize, 4);
    EXPECT_EQ(Grey(Render(in8), 13, 7), 135); // 0.851^4 of 255
    EXPECT_EQ(Grey(Render(in16), 3, 12), 8);
    SetFixed(kGapSize, 1);

    // Falloff at 50 % of the diagonal (14.85): (10, 15) at 5 keeps (1 - 5 / 14.85)^1.5 = 0.54 of it.
    SetCheckbox(kFalloff, true);
    host::Image out = Render(in8);
    EXPECT_EQ(Grey(out, 10, 15), 137);
    EXPECT_EQ(Grey(out, 13, 7), 131);
    EXPECT_EQ(Grey(out, 0, 0), 2);
    EXPECT_EQ(Grey(Render(in16), 10, 15), 17630);

    // At 20 % of a 41 x 41 layer's diagonal (11.6) the corners lie beyond: black.
    SetPoint(kCenter, 20, 20);
    SetFixed(kFalloffDistance, 20);
    out = Render(test::Card(41, 41, true));
    EXPECT_EQ(Grey(out, 20, 25), 14003);
    EXPECT_EQ(Grey(out, 0, 0), 0);
    EXPECT_EQ(Grey(out, 40, 3), 0);

    // No falloff length: every pixel, the centre included, is black (no 0 / 0 at the centre).
    SetPoint(kCenter, 10, 10);
    SetFixed(kFalloffDistance, 0);
    for (const host::Image* in : {&in8, &in16}) {
        out = Render(*in);
        for (int32_t y = 0; y < 21; ++y) {
            for (int32_t x = 0; x < 21; ++x) {
                ASSERT_EQ(Grey(out, x, y), 0) << x << "," << y;
            }
        }
    }
    SetCheckbox(kFalloff, false);

    // Pixel aspect 2: horizontal offsets count double.
    host::RenderRequest wide;
    wide.pixelAspect = PF_RationalScale{2, 1};
    EXPECT_EQ(Grey(Render(in8, wide), 12, 13), 8);
    EXPECT_EQ(Grey(Render(in16, wide), 8, 12), 262);
}

TEST_F(BladerayTest, ScaledOffsetDistanceAndFalloffFractionAreNotRoundedToFloat)
{
    // The offsets from the centre are floats; the horizontal one times the pixel aspect, the distance
    // and the fall-off fraction v are doubles. 16 bits, white on a 20 x 20 layer.
    const host::Image input = test::Card(20, 20, true);

    // Centre (31, 10), Gap 2, Blades 2.5, Angle 30, pixel aspect 1/3 (the float 0.33333334): at (11, 0)
    // dx = 20 x 0.33333334 = 6.6666669 and A = 2.6823976, D = 0.49725306, k = trunc(32768 D) = 16293
    // and trunc(16293 / 32768 x 32640) = 16229. dx as a float, 6.6666670, gives A = 2.6823978, k = 16294
    // and 16230.
    SetPoint(kCenter, 31, 10);
    SetFixed(kGapSize, 2);
    SetFixed(kBlades, 2.5);
    SetAngle(kAngle, 30);
    host::RenderRequest narrow;
    narrow.pixelAspect = PF_RationalScale{1, 3};
    EXPECT_EQ(Grey(Render(input, narrow), 11, 0), 16229);

    // Centre (1, 38), Gap 0.5, Blades 3, fall-off at 100 % (28.284271), pixel aspect 2: at (9, 19)
    // d = hypot(16, 19) = 24.8394847 and v = 1 - d / 28.284271 = 0.1217915963; D = 0.86734325 times
    // v^1.5 is the float 0.036865234 = 1208 / 32768 exactly, k = 1208 and trunc(1208 / 32768 x 32640)
    // = 1203. d as a float (24.839485) or v as a float (0.12179159) gives just below: 1202.
    SetPoint(kCenter, 1, 38);
    SetFixed(kGapSize, 0.5);
    SetFixed(kBlades, 3);
    SetAngle(kAngle, 0);
    SetCheckbox(kFalloff, true);
    SetFixed(kFalloffDistance, 100);
    host::RenderRequest wide;
    wide.pixelAspect = PF_RationalScale{2, 1};
    EXPECT_EQ(Grey(Render(input, wide), 9, 19), 1203);
}

TEST_F(BladerayTest, OpacityBlendsTowardTheLayerWithoutAMode)
{
    SetColor(255, 128, 64);
    SetFixed(kOpacity, 50);
    const auto layer = [](bool deep) {
        return test::MakeImage(21, 21, deep, [deep](int32_t, int32_t y) {
            const uint16_t k = y > 10 ? 0 : 1;
            return deep ? PF_Pixel16{100, static_cast<uint16_t>(12850 + k), static_cast<uint16_t>(25700 + k), k}
                        : PF_Pixel16{100, host::To16(static_cast<uint8_t>(100 + k)),
                                     host::To16(static_cast<uint8_t>(200 + k)), host::To16(static_cast<uint8_t>(k))};
        });
    };
    // Halfway from the layer: trunc(100 + (255 - 100) / 2) = 177, trunc(200 + (128 - 200) / 2) = 164,
    // 32; above the centre halfway to black: 50, 100, 0. Opaque either way.
    host::Image out = Render(layer(false));
    EXPECT_EQ(PixelAt(out, 10, 15), (Px{255, 177, 164, 32}));
    EXPECT_EQ(PixelAt(out, 10, 5), (Px{255, 50, 100, 0}));
    out = Render(layer(true));
    EXPECT_EQ(PixelAt(out, 10, 15), (Px{32768, 22745, 21042, 4096}));
    EXPECT_EQ(PixelAt(out, 10, 5), (Px{32768, 6425, 12850, 0}));
    // Opacity 0: the layer's colours, opaque.
    SetFixed(kOpacity, 0);
    out = Render(layer(false));
    EXPECT_EQ(PixelAt(out, 10, 15), (Px{255, 100, 200, 0}));
}

TEST_F(BladerayTest, TheOutputsSizeAndDownSamplingDecide)
{
    // No down-sample factor of its own: a 42 x 42 layer halved renders what a 21 x 21 one does with the
    // centre halved by the host, whatever the layer holds.
    SetPoint(kCenter, 20, 20);
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 2;
    const host::Image halved = Render(test::Card(42, 42, true), half);
    SetPoint(kCenter, 10, 10);
    EXPECT_TRUE(test::SameImage(halved, Render(test::TranslucentCard(21, 21, true))));
    // One-pixel and thin layers render.
    for (const auto& size : {std::pair<int32_t, int32_t>{1, 1}, {1, 5}, {5, 1}}) {
        SetCheckbox(kFalloff, true);
        const host::Image out = Render(test::Card(size.first, size.second, false));
        EXPECT_EQ(out.width(), size.first);
        EXPECT_EQ(PixelAt(out, 0, 0).a, 255);
    }
}

TEST_F(BladerayTest, CompositeLaysTheBladesOverTheLayer)
{
    SetPopup(kTransferMode, kScreen);
    SetFixed(kOpacity, 50);
    const host::Image input = test::TranslucentCard(21, 21, false);
    host::Image out = Render(input);
    EXPECT_EQ(Services(), (std::vector<std::string>{"host_new_handle", "host_lock_handle", "new_world", "iterate",
                                                    "copy", "transfer_rect", "dispose_world", "host_unlock_handle",
                                                    "host_dispose_handle"}));
    // The source rectangle is the extent hint (the whole frame here); 50 %: 127 and 16384.
    EXPECT_EQ(CallsOf("transfer_rect")[0].args,
              (std::vector<int64_t>{PF_Quality_HI, 0, 0, 0, 0, 21, 21, PF_Xfer_SCREEN, 0, 127, 1, 16384, 0, 0, 0}));
    // The layer keeps its alpha; black blades leave it as it is (Screen with black).
    EXPECT_EQ(PixelAt(out, 10, 5), PixelAt(input, 10, 5));
    EXPECT_EQ(PixelAt(out, 10, 15).a, PixelAt(input, 10, 15).a);
    EXPECT_GT(PixelAt(out, 10, 15).g, PixelAt(input, 10, 15).g);

    // A partial extent: its rectangle, laid at the output's top left.
    host::RenderRequest part;
    part.extentHint = PF_Rect{2, 3, 10, 12};
    Render(test::Card(21, 21, true), part);
    const std::vector<int64_t> t = CallsOf("transfer_rect")[0].args;
    EXPECT_EQ(std::vector<int64_t>(t.begin() + 3, t.begin() + 7), (std::vector<int64_t>{2, 3, 10, 12}));
    EXPECT_EQ(CallsOf("new_world")[0].args, (std::vector<int64_t>{21, 21, PF_NewWorldFlag_DEEP_PIXELS, 0}));

    // Opacity 0 still draws and composites, with both opacities 0: the layer comes back.
    SetFixed(kOpacity, 0);
    out = Render(input);
    EXPECT_EQ(Count("transfer_rect"), 1);
    EXPECT_EQ(CallsOf("transfer_rect")[0].args[9], 0);
    EXPECT_EQ(CallsOf("transfer_rect")[0].args[11], 0);
    EXPECT_TRUE(test::SameImage(out, input));

    // A mode no item has draws straight into the output.
    fx->RawParam(kTransferMode).u.pd.value = 40;
    SetFixed(kOpacity, 100);
    out = Render(input);
    EXPECT_EQ(Count("new_world"), 0);
    EXPECT_EQ(PixelAt(out, 10, 15), (Px{255, 255, 255, 255}));
}

TEST_F(BladerayTest, EveryFailureIsReturnedAndEverythingGivenBack)
{
    const host::Image input = test::Card(9, 7, false);
    const host::Image deepInput = test::Card(9, 7, true);
    for (host::Service s : {host::Service::kNewHandle, host::Service::kLockHandle}) {
        ExpectFailureReturned({s, 1, PF_Err_OUT_OF_MEMORY}, deepInput);
        EXPECT_EQ(Count("iterate16"), 0);
    }
    ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, input);

    SetPopup(kTransferMode, kScreen);
    ExpectFailureReturned({host::Service::kNewWorld, 1, PF_Err_OUT_OF_MEMORY}, input);
    EXPECT_EQ(Services(), (std::vector<std::string>{"host_new_handle", "host_lock_handle", "new_world",
                                                    "host_unlock_handle", "host_dispose_handle"}));
    // Later steps still run and their first failure is the render's.
    for (const test::Fault& f : {test::Fault{host::Service::kIterate, 1, PF_Interrupt_CANCEL},
                                 test::Fault{host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY},
                                 test::Fault{host::Service::kTransferRect, 1, PF_Err_BAD_CALLBACK_PARAM}}) {
        for (const host::Image* in : {&input, &deepInput}) {
            ExpectFailureReturned(f, *in);
            EXPECT_EQ(Count("transfer_rect"), 1);
            EXPECT_EQ(Count("dispose_world"), 1);
        }
    }
}

} // namespace
