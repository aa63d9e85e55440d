// QM Screenweave through the stand-in host: identity and parameters, the cell of every display style
// read back from white layers at both depths (the fixed patterns weight by weight, the drawn ones by
// their cores and telling rows), the shadow mask, the pixel arrangements, the adjustments and the
// blend worked by hand, pop-up values no user can set, down-sampled and one-pixel outputs, and the
// iterate error.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "effects/stylize/screenweave/screenweave.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Screenweave;
using test::Px;

// ---- the cells as the styles define them --------------------------------------------------------------

// One weight as the effect stores it (a float) and a cell as rows of positions.
using Weight = std::vector<float>;             // red, green, blue
using Cell = std::vector<std::vector<Weight>>; // [row][column]

// Rows separated by '/', positions by '|', each "r g b".
Cell ParseCell(const std::string& text)
{
    Cell cell;
    std::stringstream rows(text);
    std::string row;
    while (std::getline(rows, row, '/')) {
        std::vector<Weight> positions;
        std::stringstream cols(row);
        std::string position;
        while (std::getline(cols, position, '|')) {
            std::stringstream values(position);
            std::string v;
            Weight w;
            while (values >> v) {
                w.push_back(std::strtof(v.c_str(), nullptr));
            }
            positions.push_back(w);
        }
        cell.push_back(positions);
    }
    return cell;
}

// The styles whose every weight is fixed.
const std::vector<std::pair<int16_t, const char*>> kFixedCells = {
    {kLcd2x2, "0 1 0|0.75 0 0/0.75 0 0|0 0 1"},
    {kLcd3x3, "0 1 0|0 0 1|1 0 0/1 0 0|0 1 0|1 0 0/1 0 0|0 0 1|0 1 0"},
    {kLcd3x2, "0 1 0|0 0 1|0 1 0/1 0 0|0 0 1|1 0 0"},
    {kLcd4x2, "0 0.75 0|1 0 0|0 0.75 0|0 0 1/0 0.75 0|0 0 1|0 0.75 0|1 0 0"},
    {kLcdStripe, "1 0 0|0 1 0|0 0 1"},
    {kLcdDelta, "1 0 0|1 0 0|0 1 0|0 1 0|0 0 1|0 0 1/0 1 0|0 0 1|0 0 1|1 0 0|1 0 0|0 1 0"},
    {kLedSmall, "1 0 0|0 0 0|0 1 0/0 0 0|0 0 1|0 0 0/0 1 0|0 0 0|1 0 0"},
    {kWide, "0.40 0 0.40|1 0 0|1 0 0|1 0 0|1 0 0|0.44 0.44 0|0 1 0|0 1 0|0 1 0|0 1 0|0 0.44 0.44|0 0 1|0 0 1|0 0 1|"
            "0 0 1/"
            "0.44 0.44 0.44|0.44 0.44 0|0.44 0.44 0|0.47 0.47 0.47|0.44 0 0.44|0.47 0.47 0.47|0 0.44 0.44|0 0.44 0.44|"
            "0.47 0.47 0.47|0.44 0.44 0|0.47 0.47 0.47|0.44 0 0.44|0.44 0 0.44|0.47 0.47 0.47|0 0.44 0.44/"
            "0 1 0|0 1 0|0 1 0|0 0.44 0.44|0 0 1|0 0 1|0 0 1|0 0 1|0.44 0 0.44|1 0 0|1 0 0|1 0 0|1 0 0|0.44 0.44 0|"
            "0 1 0/"
            "0.40 0.40 0.40|0.40 0.40 0|0.40 0.40 0|0.44 0.44 0.44|0.40 0 0.40|0.40 0.40 0.40|0 0.40 0.40|0 0.40 0.40|"
            "0.44 0.44 0.44|0.40 0.40 0|0.40 0.40 0.40|0.40 0 0.40|0.40 0 0.40|0.44 0.44 0.44|0 0.40 0.40"},
    {kTileMatrix4, "0.53 0.10 0.12|0.74 0.05 0.05|0.10 0.45 0.05|0.11 0.75 0.10/"
                   "0.76 0 0|0.76 0 0.51|0 0.27 0.72|0 0.97 0.10/"
                   "0.04 0.43 0|0 0.25 0.77|0 0 1|0.49 0 0.15/"
                   "0.10 0.82 0.12|0.05 1 0.13|0.51 0.08 0.18|1 0.10 0.10"},
    {kLedTriad, "0.35 0 0|0.57 0 0|0 0 0|0 0 0.57|0 0 0.38/"
                "0.87 0 0|1 0 0|0.45 0 0.37|0 0 1|0 0 0.93/"
                "0.49 0 0|0.75 0 0|0.13 0.54 0|0 0.06 0.75|0 0 0.53/"
                "0 0 0|0.09 0.67 0|0.14 1 0|0.10 0.74 0|0 0 0/"
                "0 0 0|0.05 0.37 0|0.11 0.84 0|0.05 0.42 0|0 0 0"},
};

