// QM Blockwipe through the built plug-in: identity and parameters; each transition over its whole range
// (Power 0 gives the layer, 100 % the end state each mode has); TV Wall and Block Zoom against positions
// and pixels worked out from the cell geometry, the wipes against their band; the tables' handles, the
// progress count, failing host calls, values outside their range and one-pixel layers.
#include <cstdint>
#include <string>
#include <vector>

#include "effects/transform/blockwipe/blockwipe.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Blockwipe;

constexpr PF_Pixel16 kHanded{12345, 1, 2, 3}; // the output as the host hands it over

class BlockwipeTest : public test::EffectTest {
protected:
    BlockwipeTest() : EffectTest("Blockwipe") { }

    void Set(int16_t mode, int32_t across, int32_t down, double power)
    {
        SetPopup(kMode, mode);
        SetSlider(kHorizontalBlocks, across);
        SetSlider(kVerticalBlocks, down);
        SetFixed(kPower, power);
    }

    host::RenderResult Render(const host::Image& input, host::RenderRequest request = {})
    {
        request.outputFill = kHanded;
        return Recorded(input, request);
    }

    // Output pixel (x, y) is input pixel (sx, sy), with its alpha or 0.
    static void ExpectPixel(const host::Image& in, const host::Image& out, int32_t x, int32_t y, int32_t sx, int32_t sy,
                            bool transparent)
    {
        test::Px want = test::PixelAt(in, sx, sy);
        if (transparent) {
            want.a = 0;
        }
        EXPECT_EQ(test::PixelAt(out, x, y), want) << "pixel " << x << "," << y;
    }
};

TEST_F(BlockwipeTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Blockwipe", "ADBE Blockwipe", "QM Blockwipe, v4.0.0\r\nGrid-based Effects."});
    ExpectParams({
        test::Popup("Mode", 3, {"TV Wall", "Block Zoom", "Bullnose Wipe", "Checker Wipe"}, 1),
        test::Slider("Horizontal Blocks", 1, 1, 500, 2, 500, 4),
        test::Slider("Vertical Blocks", 2, 1, 500, 2, 500, 4),
        test::PercentSlider("Power", 4, 5),
    });
    ExpectAddParamFailuresStop(test::Range(1, 4));
}

// Power 0 is the layer itself in every mode, copied by the host (Bullnose Wipe too: its band would
// otherwise take one step of alpha off wherever the sine product is 0). At 100 % TV Wall and Checker
// Wipe are wholly transparent, Block Zoom is flat blocks of its cells' centres, and Bullnose Wipe leaves
// the output as the host handed it over.
TEST_F(BlockwipeTest, EachModeOverItsWholeRange)
{
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(100, 60, deep);
        const host::Image handed = test::MakeImage(100, 60, deep, [](int32_t, int32_t) { return kHanded; });
        for (int16_t mode : {kTvWall, kBlockZoom, kBullnoseWipe, kCheckerWipe}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << (deep ? " at 16 bits" : " at 8 bits"));
            Set(mode, 5, 3, 0);
            host::RenderResult r = Render(input);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(test::SameImage(r.output, input));
            EXPECT_EQ(Services(), std::vector<std::string>{"copy"});

            Set(mode, 5, 3, 100);
            r = Render(input);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            if (mode == kBullnoseWipe) {
                EXPECT_TRUE(test::SameImage(r.output, handed));
                EXPECT_TRUE(Services().empty());
                continue;
            }
            // Cells of 20 x 20 with centres at 10, 30, ... across and down.
            for (int32_t y = 0; y < 60; ++y) {
                for (int32_t x = 0; x < 100; ++x) {
                    if (mode == kBlockZoom) {
                        ExpectPixel(input, r.output, x, y, x / 20 * 20 + 10, y / 20 * 20 + 10, false);
                    } else {
                        ASSERT_EQ(test::PixelAt(r.output, x, y).a, 0) << "pixel " << x << "," << y;
                    }
                }
            }
        }
    }
}

