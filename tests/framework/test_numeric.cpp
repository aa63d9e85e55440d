// Saturating conversions and the deliverable's random generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "framework/numeric.h"

namespace {

TEST(Numeric, TruncToIntIsDefinedEverywhere)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        int32_t want;
    } cases[] = {
        {0.0, 0},
        {0.99, 0},
        {-0.99, 0},
        {2.5, 2},
        {-2.5, -2},
        {std::nan(""), 0},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {3e9, INT32_MAX},
        {-3e9, INT32_MIN},
        {2147483646.9, 2147483646},
        {-2147483648.0, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TruncToInt(c.v), c.want) << c.v;
    }
}

TEST(Numeric, TheTwoFixedPointRulesDifferOnlyBelowZeroAndAtHalves)
{
    const double nan = std::nan("");
    // v, then v x 65536 + 0.5 truncated (positions), then rounded to nearest with halves away from zero
    // (parameter values).
    const struct {
        double v;
        PF_Fixed addHalfTruncated, roundedNearest;
    } cases[] = {
        {0.0, 0, 0},
        {0.01, 655, 655},    // 655.36
        {-0.01, -654, -655}, // -655.36: truncation after the half moves toward zero
        {10.5, 688128, 688128},
        {99.5, 99 * 65536 + 32768, 99 * 65536 + 32768},
        {0.5 / 65536, 1, 1},   // exactly half a unit: both go up
        {-0.5 / 65536, 0, -1}, // and below zero they part
        {-1.5 / 65536, -1, -2},
        {-4.0, -262143, -262144}, // a whole negative position is cut one unit toward zero
        {40000.0, INT32_MAX, INT32_MAX},
        {-40000.0, INT32_MIN, INT32_MIN},
        {nan, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FixedAddHalfTruncated(c.v), c.addHalfTruncated) << c.v;
        EXPECT_EQ(FixedRoundedNearest(c.v), c.roundedNearest) << c.v;
    }
    EXPECT_EQ(FixedAddHalfTruncated(static_cast<float>(99.5f)), 99 * 65536 + 32768);
    // Range checks see the rounded units before they are narrowed.
    EXPECT_EQ(FixedUnitsRoundedNearest(40000.0), 40000.0 * 65536);
    EXPECT_EQ(FixedToDouble(-262144), -4.0);
}

TEST(Numeric, ClampIndexAndChannel16)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        int32_t last, want;
    } cases[] = {
        {-3.0, 255, 0},    {255.9, 255, 255}, {1e12, 255, 255},        {std::nan(""), 255, 0}, {17.7, 255, 17},
        {-0.5, 255, 0},    {0.0, 255, 0},     {0.999, 255, 0},         {1.0, 255, 1},          {254.999, 255, 254},
        {255.0, 255, 255}, {-inf, 255, 0},    {inf, 255, 255},         {3e9, 32768, 32768},    {-3e9, 32768, 0},
        {0.7, 0, 0},       {5.0, 0, 0},       {32767.5, 32768, 32767}, {-1e-300, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClampIndex(c.v, c.last), c.want) << c.v << " " << c.last;
    }
    // The same as truncating first, at every size and around every whole number.
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int wrong = 0;
    for (int i = 0; i < 200000; ++i) {
        const int32_t last = i % 3 == 0 ? 255 : (i % 3 == 1 ? 32768 : static_cast<int32_t>(random() % 100));
        const double v = i % 2 ? std::ldexp(unit(random), static_cast<int>(random() % 40) - 5)
                               : std::nextafter(static_cast<double>(static_cast<int32_t>(random() % 300) - 20),
                                                i % 4 == 0 ? 1e9 : -1e9);
        wrong += ClampIndex(v, last) != std::clamp(TruncToInt(v), 0, last);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Channel16(32768), 32768u);
    EXPECT_EQ(Channel16(65535), 32768u);
    EXPECT_EQ(Channel16(5), 5u);
}

TEST(Random, SameSequenceOnEveryRunAndWithinFifteenBits)
{
    Srand(1);
    std::vector<int32_t> first;
    for (int i = 0; i < 1000; ++i) {
        first.push_back(Rand());
    }
    // The classic 15-bit sequence of the seed 1: fixed on every platform.
    EXPECT_EQ(first[0], 16838);
    EXPECT_EQ(first[1], 5758);
    EXPECT_EQ(first[2], 10113);
    Srand(1);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(Rand(), first[i]);
    }
    Srand(0);
    std::set<int32_t> seen;
    for (int i = 0; i < 100000; ++i) {
        const int32_t r = Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, kRandMax);
        seen.insert(r);
    }
    EXPECT_GT(seen.size(), 30000u);
}

