// The noise module: gradient noise against values worked out from its rules, its lattice and period,
// the one-time table build with its reseed of the generator (in a fresh process, since the tables are
// built once per process), and the octave sums against sums built here term by term.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "framework/geometry.h"
#include "framework/numeric.h"
#include "noise/noise.h"

namespace {

float F(double v) { return static_cast<float>(v); }

// Runs `checks` in a fresh copy of this program, where no noise call has happened yet: it returns 0
// when everything holds and prints what went wrong otherwise.
void ExpectInFreshProcess(int (*checks)())
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(checks()), ::testing::ExitedWithCode(0), "");
}

int Fail(const char* what, double got, double want)
{
    std::fprintf(stderr, "%s: got %.9g, want %.9g\n", what, got, want);
    return 1;
}

// The n-th number (1-based) of the generator seeded with `seed`.
int32_t NthDraw(uint32_t seed, int n)
{
    Srand(seed);
    int32_t r = 0;
    for (int i = 0; i < n; ++i) {
        r = Rand();
    }
    return r;
}

TEST(GradientNoise, IsZeroAtEveryLatticePoint)
{
    const float points[][3] = {{0, 0, 0}, {5, -3, 17}, {255, 256, -4096}, {-1, 1000, 3}, {1e10f, 1e10f, 1e10f}};
    for (const auto& p : points) {
        EXPECT_EQ(Noise3D(p[0], p[1], p[2]), 0.0f) << p[0] << "," << p[1] << "," << p[2];
        EXPECT_EQ(Noise2D(p[0], p[1]), 0.0f) << p[0] << "," << p[1];
        EXPECT_EQ(Noise1D(p[0]), 0.0f) << p[0];
    }
}

TEST(GradientNoise, MatchesValuesWorkedFromTheRules)
{
    // Worked from the table build (seed 1, six draws per entry, then the 255-draw shuffle) and the
    // lattice rules, in double with the float roundings at every stored value: the tables, the lattice
    // steps, and in three dimensions every dot product and lerp.
    EXPECT_EQ(Noise3D(0.5f, 0.5f, 0.5f), -0.0669165254f);
    EXPECT_EQ(Noise3D(1.25f, -3.75f, 10.5f), 0.0706959441f);
    EXPECT_EQ(Noise3D(100.3f, 200.7f, -50.2f), 0.299836069f);
    // Below -4096 the cell is truncated toward zero, not rounded down.
    EXPECT_EQ(Noise3D(-4100.5f, 2.5f, 0.25f), -0.0773173198f);
    // In one and two dimensions only the result is a float: the products, dot products and lerps stay
    // in double (rounded to float, Noise1D(0.125) would be -0.029540753, the two Noise2D values
    // -0.0750317648 and 0.187145099).
    EXPECT_EQ(Noise1D(0.5f), -0.181295201f);
    EXPECT_EQ(Noise1D(3.3f), -0.138904631f);
    EXPECT_EQ(Noise1D(0.125f), -0.0295407549f);
    EXPECT_EQ(Noise2D(0.5f, 0.5f), -0.0750317574f);
    EXPECT_EQ(Noise2D(7.3f, -2.2f), 0.187145114f);
}

TEST(GradientNoise, RepeatsEvery256AlongEachAxis)
{
    // On multiples of 1/2048 every sum involved is exact in float, so the period shows exactly.
    for (float x = 0.0f; x <= 3840.0f; x += 37.3125f) {
        const float y = F(std::fmod(x * 0.37, 300.0)), z = F(std::fmod(x * 1.71, 500.0));
        const float yq = std::round(y * 2048.0f) / 2048.0f, zq = std::round(z * 2048.0f) / 2048.0f;
        const float n = Noise3D(x, yq, zq);
        EXPECT_EQ(Noise3D(x + 256.0f, yq, zq), n) << x;
        EXPECT_EQ(Noise3D(x, yq + 256.0f, zq), n) << x;
        EXPECT_EQ(Noise3D(x, yq, zq + 256.0f), n) << x;
        EXPECT_EQ(Noise2D(x + 256.0f, yq), Noise2D(x, yq)) << x;
        EXPECT_EQ(Noise1D(x + 256.0f), Noise1D(x)) << x;
    }
}

