// QM Framequilt through the built plug-in: identity and parameters; the time each tile checks its layer
// out at and the rectangle the host copies it into, on sequences whose frames differ so that a wrong
// time shows; wrapping and bouncing past either end; the zoomed tile; grids that do not divide the
// frame; the empty-layer fallback; cancels and failing host calls, in the middle of a sequence too.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "effects/transform/framequilt/framequilt.h"
#include "tests/support/effect_fixture.h"
#include "tests/support/frame_sequence.h"

namespace {

using namespace Framequilt;
using test::kHanded;

// Frame f of the test sequences: one colour that tells the frame.
PF_Pixel16 FrameColour(int f)
{
    return PF_Pixel16{32768, static_cast<uint16_t>(1000 + 120 * f), static_cast<uint16_t>(30000 - 97 * f),
                      static_cast<uint16_t>(5000 + 7 * f)};
}

host::Image FrameImage(int f, int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [f](int32_t, int32_t) { return FrameColour(f); });
}

// Frames first..last of `width` x `height`, each one colour. `onRead` sees every frame the host reads.
host::LayerSource Sequence(int first, int last, int32_t width, int32_t height, bool deep,
                           std::function<void(int)> onRead = nullptr)
{
    return host::LayerSource::Sequence(first, last, [=](int f, host::Image* image, std::string*) {
        if (onRead) {
            onRead(f);
        }
        *image = FrameImage(f, width, height, deep);
        return true;
    });
}

// The colour of frame f at the depth of an image.
test::Px Colour(int f, bool deep) { return test::PixelAt(FrameImage(f, 1, 1, deep), 0, 0); }

struct Rect {
    int32_t top, left, bottom, right;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "{" << r.top << ", " << r.left << ", " << r.bottom << ", " << r.right << "}";
}

// One copy of a tile: the frame it showed and where.
struct Tile {
    int frame;
    Rect rect;
};

class FramequiltTest : public test::EffectTest {
protected:
    FramequiltTest() : EffectTest("Framequilt") { }

    // Renders frame `frame` of the sequence first..last (`width` x `height`), the layer lasting
    // `totalFrames` frames, with the host's record on.
    host::RenderResult RenderFrame(int frame, bool deep, int first = 0, int last = 3, int totalFrames = 4,
                                   int32_t width = 20, int32_t height = 10)
    {
        return RenderSequenceFrame(Sequence(first, last, width, height, deep), frame, deep, totalFrames);
    }

    // The destination rectangles of the render's copies (none: the whole output), in order; every copy
    // takes its whole source.
    std::vector<Rect> CopyRects() const
    {
        std::vector<Rect> rects;
        for (const host::HostCall& c : CallsOf("copy")) {
            EXPECT_EQ(c.args[0], 0) << "a source rectangle";
            rects.push_back(c.args[5] != 0 ? Rect{static_cast<int32_t>(c.args[6]), static_cast<int32_t>(c.args[7]),
                                                  static_cast<int32_t>(c.args[8]), static_cast<int32_t>(c.args[9])}
                                           : Rect{-1, -1, -1, -1});
        }
        return rects;
    }