TEST(Random, ConcurrentDrawsStayInRangeAndLoseNoStep)
{
    Srand(7);
    constexpr int kThreads = 8;
    constexpr int kDraws = 20000;
    std::vector<std::thread> threads;
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < kDraws; ++i) {
                const int32_t r = Rand();
                bad[t] += (r < 0 || r > kRandMax);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int b : bad) {
        EXPECT_EQ(b, 0);
    }
    // Every draw advanced the state exactly once: a fresh single-threaded run lands on the same draw.
    const int32_t next = Rand();
    Srand(7);
    for (int i = 0; i < kThreads * kDraws; ++i) {
        Rand();
    }
    EXPECT_EQ(Rand(), next);
}

// A jump of n draws lands where n calls of Rand do, for counts on every byte of n and across the period.
TEST(Random, JumpsLandWhereDrawsOneByOneDo)
{
    const uint32_t seeds[] = {0, 1, 300, 0xDEADBEEF};
    const uint32_t counts[] = {0, 1, 2, 255, 256, 257, 65535, 65536, 1000003, (1u << 24) + 3};
    for (uint32_t seed : seeds) {
        for (uint32_t n : counts) {
            Srand(seed);
            for (uint32_t i = 0; i < n; ++i) {
                Rand();
            }
            const int32_t next = Rand();
            RandRun run{RandStateAfter(seed, n)};
            EXPECT_EQ(run.Next(), next) << "seed " << seed << ", " << n << " draws";
        }
        // The sequence repeats after 2^32 draws: 2^32 - 1 of them lead to the state before the seed.
        EXPECT_EQ(NextRandState(RandStateAfter(seed, 0xFFFFFFFFu)), seed);
    }
}

// Taking an area's draws hands each pixel the draws a pass over its rows in order would take, and leaves
// the generator where those draws one by one would.
TEST(Random, RowOrderDrawsFollowTheRowsOfTheArea)
{
    constexpr int32_t kLeft = 3, kTop = 5, kWidth = 7, kHeight = 4;
    constexpr uint32_t kPerPixel = 2;
    Srand(99);
    std::vector<int32_t> inOrder;
    for (int32_t i = 0; i < kWidth * kHeight * static_cast<int32_t>(kPerPixel) + 1; ++i) {
        inOrder.push_back(Rand());
    }
    Srand(99);
    const RowOrderDraws draws = TakeRowOrderDraws(kLeft, kTop, kWidth, kHeight, kPerPixel);
    EXPECT_EQ(Rand(), inOrder.back()) << "the generator after the area";
    // Visited bottom row first and right to left, as a host's threads may.
    for (int32_t y = kTop + kHeight - 1; y >= kTop; --y) {
        for (int32_t x = kLeft + kWidth - 1; x >= kLeft; --x) {
            RandRun run = DrawsOfPixel(draws, x, y);
            const size_t first = static_cast<size_t>(((y - kTop) * kWidth + (x - kLeft)) * kPerPixel);
            EXPECT_EQ(run.Next(), inOrder[first]) << x << "," << y;
            EXPECT_EQ(run.Next(), inOrder[first + 1]) << x << "," << y;
        }
    }
}

} // namespace