// The drawn styles: cell size, the cores of each channel (x, y), and the rows given weight by weight.
struct DrawnCell {
    int16_t style;
    int32_t width, height;
    std::vector<std::pair<int, int>> cores[3];
    std::vector<std::pair<int, const char*>> rows; // (y, positions)
    bool grey;
};

std::vector<std::pair<int, int>> Block(std::vector<int> columns, std::vector<int> rows)
{
    std::vector<std::pair<int, int>> out;
    for (int y : rows) {
        for (int x : columns) {
            out.push_back({x, y});
        }
    }
    return out;
}

std::vector<std::pair<int, int>> Join(std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<DrawnCell> DrawnCells()
{
    const std::vector<std::pair<int, int>> delta = {{0, 0}, {7, 0}, {0, 7}, {7, 7}, {3, 3}, {4, 3}, {3, 4}, {4, 4}};
    const std::vector<std::pair<int, int>> grid = {{3, 3}, {4, 3}, {3, 4}, {4, 4}};
    return {
        {kLedBillboard,
         10,
         10,
         {{{2, 2}, {7, 7}, {8, 7}},
          {{6, 2}, {7, 2}, {8, 2}, {1, 7}, {2, 7}, {3, 7}},
          {{0, 0}, {9, 0}, {0, 9}, {9, 9}, {4, 4}, {5, 4}, {4, 5}, {5, 5}}},
         {{2, "0.31 0.13 0.21|0.96 0 0.15|1 0 0.05|0.98 0 0.13|0.32 0.13 0.20|0.16 0.31 0.20|0.13 1 0.14|0.14 1 0.05|"
              "0.14 1 0.14|0.14 0.35 0.21"}},
         false},
        {kRoundRect,
         12,
         12,
         {Join(Block({1, 2, 3, 4}, {2, 3}), Block({7, 8, 9, 10}, {8, 9})),
          Join(Block({7, 8, 9, 10}, {2, 3}), Block({1, 2, 3, 4}, {8, 9})),
          Block({0, 1, 4, 5, 6, 7, 10, 11}, {0, 5, 6, 11})},
         {{1, "0.24 0 0.81|0.62 0 0.72|0.74 0 0.36|0.75 0 0.25|0.67 0 0.61|0.33 0.01 0.77|0 0.26 0.79|0 0.65 0.69|"
              "0 0.76 0.34|0 0.77 0.27|0 0.69 0.65|0 0.35 0.81"},
          {2, "0.53 0 0.18|1 0 0.10|1 0 0.05|1 0 0.05|1 0 0.06|0.72 0.01 0.15|0.04 0.57 0.16|0 1 0.09|0 1 0.05|"
              "0 1 0.05|0 1 0.07|0 0.71 0.17"}},
         false},
        {kTileMatrix9,
         9,
         9,
         {{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {1, 3}, {7, 6}, {8, 6}, {6, 7}, {7, 7}, {6, 8}},
          {{6, 1}, {7, 1}, {6, 2}, {7, 2}, {7, 3}, {8, 3}, {1, 6}, {2, 6}, {1, 7}, {2, 7}, {3, 7}, {3, 8}},
          {{4, 3}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {4, 5}, {5, 5}, {4, 6}}},
         {{4, "0.17 0.05 0.06|0.53 0 0|0.13 0 0.36|0 0 1|0.01 0.01 1|0.01 0 1|0 0 1|0 0.20 0.21|0.05 0.55 0.09"}},
         false},
        {kTileMatrix6,
         6,
         6,
         {{{1, 1}, {5, 4}, {4, 5}}, {{4, 1}, {5, 1}, {1, 4}, {1, 5}}, {{3, 2}, {2, 3}, {3, 3}}},
         {{2, "0.50 0.05 0.05|0.84 0 0.09|0.04 0 0.76|0 0 1|0 0.31 0.37|0.05 0.92 0.05"},
          {3, "0.13 0.31 0.05|0.04 0.33 0.22|0 0 1|0 0 1|0 0 0.78|0.44 0.10 0.05"}},
         false},
        {kLedMultiColorDelta,
         8,
         8,
         {delta, delta, delta},
         {{0, "1 1 1|0.73 0.74 0.74|0.31 0.31 0.31|0.22 0.22 0.22|0.20 0.20 0.20|0.29 0.29 0.29|0.64 0.64 0.64|1 1 1"},
          {3, "0.22 0.22 0.22|0.30 0.30 0.30|0.64 0.64 0.64|1 1 1|1 1 1|0.72 0.73 0.73|0.32 0.32 0.32|0.23 0.23 0.23"}},
         true},
        {kLedMultiColorGrid,
         8,
         8,
         {grid, grid, grid},
         {{0, "0 0 0|0 0 0|0.07 0.07 0.08|0.12 0.12 0.12|0.12 0.12 0.12|0.08 0.09 0.08|0 0 0|0 0 0"},
          {3, "0.12 0.12 0.12|0.26 0.26 0.26|0.69 0.70 0.70|1 1 1|1 1 1|0.79 0.79 0.79|0.29 0.29 0.29|0.14 0.14 0.14"}},
         true},
    };
}

// A channel of full scale `full` through weight w: trunc(w x full) with the float weight in double.
int32_t Through(float w, int32_t full) { return static_cast<int32_t>(static_cast<double>(w) * full); }

// The hundredths n whose weight turns a full 16-bit channel into `out`; -1 when none does.
int Hundredths(int32_t out)
{
    for (int n = 0; n <= 100; ++n) {
        if (Through(static_cast<float>(n / 100.0), 32768) == out) {
            return n;
        }
    }
    return -1;
}

host::Image White(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t, int32_t) {
        return PF_Pixel16{32768, 32768, 32768, 32768};
    });
}

