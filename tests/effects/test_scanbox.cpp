// QM Scanbox through the stand-in host: the parameters and time-varying flag, the scan-line bands, the
// static cells and the streaks drawn from the generator seeded with the time (worked pixels at both
// depths), down-sampling, tall and narrow outputs, and the three handles' failure paths.
#include <algorithm>
#include <climits>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "effects/stylize/scanbox/scanbox.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Scanbox;
using test::PixelAt;
using test::Px;

class ScanboxTest : public test::EffectTest {
protected:
    ScanboxTest() : EffectTest("Scanbox") { }

    // Only the scan lines: no static, no interference.
    void LinesOnly()
    {
        SetFixed(kStatic, 0);
        SetFixed(kInterference, 0);
    }
};

// Every pixel (a, v, v, v) for the row's own v, so that a darkened row shows.
host::Image Grey(int32_t width, int32_t height, bool deep, uint16_t alpha = 32768, uint16_t v = 16384)
{
    return test::MakeImage(width, height, deep, [&](int32_t, int32_t) { return PF_Pixel16{alpha, v, v, v}; });
}

// Rows of a render of a black layer that a streak brightened somewhere.
int32_t BrightenedRows(const host::Image& output)
{
    int32_t rows = 0;
    for (int32_t y = 0; y < output.height(); ++y) {
        for (int32_t x = 0; x < output.width(); ++x) {
            if (PixelAt(output, x, y).r != 0) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

TEST_F(ScanboxTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Scanbox", "ADBE Scanbox", "QM Scanbox, v4.0.0\r\nScanbox Effects.", 0x02000004});
    ExpectParams({
        test::Slider("Line Size", 1, 1, 1000, 1, 40, 1),
        test::PercentSlider("Line Contrast", 2, 60),
        test::Slider("Line Offset", 6, -30000, 30000, -10, 10, 0),
        test::PercentSlider("Static", 3, 8),
        test::PercentSlider("Static Size", 4, 30),
        test::PercentSlider("Interference", 5, 16),
        test::PercentSlider("Interference Density", 7, 25),
    });
    ExpectAddParamFailuresStop(test::Range(1, 7));
}

TEST_F(ScanboxTest, BandsOfLineSizeRowsDarkenByTurns)
{
    // Line Contrast 100 turns the dark rows black; the others keep the input. The band index is cut
    // toward zero, so -1 and -3 count as odd and the band around the offset's row is twice as tall.
    LinesOnly();
    SetFixed(kLineContrast, 100);
    const struct {
        int32_t size, offset;
        std::vector<int32_t> dark; // of rows 0..11
    } cases[] = {
        {1, 0, {1, 3, 5, 7, 9, 11}},
        {1, 1, {0, 2, 4, 6, 8, 10}},
        {3, -1, {2, 3, 4, 8, 9, 10}},
        {2, 5, {2, 3, 7, 8, 11}},
        {1000, 0, {}},
    };
    for (const auto& c : cases) {
        SetSlider(kLineSize, c.size);
        SetSlider(kLineOffset, c.offset);
        for (bool deep : {false, true}) {
            const host::Image input = test::TranslucentCard(5, 12, deep);
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok());
            for (int32_t y = 0; y < 12; ++y) {
                const bool dark = std::find(c.dark.begin(), c.dark.end(), y) != c.dark.end();
                const Px in = PixelAt(input, 2, y);
                EXPECT_EQ(PixelAt(r.output, 2, y), (dark ? Px{in.a, 0, 0, 0} : in))
                    << "size " << c.size << " offset " << c.offset << " row " << y << " deep " << deep;
            }
        }
    }

    // Line Contrast 0 leaves the dark rows as the static mix left them: here the input.
    SetSlider(kLineSize, 1);
    SetSlider(kLineOffset, 0);
    SetFixed(kLineContrast, 0);
    const host::Image input = test::TranslucentCard(5, 12, true);
    const host::RenderResult r = test::RenderStill(*fx, input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, input);

    // Part way: trunc(v - 0.6 v) of the default contrast, 16384 giving 6553 at 16 bits, 128 giving 51.
    SetFixed(kLineContrast, 60);
    for (bool deep : {false, true}) {
        const host::RenderResult part = test::RenderStill(*fx, Grey(3, 4, deep));
        ASSERT_TRUE(part.ok());
        const int32_t v = deep ? 16384 : 128, darkened = deep ? 6553 : 51;
        EXPECT_EQ(PixelAt(part.output, 1, 0), (Px{deep ? 32768 : 255, v, v, v}));
        EXPECT_EQ(PixelAt(part.output, 1, 1), (Px{deep ? 32768 : 255, darkened, darkened, darkened}));
    }
}

TEST_F(ScanboxTest, StaticCellsAreGreyLevelsDrawnInCellOrder)
{
    // Frame 0 seeds the generator with 0; its first draws 0, 21468, 9988, 22117, 3498, 16927 give the
    // levels 0, 255, 85, 255, 0, 170 (a draw over 8192, rounded: 0 to 4, 4 stored as 85). Static 100
    // shows the levels themselves; Static Size 60 makes cells of 3 pixels.
    SetFixed(kStatic, 100);
    SetFixed(kStaticSize, 60);
    SetFixed(kLineContrast, 0);
    SetFixed(kInterference, 0);
    for (bool deep : {false, true}) {
        const host::Image input = Grey(100, 100, deep, 20000);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        const int32_t levels[6] = {0, 255, 85, 255, 0, 170};
        for (int32_t cell = 0; cell < 6; ++cell) {
            // At 16 bits a level is shifted up by 7: the brightest is 32640, not full scale.
            const int32_t v = deep ? levels[cell] << 7 : levels[cell];
            const int32_t a = PixelAt(input, 0, 0).a;
            for (int32_t x = cell * 3; x < cell * 3 + 3; ++x) {
                for (int32_t y : {0, 2}) {
                    EXPECT_EQ(PixelAt(r.output, x, y), (Px{a, v, v, v})) << "pixel " << x << "," << y;
                }
            }
        }
        // 33 x 33 whole cells: the last, partial column reads the first cell of the next row of cells,
        // and the bottom-right pixels one cell more after the last row.
        EXPECT_EQ(PixelAt(r.output, 99, 0), PixelAt(r.output, 0, 3));
        EXPECT_EQ(PixelAt(r.output, 99, 30), PixelAt(r.output, 0, 33));
        EXPECT_EQ(HandleCalls().front(), "host_new_handle " + std::to_string(33 * 34 + 1));
    }

    // Over many cells the levels fall 1/8, 3/8, 1/4, 1/4: the rounding puts draws from 28672 up on 4,
    // which wraps to 85 in a byte.
    SetFixed(kStaticSize, 10); // cells of one pixel
    const host::RenderResult big = test::RenderStill(*fx, Grey(300, 300, false));
    ASSERT_TRUE(big.ok());
    std::map<int32_t, int32_t> counts;
    for (int32_t y = 0; y < 300; ++y) {
        for (int32_t x = 0; x < 300; ++x) {
            ++counts[PixelAt(big.output, x, y).r];
        }
    }
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_NEAR(counts[0] / 90000.0, 0.125, 0.01);
    EXPECT_NEAR(counts[85] / 90000.0, 0.375, 0.01);
    EXPECT_NEAR(counts[170] / 90000.0, 0.25, 0.01);
    EXPECT_NEAR(counts[255] / 90000.0, 0.25, 0.01);
}

TEST_F(ScanboxTest, StreaksBrightenTheirRowBetweenTheirEnds)
{
    // Reseeded with 0 for the streaks: row 0 draws 0 (a streak at every density), then its ends
    // 21468 and 9988 x (100 + 100) / 32768 - 50, that is 81.03 and 10.96 (swapped), and z = 22117 x 255
    // / 32768 = 172.11 at Interference 100. Density 100 (one row in 2) also streaks rows 1, 2, 4 and 6.
    SetFixed(kStatic, 0);
    SetSlider(kLineSize, 1000); // no dark rows
    SetFixed(kInterference, 100);
    const struct {
        int32_t row;
        int32_t first, last; // brightened columns
        int32_t add8, add16; // trunc(z), trunc(z x 128)
    } streaks[] = {
        {0, 11, 81, 172, 22030}, {1, 48, 53, 153, 19663}, {2, 2, 24, 210, 26946},
        {4, 79, 99, 251, 32241}, {6, 58, 75, 63, 8159},
    };
    for (double density : {25.0, 100.0}) {
        SetFixed(kInterferenceDensity, density);
        for (bool deep : {false, true}) {
            const host::Image input = Grey(100, 8, deep, 32768, 0);
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok());
            const int32_t full = deep ? 32768 : 255;
            for (int32_t y = 0; y < 8; ++y) {
                for (int32_t x = 0; x < 100; ++x) {
                    int32_t want = 0;
                    for (const auto& s : streaks) {
                        if (s.row == y && x >= s.first && x <= s.last && (density == 100.0 || y == 0)) {
                            want = deep ? s.add16 : s.add8;
                        }
                    }
                    ASSERT_EQ(PixelAt(r.output, x, y), (Px{full, want, want, want}))
                        << "pixel " << x << "," << y << " density " << density << " deep " << deep;
                }
            }
        }
    }

    // A streak clamps at full scale, and density 0 leaves about one row in a hundred a streak.
    SetFixed(kInterferenceDensity, 0);
    for (bool deep : {false, true}) {
        const host::RenderResult r = test::RenderStill(*fx, Grey(100, 2, deep, 32768, 30000));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 50, 0).r, deep ? 32768 : 255);
        EXPECT_EQ(PixelAt(r.output, 5, 0).r, deep ? 30000 : host::To8(30000));
    }
    for (double density : {0.0, 100.0}) {
        SetFixed(kInterferenceDensity, density);
        const host::RenderResult r = test::RenderStill(*fx, Grey(400, 1000, false, 32768, 0));
        ASSERT_TRUE(r.ok());
        const int32_t rows = BrightenedRows(r.output);
        if (density == 0.0) {
            EXPECT_GT(rows, 0);
            EXPECT_LT(rows, 25);
        } else {
            EXPECT_GT(rows, 420);
            EXPECT_LT(rows, 580);
        }
    }
}