// TV Wall, 5 x 5 cells of 20 on 100 x 100, Power 50: each cell's picture shrinks to half about its
// centre. In the first cell (centre 10) columns 5 to 15 show the cell, column x sampling 2x - 10 (5 gives
// 0, 15 gives 20); columns 0 to 4 and 16 to 19 are transparent and keep the colour of their own
// position. Whole positions, so exact pixels at both depths.
TEST_F(BlockwipeTest, TvWallShrinksEachCellAboutItsCentre)
{
    Set(kTvWall, 5, 5, 50);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::Image input = test::TranslucentCard(100, 100, deep);
        const host::RenderResult r = Render(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectPixel(input, r.output, 7, 12, 4, 14, false);
        ExpectPixel(input, r.output, 5, 5, 0, 0, false);
        ExpectPixel(input, r.output, 15, 15, 20, 20, false);
        ExpectPixel(input, r.output, 10, 10, 10, 10, false);
        ExpectPixel(input, r.output, 33, 47, 36, 44, false); // cell (1, 2): centres 30 and 50
        ExpectPixel(input, r.output, 4, 12, 4, 14, true);    // hidden across
        ExpectPixel(input, r.output, 12, 16, 14, 16, true);  // hidden down
        ExpectPixel(input, r.output, 99, 0, 99, 0, true);    // both
        ExpectSampled(7, 12, 4 << 16, 14 << 16);
        ExpectSampled(16, 3, 16 << 16, 3 << 16);
    }
}

// The worked example: 4 x 4 cells of 25 on 100 x 100 at Power 50 (centre 12.5): columns 0 to 6 and 19
// to 24 of the first cell are transparent, column 7 samples x = 1.5 and column 18 x = 23.5.
TEST_F(BlockwipeTest, TvWallSamplePositionsOfTheWorkedExample)
{
    Set(kTvWall, 4, 4, 50);
    const host::Image input = test::Card(100, 100, false);
    const host::RenderResult r = Render(input);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    // Row 12: 12 - 6.25 = 5.75 in, sampled at 11.5.
    const PF_Fixed row = FixedAddHalfTruncated(11.5);
    ExpectSampled(7, 12, FixedAddHalfTruncated(1.5), row);
    ExpectSampled(18, 12, FixedAddHalfTruncated(23.5), row);
    ExpectSampled(6, 12, 6 << 16, row);
    ExpectSampled(19, 12, 19 << 16, row);
    for (int32_t x = 0; x < 25; ++x) {
        EXPECT_EQ(test::PixelAt(r.output, x, 12).a == 0, x <= 6 || x >= 19) << "column " << x;
    }
}

// At full power the shrunken cell meets its centre: the centre pixel (0 / 0 there) is hidden like its
// neighbours and samples its own position.
TEST_F(BlockwipeTest, TvWallAtFullPowerHidesTheCentreToo)
{
    Set(kTvWall, 5, 5, 100);
    const host::RenderResult r = Render(test::Card(100, 100, false));
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    ExpectSampled(10, 10, 10 << 16, 10 << 16);
    ExpectSampled(50, 30, 50 << 16, 30 << 16);
    EXPECT_EQ(test::PixelAt(r.output, 10, 10).a, 0);
}

// Block Zoom moves each pixel toward its cell's centre by Power: at 50 % pixel (3, 4) of a cell centred
// on (10, 10) samples (6.5, 7) and pixel (14, 18) samples (12, 14).
TEST_F(BlockwipeTest, BlockZoomPullsTowardTheCellCentre)
{
    Set(kBlockZoom, 5, 5, 50);
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(100, 100, deep);
        const host::RenderResult r = Render(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectSampled(3, 4, FixedAddHalfTruncated(6.5), 7 << 16);
        ExpectSampled(14, 18, 12 << 16, 14 << 16);
        ExpectPixel(input, r.output, 14, 18, 12, 14, false);
        ExpectPixel(input, r.output, 10, 30, 10, 30, false); // a centre stays
    }
}