class ScreenweaveTest : public test::EffectTest {
protected:
    ScreenweaveTest() : EffectTest("Screenweave") { }

    // The cell alone: no adjustment, no blend.
    void Plain(int16_t style)
    {
        SetPopup(kDisplayStyleParam, style);
        SetFixed(kBlendWithOriginal, 0);
    }

    host::Image Render(const host::Image& in, host::RenderRequest request = {})
    {
        const host::RenderResult r = test::RenderStill(*fx, in, request);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return r.output;
    }
};

TEST_F(ScreenweaveTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Screenweave", "QM Screenweave", "QM Screenweave, v4.0.0\r\nSimulate LEDs, LCDs, and CRTs"});
    ExpectParams({
        test::Popup("Display Style", 1,
                    {"LCD (2x2)", "LCD (3x3)", "LCD (3x2)", "LCD (4x2)", "LCD Stripe (3x1)", "LCD Delta (6x1)",
                     "CRT Delta (3x3)", "LED Small (5x5)", "LED Billboard (10x10)", "Wide (15x4)", "Round Rect (12x12)",
                     "Tile Matrix (9x9)", "Tile Matrix (6x6)", "Tile Matrix (4x4)", "LED Triad (5x5) ",
                     "LED MultiColor Delta (8x8)", "LED MultiColor Grid (8x8)"},
                    7),
        test::GroupStart("Modify", 2),
        test::Popup("Pixel Arrangement", 3, {"RGB", "RBG", "GBR", "GRB", "BGR", "BRG"}, 1),
        test::FixedSlider("Red Adjustment", 4, -1, 1, -1, 1, 0, 2, PF_ValueDisplayFlag_PIXEL),
        test::FixedSlider("Green Adjustment", 5, -1, 1, -1, 1, 0, 2, PF_ValueDisplayFlag_PIXEL),
        test::FixedSlider("Blue Adjustment", 6, -1, 1, -1, 1, 0, 2, PF_ValueDisplayFlag_PIXEL),
        test::GroupEnd(7),
        test::PercentSlider("Blend with Original", 8, 70),
    });
    ExpectAddParamFailuresStop(test::Range(1, 8));
}