TEST_F(ScanboxTest, StaticAndInterferenceAtZeroLeaveUndarkenedRowsAndAlphaAlone)
{
    SetFixed(kStatic, 0);
    SetFixed(kInterference, 0);
    SetFixed(kLineContrast, 0);
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(40, 30, deep);
        const host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.output, input);
    }
    // With everything on, alpha is still the input's.
    SetFixed(kStatic, 50);
    SetFixed(kInterference, 100);
    SetFixed(kInterferenceDensity, 100);
    SetFixed(kLineContrast, 80);
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(40, 30, deep);
        const host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        for (int32_t y = 0; y < 30; ++y) {
            for (int32_t x = 0; x < 40; ++x) {
                ASSERT_EQ(PixelAt(r.output, x, y).a, PixelAt(input, x, y).a);
            }
        }
    }
}

TEST_F(ScanboxTest, EachFrameDrawsAfreshAndRepeatsItself)
{
    SetFixed(kStatic, 60);
    SetFixed(kInterferenceDensity, 100);
    const host::Image input = test::TranslucentCard(64, 48, false);
    host::RenderRequest frame;
    frame.frame = 7;
    const host::RenderResult first = test::RenderStill(*fx, input, frame);
    test::TestHost().SetThreads(1);
    const host::RenderResult again = test::RenderStill(*fx, input, frame);
    test::TestHost().SetThreads(0);
    ASSERT_TRUE(first.ok() && again.ok());
    EXPECT_TRUE(test::SameImage(first.output, again.output));
    frame.frame = 8;
    const host::RenderResult next = test::RenderStill(*fx, input, frame);
    ASSERT_TRUE(next.ok());
    EXPECT_FALSE(test::SameImage(first.output, next.output));
}