    // Every output pixel shows the frame of the last tile drawn over it; pixels no tile covers keep the
    // colour the output was handed over with.
    static ::testing::AssertionResult ShowsTiles(const host::Image& out, const std::vector<Tile>& tiles)
    {
        const test::Px handed = test::HandedPx(out.deep());
        for (int32_t y = 0; y < out.height(); ++y) {
            for (int32_t x = 0; x < out.width(); ++x) {
                test::Px want = handed;
                for (const Tile& t : tiles) {
                    if (x >= t.rect.left && x < t.rect.right && y >= t.rect.top && y < t.rect.bottom) {
                        want = Colour(t.frame, out.deep());
                    }
                }
                if (test::PixelAt(out, x, y) != want) {
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                         << test::PixelAt(out, x, y) << ", expected " << want;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The four tiles of the default 2 x 2 grid on a 20 x 10 output, in reading order.
    static std::vector<Rect> Quadrants() { return {{0, 0, 5, 10}, {0, 10, 5, 20}, {5, 0, 10, 10}, {5, 10, 10, 20}}; }
};

TEST_F(FramequiltTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Framequilt", "QM Framequilt", "Framequilt, v4.0.0\r\nAutomated Temporal Matrix", 0x02000002});
    ExpectParams({
        test::Layer("Layer", 1, -1),
        test::Popup("Frame Selection", 2, {"Equal Distribution", "Sequential", "Random"}, 1),
        test::FixedSlider("Global Time Offset", 3, -30000, 30000, -90, 90, 0, 1),
        test::FixedSlider("Sequential Time Offset", 4, -30000, 30000, -90, 90, 1, 1),
        test::Slider("Rows", 5, 1, 16, 2, 6, 2),
        test::Slider("Columns", 6, 1, 16, 2, 6, 2),
        test::Popup("Looping", 7, {"Standard", "Ping-Pong"}, 1),
        test::Slider("Zoom Into Tile #", 8, 1, 256, 1, 36, 1),
        test::PercentSlider("Zoom", 9, 0),
        test::Slider("Random Seed", 10, 0, 4096, 0, 256, 0),
    });
    ExpectAddParamFailuresStop(test::Range(1, 10));
}

// Defaults: tile n shows the layer at the current time + n x total_time / 4, wrapped into the duration
// (four frames: frame 2 shows 2, 3, 0, 1), each checked out, copied whole into its quarter and checked
// back in before the next.
TEST_F(FramequiltTest, DefaultGridSpreadsTheDurationOverTheTiles)
{
    for (bool deep : {false, true}) {
        for (int frame : {0, 2}) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame << (deep ? " at 16 bits" : " at 8 bits"));
            const host::RenderResult r = RenderFrame(frame, deep);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            std::vector<int64_t> times;
            std::vector<Tile> tiles;
            for (int n = 0; n < 4; ++n) {
                times.push_back((frame + n) % 4 * 100);
                tiles.push_back({(frame + n) % 4, Quadrants()[n]});
            }
            EXPECT_EQ(CheckoutTimes(kLayer), times);
            EXPECT_EQ(CopyRects(), Quadrants());
            std::vector<std::string> services;
            for (int n = 0; n < 4; ++n) {
                services.insert(services.end(), {"checkout_param", "copy", "checkin_param"});
            }
            EXPECT_EQ(Services(), services);
            EXPECT_TRUE(ShowsTiles(r.output, tiles));
        }
    }
}

// The tile times of each frame selection and looping, on a layer of eight frames (total_time 800); all
// times inside the layer, so that every tile is drawn. Times past the end wrap (Standard) or bounce
// (Ping-Pong); times before the start bounce back in.
TEST_F(FramequiltTest, TileTimesBySelectionAndLooping)
{
    const struct {
        const char* name;
        int16_t selection;
        double global, step; // frames
        int16_t looping;
        int frame;
        std::vector<int64_t> times;
    } cases[] = {
        {"equal, 200 apart", kEqualDistribution, 0, 1, kStandard, 0, {0, 200, 400, 600}},
        {"equal, wrapped", kEqualDistribution, 0, 1, kStandard, 5, {500, 700, 100, 300}},
        {"equal, bounced", kEqualDistribution, 0, 1, kPingPong, 5, {500, 700, 700, 500}},
        {"sequential frames", kSequential, 0, 1, kStandard, 2, {200, 300, 400, 500}},
        {"sequential, shifted", kSequential, 3, 1, kStandard, 2, {500, 600, 700, 0}},
        {"sequential half frames", kSequential, 0, 0.5, kStandard, 0, {0, 50, 100, 150}},
        {"sequential, 1.25 frames", kSequential, 0, 1.25, kStandard, 1, {100, 225, 350, 475}},
        {"slightly past the end, wrapped", kSequential, 7.5, 1, kStandard, 0, {750, 50, 150, 250}},
        {"slightly past the end, bounced", kSequential, 7.5, 1, kPingPong, 0, {750, 750, 650, 550}},
        {"before the start, bounced", kSequential, 0, -1, kPingPong, 1, {100, 0, 100, 200}},
        {"global offset alone", kEqualDistribution, -1, 1, kStandard, 3, {200, 400, 600, 0}},
    };
    for (const auto& c : cases) {
        SetPopup(kFrameSelection, c.selection);
        SetFixed(kGlobalTimeOffset, c.global);
        SetFixed(kSequentialTimeOffset, c.step);
        SetPopup(kLooping, c.looping);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (deep ? " at 16 bits" : " at 8 bits"));
            const host::RenderResult r = RenderFrame(c.frame, deep, 0, 7, 8);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(CheckoutTimes(kLayer), c.times);
            std::vector<Tile> tiles;
            for (int n = 0; n < 4; ++n) {
                tiles.push_back({static_cast<int>(c.times[n] / 100), Quadrants()[n]});
            }
            EXPECT_TRUE(ShowsTiles(r.output, tiles));
        }
    }
}