// Every weight of the fixed cells, tiled from the origin over two cells and a part, at both depths.
TEST_F(ScreenweaveTest, FixedCellsWeighAWhiteLayer)
{
    for (const auto& [style, text] : kFixedCells) {
        const Cell cell = ParseCell(text);
        const int32_t h = static_cast<int32_t>(cell.size()), w = static_cast<int32_t>(cell[0].size());
        Plain(style);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "style " << style << (deep ? " 16-bit" : " 8-bit"));
            const int32_t full = deep ? 32768 : 255;
            const host::Image out = Render(White(2 * w + 1, 2 * h + 1, deep));
            for (int32_t y = 0; y < out.height(); ++y) {
                for (int32_t x = 0; x < out.width(); ++x) {
                    const Weight& k = cell[static_cast<size_t>(y % h)][static_cast<size_t>(x % w)];
                    ASSERT_EQ(test::PixelAt(out, x, y),
                              (Px{full, Through(k[0], full), Through(k[1], full), Through(k[2], full)}))
                        << "pixel " << x << "," << y;
                }
            }
        }
    }
}

// The drawn cells: 1 exactly on each channel's cores and nowhere else, every weight a multiple of 0.01,
// the rows given weight by weight, grey where the style is grey, and the dark corners of the grid.
TEST_F(ScreenweaveTest, DrawnCellsKeepTheirCoresAndTellingRows)
{
    for (const DrawnCell& d : DrawnCells()) {
        SCOPED_TRACE(::testing::Message() << "style " << d.style);
        Plain(d.style);
        const host::Image out = Render(White(d.width + 3, d.height + 2, true));
        const host::Image out8 = Render(White(d.width, d.height, false));
        std::vector<std::vector<std::vector<int>>> n(d.height, std::vector<std::vector<int>>(d.width));
        for (int32_t y = 0; y < d.height; ++y) {
            for (int32_t x = 0; x < d.width; ++x) {
                const Px p = test::PixelAt(out, x, y);
                // The cell repeats from the origin.
                EXPECT_EQ(test::PixelAt(out, x + d.width < out.width() ? x + d.width : x,
                                        y + d.height < out.height() ? y + d.height : y),
                          p);
                const int32_t channels[3] = {p.r, p.g, p.b};
                const Px p8 = test::PixelAt(out8, x, y);
                const int32_t channels8[3] = {p8.r, p8.g, p8.b};
                for (int c = 0; c < 3; ++c) {
                    const int hundredths = Hundredths(channels[c]);
                    ASSERT_GE(hundredths, 0) << x << "," << y << " channel " << c << ": " << channels[c];
                    n[y][x].push_back(hundredths);
                    const bool core =
                        std::find(d.cores[c].begin(), d.cores[c].end(), std::make_pair(x, y)) != d.cores[c].end();
                    EXPECT_EQ(hundredths == 100, core) << x << "," << y << " channel " << c;
                    EXPECT_EQ(channels8[c], Through(static_cast<float>(hundredths / 100.0), 255));
                }
                if (d.grey) {
                    const auto [lo, hi] = std::minmax({n[y][x][0], n[y][x][1], n[y][x][2]});
                    EXPECT_LE(hi - lo, 1) << x << "," << y;
                }
                EXPECT_EQ(p.a, 32768);
            }
        }
        for (const auto& [y, text] : d.rows) {
            const Cell row = ParseCell(text);
            ASSERT_EQ(row[0].size(), static_cast<size_t>(d.width));
            for (int32_t x = 0; x < d.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ(n[y][x][c], static_cast<int>(std::lround(row[0][x][c] * 100))) << x << "," << y;
                }
            }
        }
        if (d.style == kLedMultiColorGrid) {
            for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                     {0, 0}, {1, 0}, {0, 1}, {6, 0}, {7, 0}, {7, 1}, {0, 6}, {0, 7}, {1, 7}, {7, 7}}) {
                EXPECT_EQ(n[y][x], (std::vector<int>{0, 0, 0})) << x << "," << y;
            }
        }
    }
}

