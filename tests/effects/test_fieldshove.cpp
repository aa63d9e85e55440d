// QM Fieldshove through the stand-in host: the parameters, the field's 16.16 offsets by luminance in
// each vector mode, the vector map (its colours, sizes, alpha, an empty layer, the layer itself, a failed
// checkout), smoothing, the composite of the map, 64-bit sums, the field shared by concurrent renders,
// super-sampling, and every error path with the map handed back.
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "effects/composite/transfer_modes.h"
#include "effects/distort/fieldshove/fieldshove.h"
#include "tests/support/effect_fixture.h"
#include "tests/support/map_layer.h"

namespace {

using namespace Fieldshove;

// 16.16 offsets of the field at Distance 15, Frequency 1, Field Rotation 0 (the vector (0, length)
// turned by the angle; +180 degrees points it up): luminance k = 100 x grey level.
struct FieldEntry {
    const char* what;
    int16_t mode;
    bool attenuate;
    uint16_t grey; // 16-bit level of the map (8-bit 51 and 6554 both give k = 5100)
    PF_Fixed dx, dy;
};
const FieldEntry kField[] = {
    // Linear: k x 360 / 25500 degrees, the length growing with k.
    {"linear black", kLinear, true, 0, 0, 0},
    {"linear 20 %", kLinear, true, 6554, 186985, -60754}, // 3 pixels at 72 + 180 degrees
    {"linear white", kLinear, true, 32768, 0, -983039},   // one turn: 15 pixels up
    {"linear black, not attenuated", kLinear, false, 0, 0, -983039},
    {"linear 20 %, not attenuated", kLinear, false, 6554, 934927, -303775},
    // Cyclic: (1 - cos(2 pi k / 25500)) x 180.
    {"cyclic 20 %", kCyclic, true, 6554, 162269, 111012},
    {"cyclic white", kCyclic, true, 32768, 0, -983039},
    // Smooth Cyclic: (|cos t| - |sin t|) x 180 with t = pi k / 25500.
    {"smooth cyclic 20 %", kSmoothCyclic, true, 6554, 125908, -151002},
    {"smooth cyclic white", kSmoothCyclic, true, 32768, 0, 983040},
};

using test::Grey;

class FieldshoveTest : public test::MapLayerTest {
protected:
    FieldshoveTest() : MapLayerTest("Fieldshove") { }

    // Pixel (x, y) read the map (or the layer) at (mx, my) and then the layer at (sx, sy).
    void ExpectMapThenSource(int32_t x, int32_t y, PF_Fixed mx, PF_Fixed my, PF_Fixed sx, PF_Fixed sy) const
    {
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), 2u) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].x, mx) << "pixel " << x << "," << y << ": map";
        EXPECT_EQ(mine[0].y, my) << "pixel " << x << "," << y << ": map";
        EXPECT_EQ(mine[1].x, sx) << "pixel " << x << "," << y << ": source";
        EXPECT_EQ(mine[1].y, sy) << "pixel " << x << "," << y << ": source";
    }
};

TEST_F(FieldshoveTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity({"QM Fieldshove", "ADBE Fieldshove", "QM Fieldshove, v4.0.0\r\nVector Displacement Filter."});
    ExpectParams({
        test::Layer("Vector Map", 1),
        test::Popup("Vector Mode", 2, {"Linear", "Cyclic", "Smooth Cyclic"}, 1),
        test::FixedSlider("Distance", 3, -10000, 10000, -200, 200, 15, 2),
        test::Checkbox("Attenuate Distance", 9, "On", true),
        test::Angle("Field Rotation", 4),
        test::FixedSlider("Frequency", 5, FixedToDouble(6553), 500, 1, 10, 1, 2),
        test::FixedSlider("Vector Smoothing", 10, 1, 24, 1, 10, 1, 2),
        test::Checkbox("Use Map Alpha", 13, "On", false),
        test::Popup("Edge Behavior", 6, {"None", "Repeat", "Wrap", "Mirror"}, 4),
        test::Popup("Super Sample (for Best Quality)", 8, {"Off", "High", "Extreme"}, 1),
        test::Popup("Transfer Vector Map", 11,
                    {"None",        "Add",          "Multiply",    "Screen",     "Overlay",   "Soft Light",
                     "Hard Light",  "Darken",       "Lighten",     "Difference", "Hue",       "Saturation",
                     "Color",       "Luminosity",   "Color Dodge", "Color Burn", "Exclusion", "Linear Dodge",
                     "Linear Burn", "Linear Light", "Vivid Light", "Pin Light"},
                    1),
        test::PercentSlider("Transfer Opacity", 12, 100),
    });
}