TEST(GradientNoise, CoordinatesPastTheIntegerRangeStayDefined)
{
    // 3e9 lies beyond int32: its cell is still its value modulo 256, so it equals a small coordinate.
    const float t = F(3e9f + 4096.0);
    const float same = F(std::fmod(static_cast<double>(t), 256.0));
    EXPECT_EQ(Noise3D(3e9f, 0.5f, 0.25f), Noise3D(same, 0.5f, 0.25f));
    // Far beyond, every float is a whole multiple of 256: cell 0, no fraction.
    EXPECT_EQ(Noise3D(1e12f, 0.5f, 0.25f), Noise3D(0.0f, 0.5f, 0.25f));
    EXPECT_EQ(Noise3D(-1e12f, 0.5f, 0.25f), Noise3D(0.0f, 0.5f, 0.25f));
    // Not a number, or infinite, gives not a number, without undefined conversions.
    EXPECT_TRUE(std::isnan(Noise3D(std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f)));
    EXPECT_TRUE(std::isnan(Noise3D(0.5f, std::numeric_limits<float>::infinity(), 0.5f)));
}

int FirstCallChecks()
{
    // Whatever the generator held before, the first noise call reseeds it with 1 and takes 1791
    // numbers: the next draw is the 1792nd of seed 1.
    const int32_t want = NthDraw(1, 1792);
    Srand(12345);
    Rand();
    const float first = Noise3D(0.5f, 0.5f, 0.5f);
    const int32_t next = Rand();
    int bad = next != want ? Fail("draw after the build", next, want) : 0;
    bad |= first != -0.0669165254f ? Fail("first value", first, -0.0669165254f) : 0;
    // Later calls of any form do not reseed.
    const int32_t afterFive = NthDraw(5, 1);
    Srand(5);
    bad |= Noise3D(0.5f, 0.5f, 0.5f) != first ? Fail("second value", 0, 0) : 0;
    Noise1D(1.5f);
    Noise2D(1.5f, 2.5f);
    FbmNoise(0.3f, 0.2f, 0.1f, 0.5f, kNoiseLacunarity, 4.0f);
    const int32_t r = Rand();
    bad |= r != afterFive ? Fail("draw after later calls", r, afterFive) : 0;
    return bad;
}

