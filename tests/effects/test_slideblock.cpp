// QM Slideblock through the built plug-in: identity and parameters; the copies it asks of the host, cell
// to cell, and every pixel of the picture they make, against walks of the blank worked out by hand (a
// 2 x 2 puzzle, where the blank can only go round); the sliding tile eased and linear; the border at full
// and reduced resolution, borders too wide for their cells; grids that do not divide the layer; large
// grids and long walks; values outside their range; failing copies.
#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "effects/transform/slideblock/slideblock.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Slideblock;

struct Rect {
    int32_t top, left, bottom, right;
    bool operator==(const Rect&) const = default;
    bool operator<(const Rect& o) const
    {
        return std::array{top, left, bottom, right} < std::array{o.top, o.left, o.bottom, o.right};
    }
};

std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "{" << r.top << ", " << r.left << ", " << r.bottom << ", " << r.right << "}";
}

// One copy the render asked for: from a rectangle of the layer to one of the output.
struct Copy {
    Rect from, to;
    bool operator==(const Copy&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Copy& c) { return os << c.from << " -> " << c.to; }

constexpr PF_Pixel16 kHanded{12345, 1, 2, 3}; // the output as the host hands it over

// The picture of `copies` of equal-size rectangles from `input`, over the output as handed over.
host::Image Pasted(const host::Image& input, const std::vector<Copy>& copies)
{
    host::Image out =
        test::MakeImage(input.width(), input.height(), input.deep(), [](int32_t, int32_t) { return kHanded; });
    for (const Copy& c : copies) {
        EXPECT_EQ(c.from.bottom - c.from.top, c.to.bottom - c.to.top) << c;
        EXPECT_EQ(c.from.right - c.from.left, c.to.right - c.to.left) << c;
        for (int32_t y = c.to.top; y < c.to.bottom; ++y) {
            for (int32_t x = c.to.left; x < c.to.right; ++x) {
                const int32_t sx = c.from.left + x - c.to.left, sy = c.from.top + y - c.to.top;
                if (input.deep()) {
                    out.At16(x, y) = input.At16(sx, sy);
                } else {
                    out.At8(x, y) = input.At8(sx, sy);
                }
            }
        }
    }
    return out;
}

// The 2 x 2 puzzle by hand, on a 40 x 40 layer of 20 x 20 cells. Every cell is a corner, and the blank
// may not step straight back, so after its first step it goes round the corners in that direction:
// from the bottom right, first draw 1 goes left (bottom left, top left, top right, ...), 0 goes up (top
// right, top left, bottom left, ...).
struct Walk2x2 {
    // Cells (column, row) in the order the blank visits them from the bottom right.
    std::array<std::array<int, 2>, 4> round;

    static Rect Cell(int c, int r) { return {r * 20, c * 20, r * 20 + 20, c * 20 + 20}; }

    // The copies of the render with `steps` steps taken, the last drawn at `frac` of its way.
    std::vector<Copy> Copies(int steps, double frac) const
    {
        int grid[2][2] = {{0, 2}, {1, 3}}; // [column][row]: tile ids, home row x 2 + home column
        int at = 0;                        // the blank's place in `round`
        for (int i = 0; i < steps; ++i) {
            const auto [c0, r0] = round[at];
            at = (at + 1) % 4;
            const auto [c1, r1] = round[at];
            grid[c0][r0] = grid[c1][r1];
            grid[c1][r1] = 3;
        }
        const auto [bc, br] = round[at];           // where the last tile came from
        const auto [pc, pr] = round[(at + 3) % 4]; // where it goes
        const int moving = grid[pc][pr];
        std::vector<Copy> copies;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                if (grid[c][r] != 3 && grid[c][r] != moving) {
                    copies.push_back({Cell(grid[c][r] % 2, grid[c][r] / 2), Cell(c, r)});
                }
            }
        }
        const Rect a = Cell(bc, br), b = Cell(pc, pr);
        const auto between = [frac](int32_t from, int32_t to) {
            return static_cast<int32_t>(from + (to - from) * frac);
        };
        copies.push_back(
            {Cell(moving % 2, moving / 2),
             {between(a.top, b.top), between(a.left, b.left), between(a.bottom, b.bottom), between(a.right, b.right)}});
        return copies;
    }
};

constexpr Walk2x2 kLeftFirst{{{{1, 1}, {0, 1}, {0, 0}, {1, 0}}}};
constexpr Walk2x2 kUpFirst{{{{1, 1}, {1, 0}, {0, 0}, {0, 1}}}};