TEST_F(FieldshoveTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 12)); }

TEST_F(FieldshoveTest, AnotherHostGetsOpaqueBlueAndNoCheckout) { ExpectOtherHostsGetOpaqueBlue(); }

TEST_F(FieldshoveTest, NoDistanceAndNoTransferIsTheHostsCopy)
{
    SetFixed(kDistance, 0);
    SetLayer(kVectorMap, host::LayerSource::Still(Grey(40, 30, false, 32768)));
    ExpectCopyWithMapHandedBack(kVectorMap, [&](const host::Image& input) {
        // The checkout's result is the render's.
        ExpectFailureReturned({host::Service::kCheckoutParam, 1, PF_Err_OUT_OF_MEMORY}, input);
        EXPECT_EQ(Count("checkin_param"), 1);
    });
    // Pop-up values the list cannot hold read as None.
    fx->RawParam(kTransferVectorMap).u.pd.value = 23;
    ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
    EXPECT_FALSE(Called("iterate"));
}

TEST_F(FieldshoveTest, TheMapsLuminanceSelectsTheOffset)
{
    // Edge None: pixel (x, y) reads the map at itself and the layer at itself plus the offset.
    SetPopup(kEdgeBehavior, kEdgeNone);
    for (const FieldEntry& e : kField) {
        SCOPED_TRACE(e.what);
        SetPopup(kVectorMode, e.mode);
        SetCheckbox(kAttenuateDistance, e.attenuate);
        SetLayer(kVectorMap, host::LayerSource::Still(Grey(40, 30, false, e.grey)));
        for (bool deep : {false, true}) {
            ASSERT_TRUE(Recorded(test::Card(40, 30, deep)).ok());
            ExpectLayerCheckedOutAndIn(kVectorMap);
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{17, 23}, std::pair{39, 29}}) {
                ExpectMapThenSource(x, y, x << 16, y << 16, (x << 16) + e.dx, (y << 16) + e.dy);
            }
        }
    }
}

TEST_F(FieldshoveTest, WithoutAMapTheLayersOwnLuminanceDrivesTheField)
{
    // No map, an empty layer and the layer itself: a 20 % grey layer moves every pixel as a 20 % map
    // does; without a map the pixel's own colour is read, with no sample.
    SetPopup(kEdgeBehavior, kEdgeNone);
    for (bool deep : {false, true}) {
        const host::Image input = Grey(40, 30, deep, 6554);
        SetLayer(kVectorMap, host::LayerSource::None());
        const host::RenderResult none = Recorded(input);
        ASSERT_TRUE(none.ok()) << test::Describe(none);
        ExpectSampled(17, 23, (17 << 16) + 186985, (23 << 16) - 60754);

        SetLayer(kVectorMap, host::LayerSource::Sequence(4, 5, nullptr)); // frame 0 lies outside it
        const host::RenderResult empty = Recorded(input);
        ASSERT_TRUE(empty.ok()) << test::Describe(empty);
        EXPECT_EQ(empty.output, none.output);
        ExpectLayerCheckedOutAndIn(kVectorMap);

        SetLayer(kVectorMap, host::LayerSource::Self());
        const host::RenderResult self = Recorded(input);
        ASSERT_TRUE(self.ok()) << test::Describe(self);
        EXPECT_EQ(self.output, none.output);
        ExpectMapThenSource(17, 23, 17 << 16, 23 << 16, (17 << 16) + 186985, (23 << 16) - 60754);
    }
}