TEST_F(ScanboxTest, DownSamplingNarrowsBandsAndCellsByTheHorizontalFactor)
{
    // At half resolution Line Size 4 gives bands of two rows, Line Size 1 still bands of one.
    LinesOnly();
    SetFixed(kLineContrast, 100);
    host::RenderRequest half;
    half.downsampleX = half.downsampleY = 2;
    for (const auto& [size, dark] :
         {std::pair{4, std::vector<int32_t>{2, 3, 6, 7}}, std::pair{1, std::vector<int32_t>{1, 3, 5, 7}}}) {
        SetSlider(kLineSize, size);
        const host::RenderResult r = test::RenderStill(*fx, Grey(8, 16, false), half);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.output.height(), 8);
        for (int32_t y = 0; y < 8; ++y) {
            const bool isDark = std::find(dark.begin(), dark.end(), y) != dark.end();
            EXPECT_EQ(PixelAt(r.output, 1, y).r, isDark ? 0 : 128) << "line size " << size << " row " << y;
        }
    }

    // Static Size 60 (3 pixels) at a horizontal factor of 2 gives cells of 1.5 pixels: 66 across a
    // 100-pixel output, 66 x 67 + 1 cells. The vertical factor plays no part.
    SetFixed(kStatic, 100);
    SetFixed(kStaticSize, 60);
    host::RenderRequest wide;
    wide.downsampleX = 2;
    ASSERT_TRUE(Recorded(Grey(200, 100, false), wide).ok());
    EXPECT_EQ(HandleCalls().front(), "host_new_handle " + std::to_string(66 * 67 + 1));
    // Static Size 10 and below would be cells under one pixel: they stay one pixel.
    SetFixed(kStaticSize, 10);
    ASSERT_TRUE(Recorded(Grey(200, 100, false), wide).ok());
    EXPECT_EQ(HandleCalls().front(), "host_new_handle " + std::to_string(100 * 101 + 1));
}