// Two triads per 8 columns: columns 0-2 pass red, green, blue except on row 3 of 4, columns 4-6 except
// on row 1; columns 3 and 7 are dark. Every arrangement leaves the mask alone.
TEST_F(ScreenweaveTest, ShadowMaskAtBothDepths)
{
    for (int16_t arrangement = kRgb; arrangement <= kBrg; ++arrangement) {
        Plain(kCrtDelta);
        SetPopup(kPixelArrangementParam, arrangement);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "arrangement " << arrangement << (deep ? " 16-bit" : " 8-bit"));
            const host::Image in = test::TranslucentCard(19, 9, deep);
            const host::Image out = Render(in);
            for (int32_t y = 0; y < in.height(); ++y) {
                for (int32_t x = 0; x < in.width(); ++x) {
                    const Px i = test::PixelAt(in, x, y);
                    const int u = x % 8, v = y % 4;
                    const bool lit = (u <= 2 && v != 3) || (u >= 4 && u <= 6 && v != 1);
                    const int channel = u % 4; // 0 red, 1 green, 2 blue
                    const Px want{i.a, lit && channel == 0 ? i.r : 0, lit && channel == 1 ? i.g : 0,
                                  lit && channel == 2 ? i.b : 0};
                    ASSERT_EQ(test::PixelAt(out, x, y), want) << "pixel " << x << "," << y;
                }
            }
        }
    }
}