TEST_F(FieldshoveTest, ChannelsAboveFullScaleIndexTheTableAsWhite)
{
    // 16-bit map channels of 65535 would index 50999 entries in: they read as full scale, white.
    SetPopup(kEdgeBehavior, kEdgeNone);
    host::Image map(8, 8, true);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            map.At16(x, y) = PF_Pixel16{65535, 65535, 65535, 65535};
        }
    }
    SetLayer(kVectorMap, host::LayerSource::Still(map));
    ASSERT_TRUE(Recorded(test::Card(8, 8, true)).ok());
    ExpectMapThenSource(3, 4, 3 << 16, 4 << 16, 3 << 16, (4 << 16) - 983039);
}

TEST_F(FieldshoveTest, AMapOfAnotherSizeIsStretchedOntoTheOutput)
{
    // Output pixel x reads map position x x map width / output width.
    SetPopup(kEdgeBehavior, kEdgeNone);
    const struct {
        int32_t w, h;
        PF_Fixed mx, my; // of pixel (9, 6)
    } cases[] = {
        {80, 60, 18 << 16, 12 << 16}, {20, 15, FixedAddHalfTruncated(4.5), 3 << 16}, {40, 10, 9 << 16, 2 << 16}};
    for (const auto& c : cases) {
        SetLayer(kVectorMap, host::LayerSource::Still(Grey(c.w, c.h, false, 32768)));
        ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
        ExpectMapThenSource(9, 6, c.mx, c.my, 9 << 16, (6 << 16) - 983039);
    }
}

TEST_F(FieldshoveTest, SmoothingAboveOneAreaSamplesTheMap)
{
    // "Vector Smoothing" s samples over a box of radius (s + 1) / down-sampling; 1 samples a point. The
    // layer itself is area-sampled the same way when there is no map.
    const struct {
        double smoothing;
        uint32_t downsample;
        bool withMap;
        bool area;
        PF_Fixed radius;
    } cases[] = {
        {1, 1, true, false, 2 << 16},  {1.01, 1, true, true, FixedAddHalfTruncated(2.01)},
        {2.5, 1, true, true, 229376},  {2.5, 2, true, true, 114688},
        {2.5, 1, false, true, 229376}, {1, 1, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "smoothing " << c.smoothing << " down-sampled " << c.downsample
                                          << (c.withMap ? " with a map" : " without"));
        SetFixed(kVectorSmoothing, c.smoothing);
        SetLayer(kVectorMap,
                 c.withMap ? host::LayerSource::Still(Grey(40, 30, false, 32768)) : host::LayerSource::None());
        host::RenderRequest request;
        request.downsampleX = c.downsample;
        request.downsampleY = c.downsample;
        ASSERT_TRUE(Recorded(test::Card(40, 30, false), request).ok());
        const std::vector<host::SampleCall> mine = SamplesAt(5, 5);
        ASSERT_EQ(mine.size(), c.withMap || c.area ? 2u : 1u);
        if (c.withMap || c.area) {
            EXPECT_EQ(mine[0].area, c.area);
            EXPECT_EQ(mine[0].x, 5 << 16);
            if (c.area) {
                EXPECT_EQ(mine[0].xRadius, c.radius);
                EXPECT_EQ(mine[0].yRadius, c.radius);
            }
        }
        EXPECT_FALSE(mine.back().area) << "the layer is always sampled at a point";
    }
}

TEST_F(FieldshoveTest, UseMapAlphaTakesTheMapsAlpha)
{
    // The map's alpha at the pixel replaces the result's; an empty map has none, so the result is clear.
    SetCheckbox(kUseMapAlpha, true);
    for (bool deep : {false, true}) {
        SetLayer(kVectorMap, host::LayerSource::Still(Grey(40, 30, false, 0, 16384))); // alpha 128 at 8 bits
        const host::RenderResult r = Recorded(test::Card(40, 30, deep));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(test::PixelAt(r.output, 12, 7).a, deep ? 16448 : 128); // 128 back to 16 bits
        EXPECT_EQ(SamplesAt(12, 7).size(), 3u);

        SetLayer(kVectorMap, host::LayerSource::None());
        const host::RenderResult none = test::RenderStill(*fx, test::Card(40, 30, deep));
        ASSERT_TRUE(none.ok()) << test::Describe(none);
        EXPECT_EQ(test::PixelAt(none.output, 12, 7).a, 0);
    }
}