TEST_F(ScanboxTest, TallAndNarrowOutputsStayInsideTheirTables)
{
    // Rows beyond 8192 keep their own band: row 9000 (even) plain, row 9001 dark.
    LinesOnly();
    SetFixed(kLineContrast, 100);
    SetFixed(kStatic, 100);
    for (bool deep : {false, true}) {
        const host::RenderResult r = Recorded(Grey(3, 9002, deep));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(PixelAt(r.output, 1, 9001).r, 0);
        EXPECT_EQ(HandleCalls()[1], "host_new_handle " + std::to_string(9002 * 12));
        EXPECT_EQ(HandleCalls()[2], "host_new_handle 9002");
    }

    // Outputs narrower or shorter than a cell (Static Size 100: 5 pixels) have one column of cells, so
    // one cell a band of five rows.
    SetFixed(kStaticSize, 100);
    SetFixed(kLineContrast, 0);
    for (const auto& [w, h] : {std::pair{1, 11}, std::pair{4, 4}, std::pair{1, 1}, std::pair{7, 2}}) {
        const host::RenderResult r = Recorded(Grey(w, h, false));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(HandleCalls().front(), "host_new_handle " + std::to_string(std::max(w / 5, 1) * (h / 5 + 1) + 1));
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < std::min(w, 5); ++x) {
                EXPECT_EQ(PixelAt(r.output, x, y), PixelAt(r.output, 0, y / 5 * 5)) << w << "x" << h;
            }
        }
    }
}