// The first draw after seeding with "Scramble Seed" + 50, by the generator's rule (state = state x
// 1103515245 + 12345; the draw is bits 16 to 30), modulo 2.
int FirstDrawParity(int32_t seed)
{
    const uint32_t state = static_cast<uint32_t>(seed + 50) * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7FFF) % 2;
}

class SlideblockTest : public test::EffectTest {
protected:
    SlideblockTest() : EffectTest("Slideblock") { }

    host::RenderResult Render(const host::Image& input, host::RenderRequest request = {})
    {
        request.outputFill = kHanded;
        return Recorded(input, request);
    }

    // The copies the render asked for, in order.
    std::vector<Copy> Copies() const
    {
        std::vector<Copy> copies;
        for (const host::HostCall& c : CallsOf("copy")) {
            EXPECT_EQ(c.args[0], 1);
            EXPECT_EQ(c.args[5], 1);
            const auto rect = [&](size_t i) {
                return Rect{static_cast<int32_t>(c.args[i]), static_cast<int32_t>(c.args[i + 1]),
                            static_cast<int32_t>(c.args[i + 2]), static_cast<int32_t>(c.args[i + 3])};
            };
            copies.push_back({rect(1), rect(6)});
        }
        return copies;
    }

    void SetWalk(int32_t seed, double moves, int16_t animation, int32_t cells, int32_t border)
    {
        SetSlider(kScrambleSeed, seed);
        SetFixed(kMoves, moves);
        SetPopup(kTileAnimation, animation);
        SetSlider(kHorizontalCells, cells);
        SetSlider(kVerticalCells, cells);
        SetSlider(kTileBorder, border);
    }
};

TEST_F(SlideblockTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Slideblock", "QM Slideblock", "QM Slideblock, v4.0.0\rSlideblock Animation."});
    ExpectParams({
        test::Popup("Tile Animation", 1, {"Eased", "Linear"}, 1),
        test::Popup("Blank Cell Location", 2, {"Top-Left", "Top-Right", "Bottom-Left", "Bottom-Right"}, 4),
        test::Slider("Horizontal Cells", 3, 2, 100, 2, 100, 4),
        test::Slider("Vertical Cells", 4, 2, 100, 2, 100, 4),
        test::Slider("Scramble Seed", 5, 0, 4096, 0, 16, 0),
        test::FixedSlider("Moves", 6, 0, 20000, 0, 100, 0, 2),
        test::Slider("Tile Border", 7, 0, 20, 0, 20, 1),
    });
    ExpectAddParamFailuresStop(test::Range(1, 7));
}

// "Moves" 0 takes one step drawn at its start: the solved picture with the blank's corner empty, every
// tile copied from its own cell, whichever way the blank stepped.
TEST_F(SlideblockTest, NoMovesShowTheSolvedPictureWithoutTheBlankCorner)
{
    const struct {
        int16_t location;
        Rect blank;
    } corners[] = {{kTopLeft, {0, 0, 10, 10}},
                   {kTopRight, {0, 30, 10, 40}},
                   {kBottomLeft, {30, 0, 40, 10}},
                   {kBottomRight, {30, 30, 40, 40}}};
    SetWalk(3, 0, kEased, 4, 0);
    for (const auto& corner : corners) {
        SetPopup(kBlankCellLocation, corner.location);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "blank corner " << corner.location << (deep ? " at 16 bits" : " at 8 bits"));
            const host::Image input = test::Card(40, 40, deep);
            const host::RenderResult r = Render(input);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            const std::vector<Copy> copies = Copies();
            ASSERT_EQ(copies.size(), 15u);
            std::set<Rect> cells;
            for (const Copy& c : copies) {
                EXPECT_EQ(c.from, c.to);
                EXPECT_NE(c.to, corner.blank);
                cells.insert(c.to);
            }
            EXPECT_EQ(cells.size(), 15u);
            EXPECT_TRUE(test::SameImage(r.output, Pasted(input, copies)));
        }
    }
}