TEST_F(FieldshoveTest, EdgeModesFoldTheShiftedPosition)
{
    // A white map moves every source 15 pixels up (-983039 in 16.16): pixel (10, 5) reads y = -9.99998,
    // which the modes fold with L = 29 (the output's last row).
    SetLayer(kVectorMap, host::LayerSource::Still(Grey(40, 30, false, 32768)));
    const struct {
        int32_t mode;
        PF_Fixed y;
    } cases[] = {{1, -655359}, {2, 0}, {3, 1245185}, {4, 655359}, {0, -655359}, {65538, -655359}};
    for (const auto& c : cases) {
        fx->RawParam(kEdgeBehavior).u.pd.value = c.mode;
        ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
        ExpectMapThenSource(10, 5, 10 << 16, 5 << 16, 10 << 16, c.y);
    }
}

TEST_F(FieldshoveTest, SumsBeyondTheFixedRangeSaturate)
{
    // Distance 10000 to the right (Field Rotation 90, black: no attenuation needed) from the end of a
    // 30000-pixel row passes the largest 16.16 position; a pixel aspect of 4 makes the offset itself too
    // large for it.
    SetFixed(kDistance, 10000);
    SetCheckbox(kAttenuateDistance, false);
    SetAngle(kFieldRotation, 90);
    SetPopup(kEdgeBehavior, kEdgeNone);
    const host::Image input = Grey(30000, 1, false, 0);
    ASSERT_TRUE(Recorded(input).ok());
    EXPECT_EQ(SamplesAt(0, 0).at(0).x, 655360000);
    EXPECT_EQ(SamplesAt(29999, 0).at(0).x, std::numeric_limits<int32_t>::max());

    host::RenderRequest request;
    request.pixelAspect = PF_RationalScale{4, 1};
    ASSERT_TRUE(Recorded(input, request).ok());
    EXPECT_EQ(SamplesAt(0, 0).at(0).x, std::numeric_limits<int32_t>::max());
}

TEST_F(FieldshoveTest, TheMapIsCompositedWithItsMode)
{
    // "Add" at 100 %: the map, copied into a world of the output's size, is laid over the shoved layer
    // from the extent's rectangle: a white map makes every colour channel full and keeps the alpha.
    SetPopup(kTransferVectorMap, kTransferAdd);
    SetLayer(kVectorMap, host::LayerSource::Still(Grey(20, 15, false, 32768)));
    for (bool deep : {false, true}) {
        const host::RenderResult r = Recorded(test::TranslucentCard(40, 30, deep));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Services(), (std::vector<std::string>{"checkout_param", "new_world", deep ? "iterate16" : "iterate",
                                                        "copy", "transfer_rect", "dispose_world", "checkin_param"}));
        const host::HostCall world = CallsOf("new_world").at(0);
        EXPECT_EQ(world.args, (std::vector<int64_t>{40, 30, deep ? PF_NewWorldFlag_DEEP_PIXELS : 0, 0}));
        EXPECT_EQ(CallsOf(deep ? "iterate16" : "iterate").at(0).args.back(), 1) << "the pass draws the output";
        const host::HostCall copy = CallsOf("copy").at(0);
        EXPECT_EQ(std::vector<int64_t>(copy.args.end() - 4, copy.args.end()), (std::vector<int64_t>{20, 15, 40, 30}))
            << "the map scaled onto the world";
        // quality, flags, field, source rectangle (top, left, bottom, right), xfer, seed, opacity,
        // rgb_only, opacitySu (255 x 128), mask, destination.
        EXPECT_EQ(CallsOf("transfer_rect").at(0).args,
                  (std::vector<int64_t>{PF_Quality_HI, 0, 0, 0, 0, 30, 40, PF_Xfer_ADD, 0, 255, 1, 32640, 0, 0, 0}));
        if (!deep) {
            const test::Px p = test::PixelAt(r.output, 21, 11);
            EXPECT_EQ((std::vector<int32_t>{p.r, p.g, p.b}), (std::vector<int32_t>{255, 255, 255}));
        }
        const host::RenderResult plain = [&] {
            SetPopup(kTransferVectorMap, kTransferNone);
            host::RenderResult p = test::RenderStill(*fx, test::TranslucentCard(40, 30, deep));
            SetPopup(kTransferVectorMap, kTransferAdd);
            return p;
        }();
        EXPECT_EQ(test::PixelAt(r.output, 21, 11).a, test::PixelAt(plain.output, 21, 11).a);
    }

    // An empty extent composites nothing of the map: the shoved layer stays as drawn.
    host::RenderRequest empty;
    empty.extentHint = PF_Rect{0, 0, 0, 0};
    const host::RenderResult none = Recorded(test::Card(40, 30, false), empty);
    ASSERT_TRUE(none.ok()) << test::Describe(none);
    EXPECT_TRUE(Called("transfer_rect"));
    SetPopup(kTransferVectorMap, kTransferNone);
    EXPECT_TRUE(test::SameImage(none.output, test::RenderStill(*fx, test::Card(40, 30, false), empty).output));
    SetPopup(kTransferVectorMap, kTransferAdd);

    // Half opacity: 127 and 16256.
    SetFixed(kTransferOpacity, 50);
    ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
    const std::vector<int64_t> half = CallsOf("transfer_rect").at(0).args;
    EXPECT_EQ(half[9], 127);
    EXPECT_EQ(half[11], 16256);
}