// Equal Distribution divides the duration in real numbers: three tiles over 800 units start at 0,
// 266.67 and 533.33 (whole-number division would give 532). A long layer (30000 frames, 3,000,000
// units) bounces as a short one does: 1024 durations are far past 32-bit integers.
TEST_F(FramequiltTest, TimesAreWorkedInRealNumbers)
{
    SetSlider(kRows, 3);
    SetSlider(kColumns, 1);
    ASSERT_TRUE(RenderFrame(0, false, 0, 7, 8).ok());
    EXPECT_EQ(CheckoutTimes(kLayer), (std::vector<int64_t>{0, 266, 533}));

    SetSlider(kRows, 2);
    SetSlider(kColumns, 2);
    SetPopup(kFrameSelection, kSequential);
    SetPopup(kLooping, kPingPong);
    host::RenderRequest request;
    request.input = host::LayerSource::Still(FrameImage(1, 20, 10, false));
    request.frame = 29999;
    request.totalFrames = 30000;
    ASSERT_TRUE(Rendered(request).ok());
    EXPECT_EQ(CheckoutTimes(kLayer), (std::vector<int64_t>{2999900, 3000000, 2999900, 2999800}));
}

// Random tile times: tile n at 100 n + r / 32768 x total_time, r the n-th draw after seeding the
// generator with "Random Seed" (its rule: state = state x 1103515245 + 12345, r = bits 16 to 30).
TEST_F(FramequiltTest, RandomTimesRepeatForTheirSeed)
{
    SetPopup(kFrameSelection, kRandom);
    SetSlider(kRows, 3);
    SetSlider(kColumns, 1);
    for (int32_t seed : {0, 7, 4096}) {
        SetSlider(kRandomSeed, seed);
        uint32_t state = static_cast<uint32_t>(seed);
        std::vector<int64_t> want;
        for (int n = 0; n < 3; ++n) {
            state = state * 1103515245u + 12345u;
            const int32_t r = static_cast<int32_t>((state >> 16) & 0x7FFF);
            const float t = static_cast<float>(100.0 * n + r / 32768.0 * 800);
            const float at = static_cast<float>(100.0 + t); // frame 1
            want.push_back(static_cast<int64_t>(std::fmod(static_cast<double>(at), 800.0)));
        }
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        ASSERT_TRUE(RenderFrame(1, false, 0, 7, 8).ok());
        EXPECT_EQ(CheckoutTimes(kLayer), want);
        ASSERT_TRUE(RenderFrame(1, false, 0, 7, 8).ok());
        EXPECT_EQ(CheckoutTimes(kLayer), want) << "the same frame again";
    }
}