// Walks of the 2 x 2 puzzle, both ways round: the tiles where the hand-worked walk leaves them and the
// last one on its way, eased (0.25 of the way is 0.15625, 0.5 is 0.5) or linear.
TEST_F(SlideblockTest, TwoByTwoWalksGoRoundTheCorners)
{
    ASSERT_EQ(FirstDrawParity(0), 1);
    ASSERT_EQ(FirstDrawParity(2), 0);
    const struct {
        int32_t seed;
        const Walk2x2& walk;
        double moves;
        int16_t animation;
        int steps;
        double frac;
    } cases[] = {
        {0, kLeftFirst, 0, kEased, 1, 0},
        {0, kLeftFirst, 1, kEased, 2, 0},
        {0, kLeftFirst, 3, kLinear, 4, 0},
        {0, kLeftFirst, 4, kEased, 5, 0},
        {0, kLeftFirst, 1.5, kLinear, 2, 0.5},
        {0, kLeftFirst, 2.25, kLinear, 3, 0.25},
        {0, kLeftFirst, 2.25, kEased, 3, 0.15625},
        {0, kLeftFirst, 6.5, kEased, 7, 0.5},
        {2, kUpFirst, 0, kEased, 1, 0},
        {2, kUpFirst, 2, kLinear, 3, 0},
        {2, kUpFirst, 5.75, kLinear, 6, 0.75},
        {2, kUpFirst, 9.25, kEased, 10, 0.15625},
    };
    for (const auto& c : cases) {
        SetWalk(c.seed, c.moves, c.animation, 2, 0);
        const std::vector<Copy> want = c.walk.Copies(c.steps, c.frac);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << c.seed << ", moves " << c.moves << (c.animation == kEased ? " eased" : " linear")
                         << (deep ? " at 16 bits" : " at 8 bits"));
            const host::Image input = test::Card(40, 40, deep);
            const host::RenderResult r = Render(input);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(Copies(), want);
            EXPECT_TRUE(test::SameImage(r.output, Pasted(input, want)));
        }
    }
}

// "Tile Border" insets every tile from each side of its cell; at half resolution a border of 1 is 0.
// A border of half a cell or more makes empty or inverted rectangles: the copies are still asked for,
// and draw nothing.
TEST_F(SlideblockTest, TheBorderInsetsEveryTile)
{
    const struct {
        const char* name;
        int32_t border;
        uint32_t downsample;
        int32_t size; // of the output
        int32_t inset;
        bool drawn;
    } cases[] = {
        {"border 1", 1, 1, 40, 1, true},
        {"border 1 at half resolution", 1, 2, 20, 0, true},
        {"border 3", 3, 1, 40, 3, true},
        {"border of half a cell", 5, 1, 40, 5, false},
        {"border past half a cell", 20, 1, 40, 20, false},
    };
    for (const auto& c : cases) {
        SetWalk(0, 0, kEased, 4, c.border);
        SetSlider(kVerticalCells, 4);
        SetSlider(kHorizontalCells, 4);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (deep ? " at 16 bits" : " at 8 bits"));
            host::RenderRequest request;
            request.downsampleX = request.downsampleY = c.downsample;
            const host::RenderResult r = Render(test::Card(40, 40, deep), request);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            ASSERT_EQ(r.output.width(), c.size);
            const int32_t cell = c.size / 4;
            const std::vector<Copy> copies = Copies();
            ASSERT_EQ(copies.size(), 15u);
            for (const Copy& copy : copies) {
                EXPECT_EQ(copy.from.bottom - copy.from.top, cell);
                EXPECT_EQ(copy.to.top, copy.from.top + c.inset);
                EXPECT_EQ(copy.to.left, copy.from.left + c.inset);
                EXPECT_EQ(copy.to.bottom, copy.from.bottom - c.inset);
                EXPECT_EQ(copy.to.right, copy.from.right - c.inset);
            }
            const test::Px handed =
                test::PixelAt(test::MakeImage(1, 1, deep, [](int32_t, int32_t) { return kHanded; }), 0, 0);
            // The corner pixel of the top-left cell lies in the border (or in the tile).
            EXPECT_EQ(test::PixelAt(r.output, 0, 0) == handed, c.inset > 0);
            if (!c.drawn) {
                EXPECT_TRUE(test::SameImage(
                    r.output, test::MakeImage(c.size, c.size, deep, [](int32_t, int32_t) { return kHanded; })));
            }
        }
    }
}

// Widths and heights the cells do not divide: cells differ by a pixel, and the last ones reach the
// layer's edge (3 cells of 3.3333333 across 10 pixels end at 10, not 9).
TEST_F(SlideblockTest, CellsCoverLayersTheGridDoesNotDivide)
{
    SetWalk(0, 0, kEased, 3, 0);
    SetSlider(kVerticalCells, 2);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::Image input = test::Card(10, 7, deep);
        const host::RenderResult r = Render(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        std::set<Rect> cells;
        for (const Copy& c : Copies()) {
            EXPECT_EQ(c.from, c.to);
            cells.insert(c.to);
        }
        // The bottom-right cell {3, 6, 7, 10} is the blank.
        EXPECT_EQ(cells, (std::set<Rect>{{0, 0, 3, 3}, {0, 3, 3, 6}, {0, 6, 3, 10}, {3, 0, 7, 3}, {3, 3, 7, 6}}));
        EXPECT_TRUE(test::SameImage(r.output, Pasted(input, Copies())));
    }
}