TEST_F(FieldshoveTest, NoCompositeWithoutAMapOrOpacity)
{
    // A mode with no map layer (none, or empty), or at opacity 0, draws the field only; at Distance 0
    // it still runs the pass over the layer.
    SetPopup(kTransferVectorMap, kTransferMultiply);
    const struct {
        const char* what;
        host::LayerSource map;
        double opacity;
    } cases[] = {
        {"no map", host::LayerSource::None(), 100},
        {"an empty map", host::LayerSource::Sequence(3, 3, nullptr), 100},
        {"opacity 0", host::LayerSource::Still(Grey(40, 30, false, 32768)), 0},
        {"opacity below one step", host::LayerSource::Still(Grey(40, 30, false, 32768)), 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLayer(kVectorMap, c.map);
        SetFixed(kTransferOpacity, c.opacity);
        for (double distance : {15.0, 0.0}) {
            SetFixed(kDistance, distance);
            ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
            EXPECT_EQ(Services(), (std::vector<std::string>{"checkout_param", "iterate", "checkin_param"}));
        }
    }
}

TEST_F(FieldshoveTest, EveryFailureIsReturnedWithTheMapHandedBack)
{
    // Without a composite: the pass. With one: the temporary world (nothing is drawn then), the pass, the
    // map's copy and the transfer; each later step still runs and the world is given back.
    SetLayer(kVectorMap, host::LayerSource::Still(Grey(40, 30, false, 32768)));
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(40, 30, deep);
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, input);
        EXPECT_EQ(Count("checkin_param"), 1);

        SetPopup(kTransferVectorMap, kTransferScreen);
        ExpectFailureReturned({host::Service::kNewWorld, 1, PF_Err_OUT_OF_MEMORY}, input);
        EXPECT_FALSE(Called("iterate"));
        EXPECT_FALSE(Called("copy"));
        EXPECT_FALSE(Called("transfer_rect"));
        EXPECT_EQ(Count("checkin_param"), 1);
        for (const test::Fault& f : {test::Fault{host::Service::kIterate, 1, PF_Interrupt_CANCEL},
                                     test::Fault{host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY},
                                     test::Fault{host::Service::kTransferRect, 1, PF_Err_BAD_CALLBACK_PARAM}}) {
            ExpectFailureReturned(f, input);
            EXPECT_EQ(Count("transfer_rect"), 1);
            EXPECT_EQ(Count("dispose_world"), 1);
            EXPECT_EQ(Count("checkin_param"), 1);
        }
        SetPopup(kTransferVectorMap, kTransferNone);
    }
}