namespace {

struct Vec2 {
    float x, y;
};

struct TurnInput {
    double centreX, centreY;
    float aspect;
    double cosine, sine;
};

// Two float stores, then products of the stored values in double: the shape the compiler's
// basic-block vectoriser got wrong by keeping the unrounded doubles.
__attribute__((noinline)) Vec2 Turn(const TurnInput& in, double x, double y)
{
    const float dx = static_cast<float>((x - in.centreX) * in.aspect);
    const float dy = static_cast<float>(y - in.centreY);
    return {static_cast<float>(static_cast<double>(dx) * in.cosine - static_cast<double>(dy) * in.sine),
            static_cast<float>(static_cast<double>(dy) * in.cosine + static_cast<double>(dx) * in.sine)};
}

TEST(Numeric, FloatStoresRoundBeforeTheyAreReadBack)
{
    const TurnInput in{50.3, 40.7, 1.1f, 0.8191520442889918, 0.573576436351046};
    int wrong = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const Vec2 got = Turn(in, x, y);
            volatile float dx = static_cast<float>((x - in.centreX) * in.aspect);
            volatile float dy = static_cast<float>(y - in.centreY);
            const double x0 = dx;
            const double y0 = dy;
            const float wantX = static_cast<float>(x0 * in.cosine - y0 * in.sine);
            const float wantY = static_cast<float>(y0 * in.cosine + x0 * in.sine);
            wrong += got.x != wantX || got.y != wantY;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The library's own float of hypot and of a square, counting the inputs left to it.
struct LibraryCalls {
    int hypots = 0, pows = 0;
    float Hypot(float a, float b)
    {
        return FloatHypot(a, b, [&](double x, double y) {
            ++hypots;
            return std::hypot(x, y);
        });
    }
    float Square(double v)
    {
        return FloatSquare(v, [&](double x, double y) {
            ++pows;
            return std::pow(x, y);
        });
    }
};

// The double hypot of two floats, stored as a float.
float LibraryHypot(float a, float b)
{
    return static_cast<float>(std::hypot(static_cast<double>(a), static_cast<double>(b)));
}

// A float halfway between f and the next float up: a boundary of rounding to float.
double HalfwayAbove(float f) { return (static_cast<double>(f) + std::nextafter(f, INFINITY)) * 0.5; }

TEST(Numeric, HypotAndSquareStoredAsFloatsAreTheLibrarys)
{
    LibraryCalls calls;
    std::mt19937_64 random(15);
    int wrongHypot = 0, wrongSquare = 0, n = 0;
    auto check = [&](float a, float b, double v) {
        wrongHypot += calls.Hypot(a, b) != LibraryHypot(a, b);
        wrongSquare += calls.Square(v) != static_cast<float>(std::pow(v, 2.0));
        ++n;
    };
    // Whole and sub-pixel offsets from a centre, as distortions take them, over the diagonals they scale by.
    const double quarter = 0.25;
    for (int y = -600; y <= 600; y += 7) {
        for (int x = -900; x <= 900; x += 3) {
            const float a = static_cast<float>((x + 0.70710677 - 512.3) * 1.1f);
            const float b = static_cast<float>(y - quarter);
            check(a, b, static_cast<double>(calls.Hypot(a, b)) * (1.0 / 2202.9071700822983));
        }
    }
    // Floats of every size, either sign, and their squares.
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-140, 120);
    for (int i = 0; i < 2000000; ++i) {
        const float a = static_cast<float>(std::ldexp(unit(random), exponent(random)));
        const float b = static_cast<float>(std::ldexp(unit(random), exponent(random)));
        check(a, b, std::ldexp(unit(random), exponent(random) / 2));
    }
    // Almost every input needs no call.
    const int callsBefore = calls.hypots + calls.pows;
    EXPECT_LT(callsBefore, n / 1000);
    // Results on or next to a boundary between floats: the library decides these.
    for (int i = 0; i < 200000; ++i) {
        const float f = static_cast<float>(std::ldexp(1.0 + unit(random) * 0.5, exponent(random) / 2));
        const double boundary = HalfwayAbove(f);
        const double exactSquareRoot = std::sqrt(boundary);
        check(f, 0.0f, exactSquareRoot);
        check(f, static_cast<float>(std::sqrt(boundary * boundary - static_cast<double>(f) * f)),
              std::nextafter(exactSquareRoot, 0.0));
    }
    EXPECT_GT(calls.hypots + calls.pows, callsBefore);
    // Not numbers, infinities, zero and the largest values.
    const float inf = INFINITY;
    const float big = 3.4e38f;
    const struct {
        float a, b;
        double v;
    } edges[] = {{0.0f, 0.0f, 0.0},   {-0.0f, 3.0f, -0.0},      {inf, 1.0f, HUGE_VAL},   {NAN, 1.0f, NAN},
                 {big, big, 1.8e154}, {1e-45f, 1e-45f, 5e-324}, {-3.0f, -4.0f, -1e-160}, {big, 0.0f, 1.3e154}};
    for (const auto& e : edges) {
        const float wantHypot = LibraryHypot(e.a, e.b);
        const float wantSquare = static_cast<float>(std::pow(e.v, 2.0));
        EXPECT_TRUE(calls.Hypot(e.a, e.b) == wantHypot || (std::isnan(wantHypot) && std::isnan(calls.Hypot(e.a, e.b))))
            << e.a << " " << e.b;
        EXPECT_TRUE(calls.Square(e.v) == wantSquare || (std::isnan(wantSquare) && std::isnan(calls.Square(e.v))))
            << e.v;
    }
    EXPECT_EQ(wrongHypot, 0) << "of " << n;
    EXPECT_EQ(wrongSquare, 0) << "of " << n;
}

} // namespace