// Each arrangement on the stripe: column i passes the new channel that takes the old channel i.
TEST_F(ScreenweaveTest, ArrangementsReorderTheStripe)
{
    const char* const names[6] = {"RGB", "RBG", "GBR", "GRB", "BGR", "BRG"};
    for (int16_t arrangement = kRgb; arrangement <= kBrg; ++arrangement) {
        Plain(kLcdStripe);
        SetPopup(kPixelArrangementParam, arrangement);
        const host::Image in = test::MakeImage8(6, 2, [](int32_t, int32_t) { return PF_Pixel{200, 10, 20, 30}; });
        const host::Image out = Render(in);
        for (int32_t x = 0; x < 6; ++x) {
            const char old = "RGB"[x % 3];
            const std::string letters = names[arrangement - 1];
            const Px want{200, letters[0] == old ? 10 : 0, letters[1] == old ? 20 : 0, letters[2] == old ? 30 : 0};
            EXPECT_EQ(test::PixelAt(out, x, 1), want) << names[arrangement - 1] << " column " << x;
        }
    }
    // GBR: blue, red and green in that order.
    SetPopup(kPixelArrangementParam, kGbr);
    const host::Image out = Render(White(3, 1, false));
    EXPECT_EQ(test::PixelAt(out, 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(test::PixelAt(out, 1, 0), (Px{255, 255, 0, 0}));
    EXPECT_EQ(test::PixelAt(out, 2, 0), (Px{255, 0, 255, 0}));
}

// Worked pixels: the weights multiply in double precision, adjustments move only lit channels, and the
// blend's float factor (0.7 is 0.699999988) truncates.
TEST_F(ScreenweaveTest, WorkedPixels)
{
    // LCD (2x2) on red 255: 0.75 gives trunc(191.25) = 191.
    Plain(kLcd2x2);
    host::Image out = Render(test::MakeImage8(2, 2, [](int32_t, int32_t) { return PF_Pixel{255, 255, 255, 255}; }));
    EXPECT_EQ(test::PixelAt(out, 1, 0), (Px{255, 191, 0, 0}));
    EXPECT_EQ(test::PixelAt(out, 0, 1), (Px{255, 191, 0, 0}));

    // LED Triad (1, 0) red 0.57 on 100: 0.569999993 x 100 = 56.99999 gives 56 (57 in float arithmetic).
    Plain(kLedTriad);
    out = Render(test::MakeImage8(2, 1, [](int32_t, int32_t) { return PF_Pixel{255, 100, 100, 100}; }));
    EXPECT_EQ(test::PixelAt(out, 1, 0), (Px{255, 56, 0, 0}));

    // The default mask and blend: a dark column keeps 70 % of the input, truncated.
    SetPopup(kDisplayStyleParam, kCrtDelta);
    SetFixed(kBlendWithOriginal, 70);
    out = Render(test::MakeImage8(8, 4, [](int32_t, int32_t) { return PF_Pixel{90, 200, 100, 50}; }));
    EXPECT_EQ(test::PixelAt(out, 3, 0), (Px{90, 139, 69, 34}));
    EXPECT_EQ(test::PixelAt(out, 7, 2), (Px{90, 139, 69, 34}));
    // A lit red: 200 stays; green and blue blocked: 69 and 34.
    EXPECT_EQ(test::PixelAt(out, 0, 0), (Px{90, 200, 69, 34}));

    // Adjustments in channel units: 0.5 is 127 at 8 bits and 16384 at 16; a blocked channel or a dark
    // source is not lit; the sum is clamped.
    struct Case {
        bool deep;
        double red, green, blue;
        PF_Pixel16 in;
        Px column0, column1;
    };
    const Case cases[] = {
        {false, 0.5, 0.5, 0.5, {255, 100, 100, 0}, {255, 227, 0, 0}, {255, 0, 227, 0}},
        {false, 1, -1, 0.25, {255, 200, 0, 100}, {255, 255, 0, 0}, {255, 0, 0, 0}},
        {false, -0.5, 0, 0, {255, 100, 100, 100}, {255, 0, 0, 0}, {255, 0, 100, 0}},
        {true, 0.5, 0.5, 0.5, {32768, 10000, 20000, 0}, {32768, 26384, 0, 0}, {32768, 0, 32768, 0}},
        {true, -1, 0.01, 0, {32768, 30000, 100, 5}, {32768, 0, 0, 0}, {32768, 0, 427, 0}},
    };
    Plain(kLcdStripe);
    for (const Case& c : cases) {
        SetFixed(kRedAdjustment, c.red);
        SetFixed(kGreenAdjustment, c.green);
        SetFixed(kBlueAdjustment, c.blue);
        const host::Image in =
            c.deep ? test::MakeImage(2, 1, true, [&](int32_t, int32_t) { return c.in; })
                   : test::MakeImage8(2, 1, [&](int32_t, int32_t) {
                         return PF_Pixel{static_cast<uint8_t>(c.in.alpha), static_cast<uint8_t>(c.in.red),
                                         static_cast<uint8_t>(c.in.green), static_cast<uint8_t>(c.in.blue)};
                     });
        out = Render(in);
        EXPECT_EQ(test::PixelAt(out, 0, 0), c.column0) << c.red << " " << c.green << " " << c.blue;
        EXPECT_EQ(test::PixelAt(out, 1, 0), c.column1) << c.red << " " << c.green << " " << c.blue;
    }
}

// Blend 100 gives the layer back exactly, whatever the style and adjustments; the alpha is always the
// layer's.
TEST_F(ScreenweaveTest, FullBlendGivesTheLayerBack)
{
    SetFixed(kRedAdjustment, 0.75);
    SetFixed(kGreenAdjustment, -0.4);
    SetFixed(kBlueAdjustment, 1);
    SetFixed(kBlendWithOriginal, 100);
    for (int16_t style = 1; style <= kStyleCount; ++style) {
        SetPopup(kDisplayStyleParam, style);
        for (bool deep : {false, true}) {
            const host::Image in = test::TranslucentCard(17, 13, deep);
            EXPECT_TRUE(test::SameImage(Render(in), in)) << "style " << style << (deep ? " 16-bit" : " 8-bit");
        }
    }
}

// Pop-up values no user can set: a style without a cell leaves every colour channel dark (before the
// blend), a value whose low 16 bits name an item among them, and an unknown arrangement keeps the
// weights.
TEST_F(ScreenweaveTest, ValuesOutsideThePopups)
{
    const host::Image in = test::TranslucentCard(16, 8, false);
    SetFixed(kBlendWithOriginal, 0);
    for (int32_t style : {0, 18, -1, 70000, 65536 + kCrtDelta, 65536 + kLcdStripe}) {
        fx->RawParam(kDisplayStyleParam).u.pd.value = style;
        const host::Image out = Render(in);
        for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                ASSERT_EQ(test::PixelAt(out, x, y), (Px{test::PixelAt(in, x, y).a, 0, 0, 0})) << style;
            }
        }
    }
    SetFixed(kBlendWithOriginal, 50);
    fx->RawParam(kDisplayStyleParam).u.pd.value = 18;
    const host::Image half = Render(in);
    const Px i = test::PixelAt(in, 5, 5);
    EXPECT_EQ(test::PixelAt(half, 5, 5), (Px{i.a, i.r / 2, i.g / 2, i.b / 2}));

    SetFixed(kBlendWithOriginal, 0);
    SetPopup(kDisplayStyleParam, kLcdStripe);
    const host::Image stripe = Render(in);
    for (int32_t arrangement : {0, 7, -3, 65536 + kGbr}) {
        fx->RawParam(kPixelArrangementParam).u.pd.value = arrangement;
        EXPECT_TRUE(test::SameImage(Render(in), stripe)) << arrangement;
    }
}