// The wipes sample nothing and keep the colours; only alpha changes, by the sine product v of the
// pixel's column and row (4 cells across 100 pixels: sin(x pi / 25)). Checker Wipe at 50 %: threshold
// 0.01, band -0.01 to 0.03. Where v is 0 (column 0) it lies a quarter into the band: alpha / 4. Below the
// band (v about -0.996 at (37, 12)) the pixel is transparent; above it (v about 0.996 at (12, 12)) it
// keeps its alpha. Bullnose Wipe at 50 % (band 0.47 to 0.51 on |v|) clears column 0 and keeps (12, 12).
TEST_F(BlockwipeTest, WipesFadeAlphaThroughTheirBand)
{
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::Image input = test::TranslucentCard(100, 100, deep);
        Set(kCheckerWipe, 4, 4, 50);
        host::RenderResult r = Render(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_TRUE(samples.empty());
        for (int32_t y : {0, 5, 12, 60, 99}) {
            test::Px want = test::PixelAt(input, 0, y);
            want.a /= 4;
            EXPECT_EQ(test::PixelAt(r.output, 0, y), want) << "row " << y;
        }
        ExpectPixel(input, r.output, 37, 12, 37, 12, true);
        ExpectPixel(input, r.output, 12, 12, 12, 12, false);
        ExpectPixel(input, r.output, 37, 37, 37, 37, false); // two negative humps make a positive one

        Set(kBullnoseWipe, 4, 4, 50);
        r = Render(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectPixel(input, r.output, 0, 40, 0, 40, true);
        ExpectPixel(input, r.output, 12, 12, 12, 12, false);
        ExpectPixel(input, r.output, 37, 12, 37, 12, false); // |v|: no negative humps
        // Inside the band alpha lies strictly between 0 and the input's: v = sin(4 pi / 25) sin(12 pi / 25),
        // about 0.4808.
        const int32_t a = test::PixelAt(r.output, 4, 12).a;
        EXPECT_GT(a, 0);
        EXPECT_LT(a, test::PixelAt(input, 4, 12).a);
    }
}

// One cell across and down: sin(x pi / width) is never negative, so Checker Wipe at 50 % clears nothing;
// with two across, the right half's humps are negative and clear.
TEST_F(BlockwipeTest, OneBlockIsOneHump)
{
    const host::Image input = test::Card(100, 50, false);
    for (int32_t across : {1, 2}) {
        Set(kCheckerWipe, across, 1, 50);
        const host::RenderResult r = Render(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        int cleared = 0;
        for (int32_t y = 0; y < 50; ++y) {
            for (int32_t x = 0; x < 100; ++x) {
                cleared += test::PixelAt(r.output, x, y).a == 0;
            }
        }
        if (across == 1) {
            EXPECT_EQ(cleared, 0);
        } else {
            EXPECT_GT(cleared, 0);
            EXPECT_EQ(test::PixelAt(r.output, 75, 25).a, 0);
            EXPECT_EQ(test::PixelAt(r.output, 25, 25).a, 255);
        }
    }
}

// The tables' ends, in a render down-sampled by 2: 200 x 120 becomes 100 x 60, 5 x 3 cells of 20 with
// the last centred on (90, 50). At 50 % Block Zoom takes the last column and row halfway to it (94.5 and
// 54.5); TV Wall shows columns 85 to 95 of the last cell (94 samples 98) and hides column 99 and row 59,
// which sample their own position.
TEST_F(BlockwipeTest, TablesReachTheLastColumnAndRow)
{
    host::RenderRequest request;
    request.downsampleX = request.downsampleY = 2;
    const host::Image input = test::Card(200, 120, false);
    Set(kBlockZoom, 5, 3, 50);
    ASSERT_TRUE(Render(input, request).ok());
    ExpectSampled(99, 59, FixedAddHalfTruncated(94.5), FixedAddHalfTruncated(54.5));
    ExpectSampled(99, 0, FixedAddHalfTruncated(94.5), 5 << 16);
    ExpectSampled(0, 59, 5 << 16, FixedAddHalfTruncated(54.5));
    Set(kTvWall, 5, 3, 50);
    const host::RenderResult r = Render(input, request);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    ExpectSampled(94, 54, 98 << 16, 58 << 16);
    ExpectSampled(99, 54, 99 << 16, 58 << 16);
    ExpectSampled(94, 59, 98 << 16, 59 << 16);
    EXPECT_EQ(test::PixelAt(r.output, 99, 54).a, 0);
    EXPECT_EQ(test::PixelAt(r.output, 94, 59).a, 0);
    EXPECT_NE(test::PixelAt(r.output, 94, 54).a, 0);
}

// The tables live in two host handles (a source per column and per row for TV Wall and Block Zoom, a
// float sine for the wipes), locked for the pass and given back after it; the pass counts progress over
// the input's extent.
TEST_F(BlockwipeTest, TablesInHostHandlesAndTheProgressCount)
{
    for (int16_t mode : {kTvWall, kBlockZoom, kBullnoseWipe, kCheckerWipe}) {
        const int64_t entry = mode == kTvWall || mode == kBlockZoom ? sizeof(AxisSource) : sizeof(float);
        Set(mode, 4, 4, 30);
        host::RenderRequest request;
        request.extentHint = PF_Rect{0, 0, 40, 100};
        ASSERT_TRUE(Render(test::Card(100, 60, false), request).ok());
        EXPECT_EQ(Services(),
                  (std::vector<std::string>{"host_new_handle", "host_new_handle", "host_lock_handle",
                                            "host_lock_handle", "iterate", "host_unlock_handle", "host_dispose_handle",
                                            "host_unlock_handle", "host_dispose_handle"}));
        const auto handles = CallsOf("host_new_handle");
        EXPECT_EQ(handles[0].args[0], 100 * entry);
        EXPECT_EQ(handles[1].args[0], 60 * entry);
        EXPECT_EQ(CallsOf("iterate")[0].args[1], 40);
    }
}

// A handle or lock the host refuses, a failing pass, and the Power 0 copy failing: the code comes back
// and nothing is left taken.
TEST_F(BlockwipeTest, FailingHostCallsAreReturned)
{
    using S = host::Service;
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(30, 20, deep);
        Set(kTvWall, 4, 4, 30);
        const test::Fault faults[] = {
            {S::kNewHandle, 1, PF_Err_OUT_OF_MEMORY}, {S::kLockHandle, 1, PF_Err_OUT_OF_MEMORY},
            {S::kNewHandle, 2, PF_Err_OUT_OF_MEMORY}, {S::kLockHandle, 2, PF_Err_OUT_OF_MEMORY},
            {S::kIterate, 1, PF_Interrupt_CANCEL},
        };
        for (const test::Fault& f : faults) {
            ExpectFailureReturned(f, input);
        }
        Set(kCheckerWipe, 4, 4, 0);
        ExpectFailureReturned({S::kCopy, 1, PF_Err_OUT_OF_MEMORY}, input);
    }
}

// Values outside their range, from a host that does not hold them to it: no blocks acts as one block,
// more than 500 as 500, unknown modes as TV Wall, Power past 100 as 100.
TEST_F(BlockwipeTest, ValuesOutsideTheirRangeAreHeldToIt)
{
    const host::Image input = test::Card(40, 30, false);
    const auto renderWith = [&](int32_t mode, int32_t across, int32_t down, PF_Fixed power) {
        fx->RawParam(kMode).u.pd.value = mode;
        fx->RawParam(kHorizontalBlocks).u.sd.value = across;
        fx->RawParam(kVerticalBlocks).u.sd.value = down;
        fx->RawParam(kPower).u.fd.value = power;
        const host::RenderResult r = Render(input);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return r.output;
    };
    EXPECT_TRUE(test::SameImage(renderWith(4, 0, -3, 50 << 16), renderWith(4, 1, 1, 50 << 16)));
    EXPECT_TRUE(test::SameImage(renderWith(2, 9999, 501, 50 << 16), renderWith(2, 500, 500, 50 << 16)));
    EXPECT_TRUE(test::SameImage(renderWith(0, 4, 4, 40 << 16), renderWith(1, 4, 4, 40 << 16)));
    EXPECT_TRUE(test::SameImage(renderWith(7, 4, 4, 40 << 16), renderWith(1, 4, 4, 40 << 16)));
    EXPECT_TRUE(test::SameImage(renderWith(2, 4, 4, 300 << 16), renderWith(2, 4, 4, 100 << 16)));
    EXPECT_TRUE(test::SameImage(renderWith(2, 4, 4, -(5 << 16)), input));
}

// A one-pixel layer under 4 x 4 blocks (cells a quarter pixel wide, centre 0.125): TV Wall at 50 % hides
// it, Block Zoom samples (0.0625, 0.0625), Checker Wipe finds v = 0 (a quarter of its alpha), Bullnose
// Wipe clears it.
TEST_F(BlockwipeTest, OnePixelLayers)
{
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::Image input = test::TranslucentCard(1, 1, deep);
        const test::Px in = test::PixelAt(input, 0, 0);
        Set(kTvWall, 4, 4, 50);
        ASSERT_TRUE(Render(input).ok());
        ExpectSampled(0, 0, 0, 0);
        Set(kBlockZoom, 4, 4, 50);
        ASSERT_TRUE(Render(input).ok());
        ExpectSampled(0, 0, 4096, 4096);
        Set(kCheckerWipe, 4, 4, 50);
        host::RenderResult r = Render(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(test::PixelAt(r.output, 0, 0), (test::Px{in.a / 4, in.r, in.g, in.b}));
        Set(kBullnoseWipe, 4, 4, 50);
        r = Render(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(test::PixelAt(r.output, 0, 0), (test::Px{0, in.r, in.g, in.b}));
    }
}

} // namespace