TEST_F(FieldshoveTest, TheCheckinsResultCountsOnlyWhenNothingIsComposited)
{
    // The pass into the output returns the map's check-in result; the composite returns its own steps'
    // and the copy of the pass-through its own, whatever the check-in gives.
    SetLayer(kVectorMap, host::LayerSource::Still(Grey(40, 30, false, 32768)));
    const host::Image input = test::Card(20, 10, false);
    ExpectFailureReturned({host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}, input);
    EXPECT_EQ(Services().back(), "checkin_param");

    SetPopup(kTransferVectorMap, kTransferLighten);
    host::RenderResult r = RenderWithFaults({{host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}}, input);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_TRUE(Called("transfer_rect"));

    SetPopup(kTransferVectorMap, kTransferNone);
    SetFixed(kDistance, 0);
    r = RenderWithFaults({{host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY}}, input);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(r.output, input);
}

TEST_F(FieldshoveTest, AFailedCheckoutDrawsTheFallbackAndIsReported)
{
    // The white map is not had: the layer's own luminance drives the field, no composite runs, the
    // empty record is handed back and the checkout's error is the render's.
    SetLayer(kVectorMap, host::LayerSource::Still(Grey(40, 30, false, 32768)));
    SetPopup(kTransferVectorMap, kTransferAdd);
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(40, 30, deep);
        const host::RenderResult r =
            ExpectFailureReturned({host::Service::kCheckoutParam, 1, PF_Err_OUT_OF_MEMORY}, input);
        EXPECT_EQ(Services(),
                  (std::vector<std::string>{"checkout_param", deep ? "iterate16" : "iterate", "checkin_param"}));
        SetLayer(kVectorMap, host::LayerSource::None());
        const host::RenderResult unmapped = test::RenderStill(*fx, input);
        EXPECT_EQ(r.output, unmapped.output);
        SetLayer(kVectorMap, host::LayerSource::Still(Grey(40, 30, false, 32768)));
    }
}

TEST_F(FieldshoveTest, ConcurrentRendersKeepTheirOwnFields)
{
    // Two instances with different fields render at once, again and again: each output must equal the
    // one it gives alone, although both use the one field of the process.
    host::Effect other(test::TestHost(), *plugin);
    std::string error;
    ASSERT_TRUE(other.SetFixed(kDistance, -40, &error)) << error;
    ASSERT_TRUE(other.SetPopup(kVectorMode, kCyclic, &error)) << error;
    SetFixed(kDistance, 60);
    const host::Image input = test::Card(160, 120, false);
    const host::Image mine = test::RenderStill(*fx, input).output;
    const host::Image theirs = test::RenderStill(other, input).output;
    ASSERT_FALSE(mine == theirs);
    for (int round = 0; round < 20; ++round) {
        host::RenderResult a, b;
        std::thread t([&] { b = test::RenderStill(other, input); });
        a = test::RenderStill(*fx, input);
        t.join();
        ASSERT_TRUE(a.ok() && b.ok()) << test::Describe(a) << " / " << test::Describe(b);
        ASSERT_TRUE(test::SameImage(a.output, mine)) << "round " << round;
        ASSERT_TRUE(test::SameImage(b.output, theirs)) << "round " << round;
    }
}

TEST_F(FieldshoveTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    // Without a map the plain pass reads the pixel's own colour and samples once; each sub-position
    // samples the layer for its colour and then for its source.
    const struct {
        PF_Quality quality;
        int32_t mode;
        size_t samples;
    } cases[] = {{PF_Quality_HI, 1, 1}, {PF_Quality_HI, 2, 18}, {PF_Quality_HI, 3, 50},
                 {PF_Quality_LO, 3, 1}, {PF_Quality_HI, 4, 1},  {PF_Quality_HI, 65538, 1}};
    for (const auto& c : cases) {
        fx->RawParam(kSuperSample).u.pd.value = c.mode;
        host::RenderRequest request;
        request.quality = c.quality;
        ASSERT_TRUE(Recorded(test::Card(40, 30, false), request).ok());
        EXPECT_EQ(SamplesAt(7, 3).size(), c.samples) << "quality " << c.quality << " mode " << c.mode;
    }
}