// Any grid and walk: every tile but the blank is copied once, from its own home cell into a cell of
// its own (the sliding one aside), and the same settings give the same picture.
TEST_F(SlideblockTest, LongWalksOnLargeGridsKeepEveryTileOnce)
{
    const struct {
        int32_t cols, rows, seed;
        double moves;
        int32_t width, height;
    } cases[] = {
        {2, 100, 9, 20000, 20, 100},
        {100, 2, 4096, 777.5, 100, 20},
        {100, 100, 16, 20000, 100, 100},
        {7, 5, 1, 123.45, 30, 30},
        {3, 3, 0, 2, 9, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << " x " << c.rows << ", moves " << c.moves);
        SetWalk(c.seed, c.moves, kLinear, 2, 0);
        SetSlider(kHorizontalCells, c.cols);
        SetSlider(kVerticalCells, c.rows);
        const host::Image input = test::Card(c.width, c.height, false);
        ASSERT_TRUE(Render(input).ok());
        const std::vector<Copy> copies = Copies();
        ASSERT_EQ(copies.size(), static_cast<size_t>(c.cols * c.rows - 1));
        std::set<Rect> from, to;
        for (size_t i = 0; i + 1 < copies.size(); ++i) {
            from.insert(copies[i].from);
            to.insert(copies[i].to);
        }
        from.insert(copies.back().from);
        EXPECT_EQ(from.size(), copies.size()) << "a home cell copied twice";
        EXPECT_EQ(to.size(), copies.size() - 1) << "two tiles in one cell";
        const host::Image first = Render(input).output;
        EXPECT_EQ(Copies(), copies) << "the same settings again";
        EXPECT_TRUE(test::SameImage(Render(input).output, first));
    }
}

// Values outside their range, from a host that does not hold them to it: cells below 2 or above 100
// are held to those (a one-cell grid has nowhere to step, and the board holds 100 x 100), "Moves"
// below 0 acts as 0; unknown blank corners act as the default, and unknown animations slide linearly.
TEST_F(SlideblockTest, ValuesOutsideTheirRangeAreHeldToIt)
{
    const host::Image input = test::Card(30, 30, false);
    const auto copiesWith = [&](int32_t cols, int32_t rows, int32_t corner, int32_t animation, PF_Fixed moves) {
        fx->RawParam(kHorizontalCells).u.sd.value = cols;
        fx->RawParam(kVerticalCells).u.sd.value = rows;
        fx->RawParam(kBlankCellLocation).u.pd.value = corner;
        fx->RawParam(kTileAnimation).u.pd.value = animation;
        fx->RawParam(kMoves).u.fd.value = moves;
        const host::RenderResult r = Render(input);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return Copies();
    };
    SetSlider(kTileBorder, 0);
    EXPECT_EQ(copiesWith(1, 0, 4, 1, 0), copiesWith(2, 2, 4, 1, 0));
    EXPECT_EQ(copiesWith(-7, 1000, 4, 1, 0), copiesWith(2, 100, 4, 1, 0));
    EXPECT_EQ(copiesWith(3, 3, 4, 1, -5 * 65536), copiesWith(3, 3, 4, 1, 0));
    EXPECT_EQ(copiesWith(3, 3, 0, 1, 2 * 65536), copiesWith(3, 3, 4, 1, 2 * 65536));
    EXPECT_EQ(copiesWith(3, 3, 9, 1, 2 * 65536), copiesWith(3, 3, 4, 1, 2 * 65536));
    EXPECT_EQ(copiesWith(3, 3, 4, 7, 2 * 65536 + 16384), copiesWith(3, 3, 4, 2, 2 * 65536 + 16384));
    EXPECT_NE(copiesWith(3, 3, 4, 1, 2 * 65536 + 16384), copiesWith(3, 3, 4, 2, 2 * 65536 + 16384));
}

// A failing copy does not stop the others, and its error is the render's.
TEST_F(SlideblockTest, AFailingCopyIsReported)
{
    for (bool deep : {false, true}) {
        for (int n : {1, 7, 15}) {
            const host::RenderResult r =
                ExpectFailureReturned({host::Service::kCopy, n, PF_Err_OUT_OF_MEMORY}, test::Card(40, 40, deep));
            EXPECT_EQ(Count("copy"), 15) << "copy " << n << " failing";
        }
    }
}

} // namespace
