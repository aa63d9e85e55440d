// Sub-sample patterns, their resolves and the choice of pattern.
#include <gtest/gtest.h>

#include <vector>

#include "framework/uncalled_routines.h"
#include "framework/supersample.h"

namespace {

// The expected floats below show the full step is about 0.7071: sub-sample 3 lands at 10 - s =
// 9.2929 and 20 + s = 20.7071. The half step t fills the inner ring of the 5 x 5 grid.
constexpr float s = kSuperSampleStep;
constexpr float t = kSuperSampleHalfStep;

// x + d in double, stored as a float: how every sub-sample position is formed.
float At(int32_t x, double d) { return static_cast<float>(x + d); }

// A count above 1 comes only from High (9) or Extreme (25) at PF_Quality_HI. Any other quality, or
// a mode outside the three named ones, gives 1, so callers can use the result directly as a loop
// bound.
TEST(SuperSample, CountFollowsModeOnlyAtBestQuality)
{
    struct Case {
        int32_t mode;
        PF_Quality quality;
        int32_t want;
    } cases[] = {
        {kSuperSampleOff, PF_Quality_HI, 1},
        {kSuperSampleHigh, PF_Quality_HI, 9},
        {kSuperSampleExtreme, PF_Quality_HI, 25},
        {kSuperSampleOff, PF_Quality_LO, 1},
        {kSuperSampleHigh, PF_Quality_LO, 1},
        {kSuperSampleExtreme, PF_Quality_LO, 1},
        // values the pop-up cannot give act as Off
        {0, PF_Quality_HI, 1},
        {4, PF_Quality_HI, 1},
        {-2, PF_Quality_HI, 1},
        {kSuperSampleHigh, 2, 1},
        {kSuperSampleExtreme, -1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SuperSampleCount(c.mode, c.quality), c.want) << "mode " << c.mode << " quality " << c.quality;
    }
}

// The nine positions run as four corners, then the two x edges, then the two y edges, then the
// centre last. The corners go (-,-), (+,-), (+,+), (-,+), so with y growing downward they run
// clockwise from upper left.
TEST(SuperSample, NinePatternCornersEdgesCentre)
{
    const double S = s;
    const float want[9][2] = {
        {At(10, -S), At(20, -S)}, {At(10, S), At(20, -S)}, {At(10, S), At(20, S)},
        {At(10, -S), At(20, S)},  {At(10, -S), 20.0f},     {At(10, S), 20.0f},
        {10.0f, At(20, -S)},      {10.0f, At(20, S)},      {10.0f, 20.0f},
    };
    for (int32_t i = 0; i < 9; ++i) {
        // Starting the outputs at -1 makes a routine that writes nothing fail the comparison.
        float x = -1.0f;
        float y = -1.0f;
        SuperSampleOffset9(i, 10, 20, x, y, s);
        EXPECT_EQ(x, want[i][0]) << i;
        EXPECT_EQ(y, want[i][1]) << i;
    }
    // Sub-sample 3, the lower left corner, worked out.
    float x = 0.0f;
    float y = 0.0f;
    SuperSampleOffset9(3, 10, 20, x, y, s);
    // Each coordinate is x + d computed in double and then rounded to float, so the exact float is
    // expected, not a near value.
    EXPECT_EQ(x, 9.292893409729004f);
    EXPECT_EQ(y, 20.707107543945312f);
}

TEST(SuperSample, TwentyFivePatternIsRowMajor)
{
    // Index i takes its x step from i % 5 and its y step from i / 5, so x changes fastest and the
    // pattern reads row by row.
    const double steps[5] = {-static_cast<double>(s), -static_cast<double>(t), 0.0, t, s};
    for (int32_t i = 0; i < 25; ++i) {
        float x = -1.0f;
        float y = -1.0f;
        SuperSampleOffset25(i, -7, 300, x, y, s, t);
        EXPECT_EQ(x, At(-7, steps[i % 5])) << i;
        EXPECT_EQ(y, At(300, steps[i / 5])) << i;
    }
    float x = 0.0f;
    float y = 0.0f;
    // Index 12 is row 2, column 2, the grid middle, so both steps are zero and the pixel centre
    // returns exactly. Index 24 is the last row and column, +s on both axes.
    SuperSampleOffset25(12, 10, 20, x, y, s, t);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(y, 20.0f);
    SuperSampleOffset25(24, 10, 20, x, y, s, t);
    // x and y differ in their last digits only because float spacing near 10 differs from that
    // near 20.
    EXPECT_EQ(x, 10.707106590270996f);
    EXPECT_EQ(y, 20.707107543945312f);
}

TEST(SuperSample, IndexBeyondThePatternWritesNothing)
{
    // Any index past either end, -1 included, leaves both outputs as they were, so a caller cannot
    // rely on them being set for a bad index.
    for (int32_t i : {9, 10, 1000, -1}) {
        float x = 123.5f;
        float y = -4.25f;
        SuperSampleOffset9(i, 10, 20, x, y, s);
        EXPECT_EQ(x, 123.5f) << i;
        EXPECT_EQ(y, -4.25f) << i;
    }
    for (int32_t i : {25, 26, -1}) {
        float x = 123.5f;
        float y = -4.25f;
        SuperSampleOffset25(i, 10, 20, x, y, s, t);
        EXPECT_EQ(x, 123.5f) << i;
        EXPECT_EQ(y, -4.25f) << i;
    }
}

TEST(SuperSample, ArrayFormsMatchTheSingleOffsets)
{
    float xs[25];
    float ys[25];
    // One 25-entry pair of arrays serves both forms. After the 9 form, only the first nine entries
    // are compared.
    SuperSampleOffsets9(3, -5, xs, ys, s);
    for (int32_t i = 0; i < 9; ++i) {
        float x = 0.0f;
        float y = 0.0f;
        SuperSampleOffset9(i, 3, -5, x, y, s);
        EXPECT_EQ(xs[i], x) << i;
        EXPECT_EQ(ys[i], y) << i;
    }
    SuperSampleOffsets25(3, -5, xs, ys, s, t);
    for (int32_t i = 0; i < 25; ++i) {
        float x = 0.0f;
        float y = 0.0f;
        SuperSampleOffset25(i, 3, -5, x, y, s, t);
        EXPECT_EQ(xs[i], x) << i;
        EXPECT_EQ(ys[i], y) << i;
    }
}

template <typename Pixel>
std::vector<Pixel> Uniform(int n, uint16_t v)
{
    // The channel type is taken from the alpha field, so one helper builds both 8-bit PF_Pixel and
    // 16-bit PF_Pixel16 vectors with all four channels equal.
    const auto c = static_cast<decltype(Pixel{}.alpha)>(v);
    return std::vector<Pixel>(n, Pixel{c, c, c, c});
}

TEST(SuperSample, FullScaleAndZeroSurviveEveryResolve)
{
    PF_Pixel out8;
    PF_Pixel16 out16;
    // A uniform input must come back unchanged. The weights scaled by the resolve factor therefore
    // sum to 1 closely enough that truncation never loses a step at full scale.
    for (uint16_t v : {0, 255}) {
        ResolveSuperSamples9Pixel8(Uniform<PF_Pixel>(9, v).data(), &out8);
        EXPECT_EQ(out8.alpha, v);
        EXPECT_EQ(out8.red, v);
        EXPECT_EQ(out8.green, v);
        EXPECT_EQ(out8.blue, v);
        ResolveSuperSamples25Pixel8(Uniform<PF_Pixel>(25, v).data(), &out8);
        EXPECT_EQ(out8.alpha, v);
        EXPECT_EQ(out8.blue, v);
    }
    // 40000 is not a valid 16-bit channel: it shows the result is not clamped to 32768.
    for (uint16_t v : {0, 32768, 40000}) {
        // At 40000 the 16-bit resolve passes the value through like any other, as the all-equal
        // case only needs the weights to sum to 1.
        ResolveSuperSamples9Pixel16(Uniform<PF_Pixel16>(9, v).data(), &out16);
        EXPECT_EQ(out16.alpha, v);
        EXPECT_EQ(out16.red, v);
        EXPECT_EQ(out16.green, v);
        EXPECT_EQ(out16.blue, v);
        ResolveSuperSamples25Pixel16(Uniform<PF_Pixel16>(25, v).data(), &out16);
        EXPECT_EQ(out16.alpha, v);
        EXPECT_EQ(out16.blue, v);
    }
}

TEST(SuperSample, NineResolveWeighsCornersEdgesAndCentre)
{
    // Each channel holds one position class: alpha the corners, red the edges, green the centre; blue a
    // mix: corners 100, edges 200, centre 50, which is (400 + 800 * 0.7071... + 200) * 0.09235074 = 107.65.
    std::vector<PF_Pixel> p(9, PF_Pixel{0, 0, 0, 0});
    // Indices 0-3 are the corners, 4-7 the edges and 8 the centre, in the same order as
    // SuperSampleOffset9.
    for (int i = 0; i < 9; ++i) {
        p[i].alpha = i < 4 ? 255 : 0;
        p[i].red = (i >= 4 && i < 8) ? 255 : 0;
        p[i].green = i == 8 ? 255 : 0;
        p[i].blue = i < 4 ? 100 : (i < 8 ? 200 : 50);
    }
    PF_Pixel out;
    ResolveSuperSamples9Pixel8(p.data(), &out);
    // A white centre alone gives the same 94 as four white corners, so the centre weighs four
    // times a corner and an edge 0.7071 times a corner. The weights sum to about 10.83, whose
    // reciprocal is the 0.09235074 factor, and the results are truncated, not rounded.
    EXPECT_EQ(out.alpha, 94); // 1020 * 0.09235074 = 94.198
    EXPECT_EQ(out.red, 66);   // 1020 * 0.7071 * 0.09235074 = 66.6
    EXPECT_EQ(out.green, 94); // 4 * 255 * 0.09235074
    EXPECT_EQ(out.blue, 107);

    std::vector<PF_Pixel16> q(9, PF_Pixel16{0, 0, 0, 0});
    for (int i = 0; i < 9; ++i) {
        q[i].blue = i < 4 ? 100 * 128 : (i < 8 ? 200 * 128 : 50 * 128);
    }
    q[2].alpha = 32768; // one corner: 3026.3
    PF_Pixel16 out16;
    ResolveSuperSamples9Pixel16(q.data(), &out16);
    EXPECT_EQ(out16.alpha, 3026);
    EXPECT_EQ(out16.red, 0);
    // Scaling every blue sub-sample by 128 scales the 8-bit result 107.65 to 13779.45, which
    // truncates to 13779.
    EXPECT_EQ(out16.blue, 13779); // 107.6519 * 128 = 13779.45

    // The edge weight is the double 0.7071067811865476: corners 65536, edges 42175 and centre 32768
    // resolve to 20911.0000003, which a single-precision weight would truncate to 20910.
    for (int i = 0; i < 4; ++i) {
        q[i].green = 16384;
        // The single 10543 makes the edge sum 42175 rather than 42176, which puts the resolved
        // value just above an integer.
        q[4 + i].green = i == 0 ? 10543 : 10544;
    }
    q[8].green = 32768;
    ResolveSuperSamples9Pixel16(q.data(), &out16);
    EXPECT_EQ(out16.green, 20911);
}

TEST(SuperSample, TwentyFiveResolveUsesTheWeightTable)
{
    // One sub-sample at 88 and the rest 0 gives its weight, since 88 * 0.011363637 is just above 1.
    const int weights[25] = {1, 2, 3, 2, 1, 2, 4, 5, 4, 2, 3, 5, 20, 5, 3, 2, 4, 5, 4, 2, 1, 2, 3, 2, 1};
    // The table sums to 88 (rows 9, 17, 36, 17, 9), and the resolve scales by 0.011363637, about
    // 1/88. The centre weighs 20.
    for (int i = 0; i < 25; ++i) {
        std::vector<PF_Pixel> p(25, PF_Pixel{0, 0, 0, 0});
        // PF_Pixel fields run alpha, red, green, blue, so green is the one channel left at zero
        // here. In the 16-bit case only red is set, to 8800, giving 100 times the weight.
        p[i] = PF_Pixel{88, 88, 0, 88};
        PF_Pixel out;
        ResolveSuperSamples25Pixel8(p.data(), &out);
        EXPECT_EQ(out.alpha, weights[i]) << i;
        EXPECT_EQ(out.red, weights[i]) << i;
        EXPECT_EQ(out.green, 0) << i;
        EXPECT_EQ(out.blue, weights[i]) << i;

        std::vector<PF_Pixel16> q(25, PF_Pixel16{0, 0, 0, 0});
        q[i] = PF_Pixel16{0, 8800, 0, 0};
        PF_Pixel16 out16;
        ResolveSuperSamples25Pixel16(q.data(), &out16);
        EXPECT_EQ(out16.red, 100 * weights[i]) << i;
    }
    // The centre alone at 255: 5100 * 0.011363637 = 57.95.
    std::vector<PF_Pixel> p(25, PF_Pixel{0, 0, 0, 0});
    p[12].green = 255;
    PF_Pixel out;
    ResolveSuperSamples25Pixel8(p.data(), &out);
    EXPECT_EQ(out.green, 57);
}

TEST(SuperSample, PixelDriverSamplesEachPositionInOrderThenResolves)
{
    std::vector<std::pair<float, float>> seen;
    // The sampler records every position it is asked for. The first four, the corners, are white,
    // so the resolve should match the corners-only 94 above.
    auto sampleAt = [&](float px, float py, PF_Pixel* sub) {
        seen.emplace_back(px, py);
        const uint8_t v = seen.size() <= 4 ? 255 : 0; // corners only
        *sub = PF_Pixel{v, v, v, v};
    };
    PF_Pixel out;
    SuperSamplePixel(9, 4, 6, sampleAt, &out);
    ASSERT_EQ(seen.size(), 9u);
    for (int32_t i = 0; i < 9; ++i) {
        float x = 0.0f;
        float y = 0.0f;
        SuperSampleOffset9(i, 4, 6, x, y, s);
        EXPECT_EQ(seen[i].first, x) << i;
        EXPECT_EQ(seen[i].second, y) << i;
    }
    EXPECT_EQ(out.alpha, 94);

    seen.clear();
    auto sample16 = [&](float px, float py, PF_Pixel16* sub) {
        seen.emplace_back(px, py);
        *sub = PF_Pixel16{32768, 32768, 32768, 32768};
    };
    PF_Pixel16 out16;
    // With 25, the driver uses the 5 x 5 pattern, whose last position is +s on both axes. A
    // uniform 32768 resolves unchanged.
    SuperSamplePixel(25, 4, 6, sample16, &out16);
    ASSERT_EQ(seen.size(), 25u);
    EXPECT_EQ(seen[24].first, At(4, s));
    EXPECT_EQ(out16.red, 32768);
}

// An axis's coordinates and the grid's places, which effects with a table per column and per row index,
// give every sub-position of the patterns in order, at the edges of an image too (column 0, a last
// column far out).
TEST(SuperSample, AxisCoordinatesAndGridPlacesGiveThePatterns)
{
    for (const int32_t count : {9, 25}) {
        // SuperSampleSide gives the grid edge, 3 for 9 and 5 for 25.
        const int32_t side = SuperSampleSide(count);
        EXPECT_EQ(side * side, count);
        // 32766 and 1079 are far from the origin, where float spacing is coarse, so the axis
        // values must still equal the single offsets bit for bit.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{4, 6}, std::pair{32766, 1079}}) {
            // Five entries hold the widest axis; each call fills one coordinate per column or per
            // row.
            float xs[5], ys[5];
            SuperSampleAxis(count, x, xs);
            SuperSampleAxis(count, y, ys);
            int32_t i = 0;
            PF_Pixel out;
            // The grid driver hands the sampler a column and row index in place of a position. In
            // the same order as the offset routines, xs[column] and ys[row] must equal offset i,
            // and i counts the calls.
            SuperSampleGrid(
                count,
                [&](int32_t column, int32_t row, PF_Pixel* sub) {
                    ASSERT_TRUE(column >= 0 && column < side && row >= 0 && row < side);
                    float wantX = 0.0f, wantY = 0.0f;
                    count == 9 ? SuperSampleOffset9(i, x, y, wantX, wantY, s)
                               : SuperSampleOffset25(i, x, y, wantX, wantY, s, t);
                    EXPECT_EQ(xs[column], wantX) << count << " sub " << i << " at " << x << "," << y;
                    EXPECT_EQ(ys[row], wantY) << count << " sub " << i << " at " << x << "," << y;
                    *sub = PF_Pixel{255, 255, 255, 255};
                    ++i;
                },
                &out);
            EXPECT_EQ(i, count);
            EXPECT_EQ(out.red, 255);
        }
    }
}

} // namespace