int ThreadedFirstCallChecks()
{
    std::vector<std::thread> threads;
    std::vector<float> got(8 * 64);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &got] {
            for (int i = 0; i < 64; ++i) {
                got[t * 64 + i] = Noise3D(0.5f + i, 0.5f, 0.5f);
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    const int32_t r = Rand();
    int bad = r != NthDraw(1, 1792) ? Fail("draw after the build", r, NthDraw(1, 1792)) : 0;
    for (int t = 0; t < 8 && !bad; ++t) {
        for (int i = 0; i < 64 && !bad; ++i) {
            const float want = Noise3D(0.5f + i, 0.5f, 0.5f);
            bad = got[t * 64 + i] != want ? Fail("value seen by a thread", got[t * 64 + i], want) : 0;
        }
    }
    return bad;
}

TEST(NoiseTables, TheFirstCallBuildsThemAndLeavesTheGeneratorPastTheBuild) { ExpectInFreshProcess(FirstCallChecks); }

TEST(NoiseTables, ThreadsThatCallFirstTogetherSeeOneBuild) { ExpectInFreshProcess(ThreadedFirstCallChecks); }

TEST(NoiseHelpers, ScaleNormalizeAndDraw)
{
    const Vec3f v = ScaleVec3(1.5f, -2.0f, 0.1f, 3.0f);
    EXPECT_EQ(v.x, 4.5f);
    EXPECT_EQ(v.y, -6.0f);
    EXPECT_EQ(v.z, F(0.1f * 3.0));

    float pair[2] = {3.0f, 4.0f};
    NoiseNormalize2(pair);
    EXPECT_EQ(pair[0], F(3.0 * 0.2f));
    EXPECT_EQ(pair[1], F(4.0 * 0.2f));
    float triple[3] = {2.0f, -2.0f, 1.0f};
    NoiseNormalize3(triple);
    EXPECT_EQ(triple[0], F(2.0 * F(1.0 / 3.0)));
    EXPECT_EQ(triple[2], F(1.0 / 3.0));
    float zero2[2] = {0.0f, 0.0f};
    float zero3[3] = {0.0f, 0.0f, 0.0f};
    NoiseNormalize2(zero2);
    NoiseNormalize3(zero3);
    EXPECT_EQ(zero2[0], 0.0f);
    EXPECT_EQ(zero2[1], 0.0f);
    EXPECT_EQ(zero3[2], 0.0f);

    NoiseSeed(1);
    const int32_t r = Rand();
    NoiseSeed(1);
    EXPECT_EQ(NoiseRand01(), r / 32767.0);
    Srand(0xFFFFFFFFu);
    for (int i = 0; i < 2000; ++i) {
        const double d = NoiseRand01();
        ASSERT_TRUE(d >= 0.0 && d <= 1.0) << d;
    }
}

// ---- lattices of draws ---------------------------------------------------------------------------

TEST(NoiseLattices, ValueLatticeHoldsTheDrawsRowByRowAndWraps)
{
    // The draws as NoiseRand01 gives them, in double: the first after seed 1 is (1103515245 + 12345) >> 16
    // & 32767 = 16838, so the entry is 16838 / 32767, not the float 0.513870954.
    const double first = ValueLattice2(0, 0);
    EXPECT_EQ(first, 16838 / 32767.0);
    EXPECT_EQ(ValueLattice2(5, 0), NthDraw(1, 6) / 32767.0);
    EXPECT_EQ(ValueLattice2(3, 2), NthDraw(1, 2 * 256 + 3 + 1) / 32767.0);
    EXPECT_EQ(ValueLattice2(255, 255), NthDraw(1, 65536) / 32767.0);
    // Any coordinate wraps into 0..255, far outside included.
    EXPECT_EQ(ValueLattice2(256, -256), first);
    EXPECT_EQ(ValueLattice2(-1, 2), ValueLattice2(255, 2));
    EXPECT_EQ(ValueLattice2(3 + 256 * 1000, 2 - 256 * 7), ValueLattice2(3, 2));
}

TEST(NoiseLattices, PairLatticeRunsXFastestAndZSlowest)
{
    const auto pairAt = [](int n) {
        return Vec2f{F(NthDraw(1, 2 * n + 1) / 32767.0), F(NthDraw(1, 2 * n + 2) / 32767.0)};
    };
    for (const auto& c : {std::array<int, 3>{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {63, 63, 63}, {5, 9, 2}}) {
        const Vec2f got = PairLattice3(c[0], c[1], c[2]);
        const Vec2f want = pairAt(c[0] + 64 * c[1] + 4096 * c[2]);
        EXPECT_EQ(got.x, want.x) << c[0] << "," << c[1] << "," << c[2];
        EXPECT_EQ(got.y, want.y) << c[0] << "," << c[1] << "," << c[2];
    }
    const Vec2f wrapped = PairLattice3(64 + 5, 9 - 64, 2 + 640);
    EXPECT_EQ(wrapped.x, PairLattice3(5, 9, 2).x);
    EXPECT_EQ(wrapped.y, PairLattice3(5, 9, 2).y);
}

TEST(NoiseLattices, JitterLatticeKeepsItsSpacingInModeTwoAndRefillsOnAModeChange)
{
    // Any mode but 2: plain pairs of draws, row by row.
    const Vec2f plain = JitterLattice2(0, 7, 3);
    EXPECT_EQ(plain.x, F(NthDraw(1, 2 * (3 * 256 + 7) + 1) / 32767.0));
    EXPECT_EQ(plain.y, F(NthDraw(1, 2 * (3 * 256 + 7) + 2) / 32767.0));

    // Mode 2: every point keeps at least 0.5 from its neighbours and at most 1.5 from the left and
    // upper ones (within the table; the draws were bounded, and they all fit here).
    const auto point = [](int32_t x, int32_t y) {
        const Vec2f j = JitterLattice2(2, x, y);
        return std::pair<double, double>{x + static_cast<double>(j.x), y + static_cast<double>(j.y)};
    };
    const auto dist = [](std::pair<double, double> a, std::pair<double, double> b) {
        return std::hypot(a.first - b.first, a.second - b.second);
    };
    int tooClose = 0, tooFar = 0;
    for (int32_t y = 1; y < 256; y += 3) {
        for (int32_t x = 1; x < 255; x += 5) {
            const auto p = point(x, y);
            for (const auto& n : {point(x - 1, y), point(x, y - 1), point(x - 1, y - 1), point(x + 1, y - 1)}) {
                tooClose += dist(p, n) < 0.5;
            }
            tooFar += dist(p, point(x - 1, y)) > 1.5;
            tooFar += dist(p, point(x, y - 1)) > 1.5;
        }
    }
    EXPECT_EQ(tooClose, 0);
    EXPECT_EQ(tooFar, 0);
    // Back to mode 0: the plain pairs again.
    EXPECT_EQ(JitterLattice2(0, 7, 3).x, plain.x);
    EXPECT_EQ(JitterLattice2(1, 7 + 256, 3 - 256).y, plain.y);
}

// ---- octave sums ---------------------------------------------------------------------------------

// The noise at a point the sums keep in double: Noise3D takes it as floats.
float At(double x, double y, double z) { return Noise3D(F(x), F(y), F(z)); }

// The noise of octave k: at the point times the lacunarity k times over, in double.
double OctaveNoise(double x, double y, double z, int k)
{
    const double l = kNoiseLacunarity;
    for (int i = 0; i < k; ++i) {
        x *= l;
        y *= l;
        z *= l;
    }
    return At(x, y, z);
}

// Fractional Brownian motion with `whole` octaves and then `fraction` of the next, built term by term:
// the amplitude and the sum stored as floats, the frequency and the point scaled in double.
float FbmByHand(double x, double y, double z, float h, int whole, float fraction)
{
    const double l = kNoiseLacunarity;
    double f = 1.0;
    float sum = 0.0f;
    for (int i = 0; i < whole; ++i) {
        sum = F(sum + At(x, y, z) * static_cast<double>(F(std::pow(static_cast<double>(F(f)), -h))));
        f *= l;
        x *= l;
        y *= l;
        z *= l;
    }
    if (fraction == 0.0f) {
        return sum;
    }
    const float next = F(sum + At(x, y, z) * static_cast<double>(F(std::pow(static_cast<double>(F(f)), -h))));
    return F(sum + static_cast<double>(F(fraction * static_cast<double>(F(next - static_cast<double>(sum))))));
}

TEST(OctaveSums, FbmRunsWholeOctavesThenBlendsTheFraction)
{
    const float x = 0.3f, y = 0.7f, z = 1.1f;
    EXPECT_EQ(FbmNoise(x, y, z, 0.5f, kNoiseLacunarity, 4.0f), -0.0882842764f); // worked from the rules
    EXPECT_EQ(FbmNoise(x, y, z, 0.5f, kNoiseLacunarity, 4.0f), FbmByHand(x, y, z, 0.5f, 4, 0.0f));
    EXPECT_EQ(FbmNoise(12.5f, -3.25f, 0.1f, 0.5f, kNoiseLacunarity, 2.5f), 0.0581975766f);
    // 2.5: three whole octaves, then half of the fourth.
    EXPECT_EQ(FbmNoise(x, y, z, 0.5f, kNoiseLacunarity, 2.5f), FbmByHand(x, y, z, 0.5f, 3, 0.5f));
    // The count is clamped to 1..27: 0.5 runs one octave, 30 runs 27.
    EXPECT_EQ(FbmNoise(x, y, z, 0.5f, kNoiseLacunarity, 0.5f), FbmByHand(x, y, z, 0.5f, 1, 0.0f));
    EXPECT_EQ(FbmNoise(x, y, z, 0.5f, kNoiseLacunarity, 30.0f), FbmNoise(x, y, z, 0.5f, kNoiseLacunarity, 27.0f));
    EXPECT_EQ(FbmNoise(x, y, z, 0.5f, kNoiseLacunarity, 27.0f), FbmByHand(x, y, z, 0.5f, 27, 0.0f));
    EXPECT_EQ(FbmNoise(x, y, z, 1.0f, kNoiseLacunarity, 3.25f), FbmByHand(x, y, z, 1.0f, 4, 0.25f));
    // At a lattice point every octave is 0.
    EXPECT_EQ(FbmNoise(0, 0, 0, 0.5f, kNoiseLacunarity, 5.0f), 0.0f);
}

TEST(OctaveSums, FbmScalesTheFrequencyAndThePointInDouble)
{
    // 3.25 octaves: four whole ones and a quarter of the fifth. From the third on, the point is
    // (0.35, -1.2, 4.05) times 2.186 k times over in double, rounded once as Noise3D takes it; rounding
    // the point to float after every octave moves the sum to 0.524797499.
    EXPECT_EQ(FbmNoise(0.35f, -1.2f, 4.05f, 0.5f, kNoiseLacunarity, 3.25f), 0.524808407f);
    EXPECT_EQ(FbmNoise(0.35f, -1.2f, 4.05f, 0.5f, kNoiseLacunarity, 3.25f),
              FbmByHand(0.35f, -1.2f, 4.05f, 0.5f, 4, 0.25f));
    // From the tenth octave on, the frequency 2.186^k kept in double and rounded once differs from one
    // rounded to float after every octave (2.186^9: 1139.86023 against 1139.86035), and so does the
    // amplitude 1 / sqrt(f); float steps would give 0.0127018914.
    EXPECT_EQ(FbmNoise(12.5f, -3.25f, 0.1f, 0.5f, kNoiseLacunarity, 27.0f), 0.0127018886f);
    EXPECT_EQ(FbmNoise(12.5f, -3.25f, 0.1f, 0.5f, kNoiseLacunarity, 27.0f),
              FbmByHand(12.5f, -3.25f, 0.1f, 0.5f, 27, 0.0f));
}

TEST(OctaveSums, AbsFractalNoiseAddsAbsoluteOctavesWithFallingAmplitude)
{
    const float x = -7.7f, y = 1.0f, z = 2.5f;
    const double l = kNoiseLacunarity;
    // Two octaves exactly: the second at half the amplitude.
    const double two = std::fabs(Noise3D(x, y, z)) + 0.5 * std::fabs(At(x * l, y * l, z * l));
    EXPECT_EQ(AbsFractalNoise(x, y, z, 1.0f, 2.0f, kNoiseLacunarity, 0.5f), F(two));
    EXPECT_EQ(AbsFractalNoise(x, y, z, 1.0f, 3.0f, kNoiseLacunarity, 0.5f), 0.117327213f); // worked from the rules
    EXPECT_EQ(AbsFractalNoise(0.3f, 1.0f, 0.0f, 1.0f, 1.001f, kNoiseLacunarity, 0.5f), 0.111886188f);
    // 1.5 octaves: like the sums above, the loop runs while i < 1.5, so two whole octaves, then half of
    // the third at a quarter of the amplitude.
    const double third = std::fabs(At(x * l * l, y * l * l, z * l * l)) * 0.25;
    EXPECT_EQ(AbsFractalNoise(x, y, z, 1.0f, 1.5f, kNoiseLacunarity, 0.5f), F(two + 0.5 * ((two + third) - two)));
    // Zero at the origin, zero when the ramp of s is 0, never negative.
    EXPECT_EQ(AbsFractalNoise(0, 0, 0, 1.0f, 4.0f, kNoiseLacunarity, 0.5f), 0.0f);
    EXPECT_EQ(AbsFractalNoise(x, y, z, 0.0f, 4.0f, kNoiseLacunarity, 0.5f), 0.0f);
    for (float t = -50.0f; t < 50.0f; t += 0.77f) {
        EXPECT_GE(AbsFractalNoise(t, 1.0f, t * 0.3f, 1.0f, 3.001f, kNoiseLacunarity, 0.5f), 0.0f) << t;
    }
    // s between 0.2 and 0.6 weighs the first octave by the ramp; the next ones see s x lacunarity.
    const double ramp = SmoothStep(0.2f, 0.6f, 0.3f);
    EXPECT_EQ(AbsFractalNoise(x, y, z, 0.3f, 1.0f, kNoiseLacunarity, 0.5f), F(std::fabs(F(ramp * Noise3D(x, y, z)))));
}

TEST(OctaveSums, AbsFractalNoiseKeepsThePointTheAmplitudeAndTheSumInDouble)
{
    const auto octave = [](int k) { return std::fabs(OctaveNoise(0.35f, -1.2f, 4.05f, k)); };
    // Three octaves: |n0| + 0.5 |n1| + 0.25 |n2| rounded once; a float sum after each octave gives
    // 0.413506299.
    const double three = octave(0) + 0.5 * octave(1) + 0.25 * octave(2);
    EXPECT_EQ(F(three), 0.413506329f);
    EXPECT_EQ(AbsFractalNoise(0.35f, -1.2f, 4.05f, 1.0f, 3.0f, kNoiseLacunarity, 0.5f), F(three));
    // Five octaves: the point scaled in double, 2.186^k rounded once; a point rounded to float after every
    // octave gives 0.42393291.
    const double five = three + 0.125 * octave(3) + 0.0625 * octave(4);
    EXPECT_EQ(F(five), 0.423945934f);
    EXPECT_EQ(AbsFractalNoise(0.35f, -1.2f, 4.05f, 1.0f, 5.0f, kNoiseLacunarity, 0.5f), F(five));
    // A gain of 0.6: the third amplitude is 0.6 x 0.6 of the float 0.6, exact in double; a float amplitude
    // gives 0.478071272.
    const double g = 0.6f;
    const double gained = octave(0) + g * octave(1) + g * g * octave(2);
    EXPECT_EQ(F(gained), 0.478071302f);
    EXPECT_EQ(AbsFractalNoise(0.35f, -1.2f, 4.05f, 1.0f, 3.0f, kNoiseLacunarity, 0.6f), F(gained));
}

TEST(OctaveSums, TheSumsNoEffectCallsFollowTheirTerms)
{
    const double x = 0.35f, y = -1.2f, z = 4.05f;
    const auto n = [&](double f) { return static_cast<double>(At(x * f, y * f, z * f)); };

    // Weighted: the signed octaves, no fraction.
    const double l = kNoiseLacunarity;
    EXPECT_EQ(WeightedFractalNoise(x, y, z, 1.0f, 2.7f, kNoiseLacunarity, 0.5f),
              WeightedFractalNoise(x, y, z, 1.0f, 3.0f, kNoiseLacunarity, 0.5f));
    EXPECT_EQ(WeightedFractalNoise(x, y, z, 1.0f, 2.0f, kNoiseLacunarity, 0.5f), F(n(1) + 0.5 * n(l)));
    // The sum, the amplitudes and the point in double, one rounding at the end: three octaves at
    // (-7.7, 1, 2.5) (a float sum gives -0.0293514095), five at (0.35, -1.2, 4.05) (a float point gives
    // 0.414180547), three at a gain of 0.6.
    const auto octave = [](double px, double py, double pz, int k) { return OctaveNoise(px, py, pz, k); };
    const double three = octave(-7.7f, 1, 2.5f, 0) + 0.5 * octave(-7.7f, 1, 2.5f, 1) + 0.25 * octave(-7.7f, 1, 2.5f, 2);
    EXPECT_EQ(F(three), -0.0293514058f);
    EXPECT_EQ(WeightedFractalNoise(-7.7f, 1.0f, 2.5f, 1.0f, 3.0f, kNoiseLacunarity, 0.5f), F(three));
    double five = 0.0, a = 1.0;
    for (int k = 0; k < 5; ++k, a *= 0.5) {
        five += a * octave(x, y, z, k);
    }
    EXPECT_EQ(F(five), 0.414193541f);
    EXPECT_EQ(WeightedFractalNoise(x, y, z, 1.0f, 5.0f, kNoiseLacunarity, 0.5f), F(five));
    const double g = 0.6f;
    EXPECT_EQ(WeightedFractalNoise(x, y, z, 1.0f, 3.0f, kNoiseLacunarity, 0.6f),
              F(n(1) + g * n(l) + g * g * octave(x, y, z, 2)));

    // Frequencies 4, 2 and 1, summed in double.
    EXPECT_EQ(Turbulence(x, y, z, 4.0), std::fabs(n(4)) / 4.0 + std::fabs(n(2)) / 2.0 + std::fabs(n(1)));
    EXPECT_EQ(FractalSum(x, y, z, 4.0), n(4) / 4.0 + n(2) / 2.0 + n(1));
    EXPECT_EQ(FractalSum(x, y, z, 3.0), n(3) / 3.0 + n(1.5) / 1.5);
    const double w4 = SmoothStep(0.2f, 0.6f, 0.4f), w2 = SmoothStep(0.2f, 0.6f, 0.2f);
    EXPECT_EQ(WeightedFractalSum(x, y, z, 0.1, 4.0), w4 * n(4) / 4.0 + w2 * n(2) / 2.0);
    // Below 1 there is no term; an infinite frequency never halves to an end and sums nothing.
    EXPECT_EQ(Turbulence(x, y, z, 0.9), 0.0);
    EXPECT_EQ(FractalSum(x, y, z, std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(Turbulence(x, y, z, std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(WeightedFractalSum(x, y, z, 1.0, std::numeric_limits<double>::infinity()), 0.0);
}

TEST(OctaveSums, TheHalvingSumsTakeTheirPointAndFrequencyInDouble)
{
    // 3 x 170.74 is 512.219971 as a float; 3 x the float 170.74 would be 512.220032, in another lattice
    // step past 512 + 4096.
    const auto n = [](double f) { return static_cast<double>(At(170.74 * f, 0.5 * f, 0.25 * f)); };
    EXPECT_EQ(F(3 * 170.74), 512.219971f);
    EXPECT_EQ(FractalSum(170.74, 0.5, 0.25, 3.0), n(3) / 3.0 + n(1.5) / 1.5);
    EXPECT_EQ(Turbulence(170.74, 0.5, 0.25, 3.0), std::fabs(n(3)) / 3.0 + std::fabs(n(1.5)) / 1.5);
    // A frequency of 3.3 is 3.3, not the float 3.29999995.
    const double x = 0.35, y = 0.5, z = 0.25;
    const auto m = [&](double f) { return static_cast<double>(At(x * f, y * f, z * f)); };
    EXPECT_EQ(FractalSum(x, y, z, 3.3), m(3.3) / 3.3 + m(1.65) / 1.65);
    // And s = 0.094: the ramp at the float of 3.3 x 0.094, not of 3.3 x the float 0.094.
    EXPECT_EQ(WeightedFractalSum(x, y, z, 0.094, 3.3), SmoothStep(0.2f, 0.6f, F(3.3 * 0.094)) * m(3.3) / 3.3 +
                                                           SmoothStep(0.2f, 0.6f, F(1.65 * 0.094)) * m(1.65) / 1.65);
}

} // namespace