TEST_F(ScanboxTest, ThreeHandlesTakenLockedAndGivenBackOnEveryPath)
{
    const host::Image input = Grey(30, 20, false);
    host::RenderRequest request;
    request.outputFill = PF_Pixel16{32768, 32768, 0, 0};
    ASSERT_TRUE(Recorded(input, request).ok());
    // Static Size 30: cells of 1.5 pixels, 20 x 13 and a row more, and one cell.
    const std::string statics = "host_new_handle " + std::to_string(20 * 14 + 1);
    const std::string streaks = "host_new_handle 240", flags = "host_new_handle 20";
    const std::string lock = "host_lock_handle", unlock = "host_unlock_handle", dispose = "host_dispose_handle";
    EXPECT_EQ(HandleCalls(), (std::vector<std::string>{statics, streaks, flags, lock, lock, lock, unlock, dispose,
                                                       unlock, dispose, unlock, dispose}));

    const struct {
        host::Service service;
        int nth;
        std::vector<std::string> want;
    } faults[] = {
        {host::Service::kNewHandle, 1, {statics}},
        {host::Service::kNewHandle, 2, {statics, streaks, dispose}},
        {host::Service::kNewHandle, 3, {statics, streaks, flags, dispose, dispose}},
        {host::Service::kLockHandle, 1, {statics, streaks, flags, lock, dispose, dispose, dispose}},
        {host::Service::kLockHandle, 2, {statics, streaks, flags, lock, lock, unlock, dispose, dispose, dispose}},
        {host::Service::kLockHandle,
         3,
         {statics, streaks, flags, lock, lock, lock, unlock, dispose, unlock, dispose, dispose}},
    };
    for (const auto& f : faults) {
        const host::RenderResult r = ExpectFailureReturned({f.service, f.nth, PF_Err_OUT_OF_MEMORY}, input, request);
        EXPECT_EQ(HandleCalls(), f.want) << f.nth;
        EXPECT_EQ(Count("iterate"), 0);
        EXPECT_EQ(PixelAt(r.output, 3, 3), (Px{255, 255, 0, 0})); // the output as handed over
    }

    ExpectFailureReturned({host::Service::kIterate, 1, 517}, Grey(30, 20, true));
    EXPECT_EQ(Count("host_dispose_handle"), 3);
}

TEST_F(ScanboxTest, ValuesNoUserCanSetStayInBounds)
{
    // Sizes outside their ranges are held to them, offsets at the ends of 32 bits do not overflow, and
    // a density above 100 (which would divide by zero or less) gives every row a streak.
    const struct {
        int index;
        int32_t raw;
    } cases[] = {
        {kLineSize, 0},
        {kLineSize, -7},
        {kLineSize, 5000},
        {kLineOffset, INT32_MIN},
        {kLineOffset, INT32_MAX},
        {kStaticSize, -1 << 16},
        {kStaticSize, 1000 << 16},
        {kInterferenceDensity, -5 << 16},
        {kInterferenceDensity, 103 << 16},
        {kInterferenceDensity, 200 << 16},
    };
    for (const auto& c : cases) {
        PF_ParamDef& p = fx->RawParam(c.index);
        const PF_ParamDef saved = p;
        if (p.param_type == PF_Param_SLIDER) {
            p.u.sd.value = c.raw;
        } else {
            p.u.fd.value = c.raw;
        }
        for (bool deep : {false, true}) {
            const host::RenderResult r = test::RenderStill(*fx, test::TranslucentCard(23, 17, deep));
            EXPECT_TRUE(r.ok()) << "parameter " << c.index << " at " << c.raw << ": " << test::Describe(r);
        }
        p = saved;
    }

    SetFixed(kStatic, 0);
    SetSlider(kLineSize, 1000);
    SetFixed(kInterference, 100);
    fx->RawParam(kInterferenceDensity).u.fd.value = 150 << 16;
    const host::RenderResult r = test::RenderStill(*fx, Grey(400, 50, false, 32768, 0));
    ASSERT_TRUE(r.ok());
    EXPECT_GT(BrightenedRows(r.output), 45);
}

} // namespace