// A time before the first frame or past the last shows an empty layer: the input then covers the whole
// output and no later tile is drawn. Likewise a layer parameter set to none.
TEST_F(FramequiltTest, AnEmptyLayerShowsTheInputInstead)
{
    const struct {
        const char* name;
        double global;
        int totalFrames; // of a sequence of frames 0 to 3
        bool noLayer;
        std::vector<int64_t> times;
        int copies;
    } cases[] = {
        {"before the first frame (a negative time stays negative)", -1, 4, false, {-100}, 1},
        {"past the last frame of a layer longer than its sequence", 0, 6, false, {0, 150, 300, 450}, 4},
        {"no layer", 0, 4, true, {0}, 1},
    };
    for (const auto& c : cases) {
        SetFixed(kGlobalTimeOffset, c.global);
        std::string error;
        ASSERT_TRUE(fx->SetLayer(kLayer, c.noLayer ? host::LayerSource::None() : host::LayerSource::Self(), &error));
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (deep ? " at 16 bits" : " at 8 bits"));
            const host::RenderResult r = RenderFrame(0, deep, 0, 3, c.totalFrames);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(CheckoutTimes(kLayer), c.times);
            EXPECT_EQ(Count("checkin_param"), static_cast<int>(c.times.size()));
            const std::vector<Rect> rects = CopyRects();
            ASSERT_EQ(static_cast<int>(rects.size()), c.copies);
            EXPECT_EQ(rects.back(), (Rect{-1, -1, -1, -1})) << "the last copy is of the whole input";
            EXPECT_TRUE(ShowsTiles(r.output, {{0, {0, 0, 10, 20}}}));
        }
    }
}

// Another layer, smaller than the output, is scaled into every tile.
TEST_F(FramequiltTest, AnotherLayerScalesIntoTheTiles)
{
    SetPopup(kFrameSelection, kSequential);
    for (bool deep : {false, true}) {
        std::string error;
        ASSERT_TRUE(fx->SetLayer(kLayer, Sequence(10, 13, 4, 2, deep), &error)) << error;
        const host::RenderResult r = RenderFrame(10, deep, 0, 20, 21);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(CheckoutTimes(kLayer), (std::vector<int64_t>{1000, 1100, 1200, 1300}));
        for (const host::HostCall& c : CallsOf("copy")) {
            EXPECT_EQ(c.args[10], 4) << "source width";
            EXPECT_EQ(c.args[11], 2) << "source height";
        }
        EXPECT_TRUE(ShowsTiles(
            r.output, {{10, Quadrants()[0]}, {11, Quadrants()[1]}, {12, Quadrants()[2]}, {13, Quadrants()[3]}}));
    }
}

// "Zoom" grows the chosen tile's rectangle toward the frame's edges and draws it last, over the others;
// at 100 % only that tile is drawn, over the whole frame. A tile number past the grid picks the last.
TEST_F(FramequiltTest, TheZoomedTileIsDrawnLastOverTheOthers)
{
    SetPopup(kFrameSelection, kSequential);
    const struct {
        const char* name;
        int32_t tile;
        double zoom;
        std::vector<int64_t> times;
        std::vector<Rect> rects;
    } cases[] = {
        // Tile 1 {0, 0, 5, 10} at 25 %: right 10 + 10 x 0.25 = 12.5, bottom 5 + 5 x 0.25 = 6.25.
        {"tile 1 at 25 %", 1, 25, {100, 200, 300, 0}, {{0, 10, 5, 20}, {5, 0, 10, 10}, {5, 10, 10, 20}, {0, 0, 6, 12}}},
        // Tile 4 {5, 10, 10, 20} at 50 %: left 10 - 5 = 5, top 5 - 2.5 = 2.5.
        {"tile 4 at 50 %", 4, 50, {0, 100, 200, 300}, {{0, 0, 5, 10}, {0, 10, 5, 20}, {5, 0, 10, 10}, {2, 5, 10, 20}}},
        {"tile 256 is the last",
         256,
         50,
         {0, 100, 200, 300},
         {{0, 0, 5, 10}, {0, 10, 5, 20}, {5, 0, 10, 10}, {2, 5, 10, 20}}},
        {"tile 2 at 100 %", 2, 100, {100}, {{0, 0, 10, 20}}},
        {"no zoom draws tile 3 in its place", 3, 0, {0, 100, 200, 300}, Quadrants()},
    };
    for (const auto& c : cases) {
        SetSlider(kZoomTile, c.tile);
        SetFixed(kZoom, c.zoom);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (deep ? " at 16 bits" : " at 8 bits"));
            const host::RenderResult r = RenderFrame(0, deep);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(CheckoutTimes(kLayer), c.times);
            EXPECT_EQ(CopyRects(), c.rects);
            std::vector<Tile> tiles;
            for (size_t i = 0; i < c.rects.size(); ++i) {
                tiles.push_back({static_cast<int>(c.times[i] / 100), c.rects[i]});
            }
            EXPECT_TRUE(ShowsTiles(r.output, tiles));
        }
    }
}