// Cells are measured in output pixels: a down-sampled render tiles the same cell over its smaller
// output. One-pixel axes take the cell's first column or row; a wide and a tall output render too.
TEST_F(ScreenweaveTest, OutputSizesAndDownSampling)
{
    Plain(kLcdStripe);
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 3;
    const host::Image small = Render(White(40, 30, false), half);
    ASSERT_EQ(small.width(), 20);
    ASSERT_EQ(small.height(), 10);
    for (int32_t x = 0; x < 20; ++x) {
        EXPECT_EQ(test::PixelAt(small, x, 4),
                  (Px{255, x % 3 == 0 ? 255 : 0, x % 3 == 1 ? 255 : 0, x % 3 == 2 ? 255 : 0}));
    }

    Plain(kRoundRect);
    const host::Image cell = Render(White(12, 12, true));
    const struct {
        int32_t width, height;
    } sizes[] = {{1, 1}, {1, 40}, {40, 1}, {4000, 2}, {2, 3000}};
    for (const auto& s : sizes) {
        const host::Image out = Render(White(s.width, s.height, true));
        for (int32_t y = 0; y < s.height; y += 7) {
            for (int32_t x = 0; x < s.width; x += 7) {
                ASSERT_EQ(test::PixelAt(out, x, y), test::PixelAt(cell, x % 12, y % 12))
                    << s.width << "x" << s.height << " pixel " << x << "," << y;
            }
        }
    }
}

// The iterate call: over the whole output with the extent's height as the progress count; its error
// comes back and nothing is left taken. One thread renders what eight do.
TEST_F(ScreenweaveTest, IterateCallAndItsError)
{
    host::RenderRequest request;
    request.extentHint = PF_Rect{2, 0, 9, 20};
    for (int16_t style : {kCrtDelta, kLedTriad}) {
        SetPopup(kDisplayStyleParam, style);
        for (bool deep : {false, true}) {
            ExpectOnePassOverOutput(test::TranslucentCard(20, 12, deep), request, 7);
        }
    }

    SetPopup(kDisplayStyleParam, kRoundRect);
    SetFixed(kRedAdjustment, 0.3);
    ExpectOneThreadRendersWhatEightDo(test::TranslucentCard(301, 97, true));
}

} // namespace