TEST_F(FieldshoveTest, SuperSampledTwinsShoveEachSubPosition)
{
    // A 20 % grey layer, no map, Edge None: each sub-position reads its colour there and moves by
    // (186985, -60754). The 16-bit twin with smoothing takes one area sample at the pixel first; the
    // alpha of "Use Map Alpha" comes from the last sub-position's map point at 8 bits and from the
    // pixel's own at 16.
    SetPopup(kEdgeBehavior, kEdgeNone);
    const int32_t x = 5, y = 7;
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        const std::vector<test::Offset> offsets = test::SubPixelOffsets(mode);
        const size_t n = offsets.size();
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << (deep ? " at 16 bits" : " at 8 bits"));
            SetLayer(kVectorMap, host::LayerSource::None());
            SetCheckbox(kUseMapAlpha, false);
            SetFixed(kVectorSmoothing, 1);
            ASSERT_TRUE(Recorded(Grey(40, 30, deep, 6554)).ok());
            std::vector<host::SampleCall> mine = SamplesAt(x, y);
            ASSERT_EQ(mine.size(), 2 * n);
            for (size_t i = 0; i < n; ++i) {
                const PF_Fixed px = FixedAddHalfTruncated(static_cast<float>(x + offsets[i].x));
                const PF_Fixed py = FixedAddHalfTruncated(static_cast<float>(y + offsets[i].y));
                EXPECT_EQ(mine[2 * i].x, px) << "sub " << i;
                EXPECT_EQ(mine[2 * i].y, py) << "sub " << i;
                EXPECT_EQ(mine[2 * i + 1].x, px + 186985) << "sub " << i;
                EXPECT_EQ(mine[2 * i + 1].y, py - 60754) << "sub " << i;
            }

            SetFixed(kVectorSmoothing, 2.5);
            ASSERT_TRUE(Recorded(Grey(40, 30, deep, 6554)).ok());
            mine = SamplesAt(x, y);
            const size_t areas = deep ? 1 : n;
            ASSERT_EQ(mine.size(), areas + n);
            EXPECT_TRUE(mine[0].area);
            if (deep) {
                EXPECT_EQ(mine[0].x, x << 16);
                EXPECT_EQ(mine[0].y, y << 16);
            }

            SetFixed(kVectorSmoothing, 1);
            SetLayer(kVectorMap, host::LayerSource::Still(Grey(40, 30, false, 6554, 16384)));
            SetCheckbox(kUseMapAlpha, true);
            const host::RenderResult r = Recorded(Grey(40, 30, deep, 6554));
            ASSERT_TRUE(r.ok());
            mine = SamplesAt(x, y);
            ASSERT_EQ(mine.size(), 2 * n + 1);
            const test::Offset last = deep ? test::Offset{0, 0} : offsets.back();
            EXPECT_EQ(mine.back().x, FixedAddHalfTruncated(static_cast<float>(x + last.x)));
            EXPECT_EQ(mine.back().y, FixedAddHalfTruncated(static_cast<float>(y + last.y)));
            EXPECT_EQ(test::PixelAt(r.output, x, y).a, deep ? 16448 : 128);
        }
    }
}

TEST_F(FieldshoveTest, SuperSampledResolveKeepsFullScaleAtBothDepths)
{
    ExpectUniformLayerKeptBySuperSampling(kSuperSample, PF_Pixel16{32768, 32768, 32768, 0});
}

TEST_F(FieldshoveTest, OnePixelLayersAndMaps)
{
    ExpectOnePixelLayerKept(kEdgeBehavior, kVectorMap,
                            {host::LayerSource::None(), host::LayerSource::Self(),
                             host::LayerSource::Still(Grey(1, 1, false, 32768)),
                             host::LayerSource::Still(Grey(3, 2, false, 6554))});
}

} // namespace