// Widths and heights the grid does not divide: tiles differ by a pixel, and the last ones reach the
// output's edge (3 tiles of 3.3333333 across 10 pixels end at 10, not 9). A 1 x 1 output under a 16 x 16
// grid is covered by the last tile alone; the empty rectangles of the others draw nothing.
TEST_F(FramequiltTest, TilesCoverOutputsTheGridDoesNotDivide)
{
    SetPopup(kFrameSelection, kSequential);
    SetSlider(kRows, 3);
    SetSlider(kColumns, 2);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::RenderResult r = RenderFrame(0, deep, 0, 5, 6, 10, 7);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        const std::vector<Rect> rects{{0, 0, 3, 3}, {0, 3, 3, 6}, {0, 6, 3, 10},
                                      {3, 0, 7, 3}, {3, 3, 7, 6}, {3, 6, 7, 10}};
        EXPECT_EQ(CopyRects(), rects);
        std::vector<Tile> tiles;
        for (int n = 0; n < 6; ++n) {
            tiles.push_back({n, rects[n]});
        }
        EXPECT_TRUE(ShowsTiles(r.output, tiles));
    }

    SetSlider(kRows, 16);
    SetSlider(kColumns, 16);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "1 x 1 at 16 bits" : "1 x 1 at 8 bits");
        const host::RenderResult r = RenderFrame(0, deep, 0, 255, 256, 1, 1);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Count("checkout_param"), 256);
        EXPECT_EQ(Count("checkin_param"), 256);
        EXPECT_EQ(CopyRects().back(), (Rect{0, 0, 1, 1}));
        EXPECT_EQ(test::PixelAt(r.output, 0, 0), Colour(255, deep));
    }
}

// Counts outside their sliders' range (a host that does not hold values to them) are held to it: no
// grid of none, no more than 16 x 16 tiles; unknown frame selections act as Equal Distribution.
TEST_F(FramequiltTest, ValuesOutsideTheirRangeAreHeldToIt)
{
    const struct {
        int32_t rows, columns, selection;
        int checkouts;
    } cases[] = {{0, 0, 1, 1}, {-5, 2, 1, 2}, {40, 1, 1, 16}, {2, 2, 0, 4}, {2, 2, 9, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.columns << ", selection " << c.selection);
        fx->RawParam(kRows).u.sd.value = c.rows;
        fx->RawParam(kColumns).u.sd.value = c.columns;
        fx->RawParam(kFrameSelection).u.pd.value = c.selection;
        const host::RenderResult r = RenderFrame(0, false);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(Count("checkout_param"), c.checkouts);
        if (c.checkouts == 4) {
            EXPECT_EQ(CheckoutTimes(kLayer), (std::vector<int64_t>{0, 100, 200, 300}));
        }
    }
}

// A cancel (517) from a checkout or a copy ends the render with 517 after checking the layer back in.
// Any other failed checkout takes the empty-layer path and is reported; a failed copy leaves its tile
// undrawn, the others are drawn, and its error is reported. Nothing is left checked out.
TEST_F(FramequiltTest, CancelsAndFailuresAreReturnedWithEverythingCheckedIn)
{
    using S = host::Service;
    const struct {
        const char* name;
        test::Fault fault;
        std::vector<std::string> services;
        std::vector<Tile> drawn; // what the output shows
    } cases[] = {
        {"checkout 2 cancelled",
         {S::kCheckoutParam, 2, PF_Interrupt_CANCEL},
         {"checkout_param", "copy", "checkin_param", "checkout_param", "checkin_param"},
         {{0, Quadrants()[0]}}},
        {"copy 3 cancelled",
         {S::kCopy, 3, PF_Interrupt_CANCEL},
         {"checkout_param", "copy", "checkin_param", "checkout_param", "copy", "checkin_param", "checkout_param",
          "copy", "checkin_param"},
         {{0, Quadrants()[0]}, {1, Quadrants()[1]}}},
        {"checkout 2 out of memory",
         {S::kCheckoutParam, 2, PF_Err_OUT_OF_MEMORY},
         {"checkout_param", "copy", "checkin_param", "checkout_param", "checkin_param", "copy"},
         {{0, {0, 0, 10, 20}}}},
        {"copy 2 out of memory",
         {S::kCopy, 2, PF_Err_OUT_OF_MEMORY},
         {"checkout_param", "copy", "checkin_param", "checkout_param", "copy", "checkin_param", "checkout_param",
          "copy", "checkin_param", "checkout_param", "copy", "checkin_param"},
         {{0, Quadrants()[0]}, {2, Quadrants()[2]}, {3, Quadrants()[3]}}},
    };
    for (const auto& c : cases) {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (deep ? " at 16 bits" : " at 8 bits"));
            test::TestHost().FailNth(c.fault.service, c.fault.n, c.fault.code);
            const host::RenderResult r = RenderFrame(0, deep);
            test::TestHost().ClearFaults();
            EXPECT_EQ(host::ErrorName(r.err), host::ErrorName(c.fault.code));
            EXPECT_TRUE(r.leaks.empty() && r.hostError.empty()) << test::Describe(r);
            EXPECT_EQ(Services(), c.services);
            EXPECT_TRUE(ShowsTiles(r.output, c.drawn));
        }
    }

    // The input's copy of the empty-layer path failing.
    std::string error;
    ASSERT_TRUE(fx->SetLayer(kLayer, host::LayerSource::None(), &error));
    test::TestHost().FailNth(S::kCopy, 1, PF_Err_OUT_OF_MEMORY);
    const host::RenderResult r = RenderFrame(0, false);
    test::TestHost().ClearFaults();
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(r.leaks.empty()) << test::Describe(r);
}

// Rendered frame by frame as a sequence is, a user's cancel during frame 3 (while the host reads a
// frame for it) ends that frame's render at its next checkout with 517; the frames before it rendered,
// and nothing is left checked out.
TEST_F(FramequiltTest, ACancelInTheMiddleOfASequenceStopsAtTheNextCheckout)
{
    // Frame 3's tiles are at 300 and 500; the read of frame 5 cancels, so the checkout at 700 returns 517.
    ExpectCancelStopsItsFrameOnly({.first = 0,
                                   .last = 7,
                                   .width = 20,
                                   .height = 10,
                                   .totalFrames = 8,
                                   .lastFrame = 3,
                                   .cancelledFrame = 3,
                                   .cancelAtRead = 5},
                                  [this](const host::RenderResult&) {
                                      EXPECT_EQ(CheckoutTimes(kLayer), (std::vector<int64_t>{300, 500, 700}));
                                      EXPECT_EQ(Count("checkin_param"), 3);
                                      EXPECT_EQ(Count("copy"), 2);
                                  });
}

// Any host but the one the effect is written for gets opaque blue, and the fill's result.
TEST_F(FramequiltTest, OtherHostsGetOpaqueBlue) { ExpectOtherHostsGetOpaqueBlue(); }

} // namespace
