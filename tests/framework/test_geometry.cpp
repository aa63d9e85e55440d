// Clipping, rotation, curves and the small numeric routines of the utility library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "framework/geometry.h"

namespace {

TEST(Geometry, FloatWrappersReturnTheUnroundedDouble)
{
    EXPECT_EQ(SqrtF(2.0f), std::sqrt(2.0));
    EXPECT_EQ(LogF(0.75f), std::log(0.75));
    EXPECT_EQ(SinF(0.5f), std::sin(0.5));
    EXPECT_EQ(CosF(0.5f), std::cos(0.5));
    EXPECT_EQ(PowF(1.5f, 2.5f), std::pow(1.5, 2.5));
    EXPECT_NE(SqrtF(2.0f), static_cast<double>(static_cast<float>(std::sqrt(2.0))));
}

TEST(Geometry, ClipTestOneEdge)
{
    struct Case {
        float p, q, t0, t1;
        int keep;
        float wantT0, wantT1;
    } cases[] = {
        {-4.0f, -1.0f, 0.0f, 1.0f, 1, 0.25f, 1.0f},  // entering: t0 rises
        {-4.0f, -1.0f, 0.5f, 1.0f, 1, 0.5f, 1.0f},   // already later: t0 stays
        {-4.0f, -8.0f, 0.0f, 1.0f, 0, 0.0f, 1.0f},   // enters after the end
        {4.0f, 3.0f, 0.0f, 1.0f, 1, 0.0f, 0.75f},    // leaving: t1 falls
        {4.0f, 6.0f, 0.0f, 1.0f, 1, 0.0f, 1.0f},     // leaves after the end: t1 stays
        {4.0f, -1.0f, 0.0f, 1.0f, 0, 0.0f, 1.0f},    // leaves before the start
        {0.0f, 0.0f, 0.2f, 0.8f, 1, 0.2f, 0.8f},     // parallel on the edge
        {0.0f, 5.0f, 0.2f, 0.8f, 1, 0.2f, 0.8f},     // parallel inside
        {0.0f, -0.5f, 0.2f, 0.8f, 0, 0.2f, 0.8f},    // parallel outside
        {-3.0f, -1.0f, 0.0f, 1.0f, 1, static_cast<float>(1.0 / 3.0), 1.0f},
    };
    for (const Case& c : cases) {
        float t0 = c.t0;
        float t1 = c.t1;
        EXPECT_EQ(ClipTest(c.p, c.q, t0, t1), c.keep) << c.p << " " << c.q;
        EXPECT_EQ(t0, c.wantT0) << c.p << " " << c.q;
        EXPECT_EQ(t1, c.wantT1) << c.p << " " << c.q;
    }
}

TEST(Geometry, ClipSegmentToRectangle)
{
    // The rectangle is 0, 0 to size, size.
    struct Case {
        const char* what;
        float size;
        Vec2f p0, p1, want0, want1;
    } cases[] = {
        {"wholly left", 10, {-5, 2}, {-1, 8}, {-5, 2}, {-1, 8}},
        {"wholly below", 10, {2, 11}, {8, 15}, {2, 11}, {8, 15}},
        {"misses the corner", 10, {-5, 8}, {8, 21}, {-5, 8}, {8, 21}},
        {"inside", 10, {1, 2}, {9, 3}, {1, 2}, {9, 3}},
        {"on the boundary", 10, {0, 0}, {10, 0}, {0, 0}, {10, 0}},
        {"vertical, clipped in y only", 10, {4, -5}, {4, 15}, {4, 0}, {4, 10}},
        {"horizontal through", 10, {-5, 5}, {15, 5}, {0, 5}, {10, 5}},
        {"diagonal through", 8, {-4, -4}, {12, 12}, {0, 0}, {8, 8}},
        {"from inside out", 10, {5, 5}, {5, 25}, {5, 5}, {5, 10}},
        {"from outside in", 10, {-5, 5}, {5, 5}, {0, 5}, {5, 5}},
    };
    for (const Case& c : cases) {
        Vec2f p0 = c.p0;
        Vec2f p1 = c.p1;
        ClipSegmentToRect(0.0f, 0.0f, c.size, c.size, p0, p1);
        EXPECT_EQ(p0.x, c.want0.x) << c.what;
        EXPECT_EQ(p0.y, c.want0.y) << c.what;
        EXPECT_EQ(p1.x, c.want1.x) << c.what;
        EXPECT_EQ(p1.y, c.want1.y) << c.what;
    }
}

TEST(Geometry, ClipMovesBothEndsFromTheOriginalStart)
{
    // t0 = 2 / 6 and t1 = 5 / 6 as floats, both applied to the unmoved p0.
    Vec2f p0 = {-2.0f, 1.0f};
    Vec2f p1 = {4.0f, 1.0f};
    ClipSegmentToRect(0.0f, 0.0f, 3.0f, 3.0f, p0, p1);
    const float t0 = static_cast<float>(-2.0 / -6.0);
    const float t1 = static_cast<float>(5.0 / 6.0);
    EXPECT_EQ(p0.x, static_cast<float>(-2.0 + static_cast<double>(t0) * 6.0));
    EXPECT_EQ(p1.x, static_cast<float>(-2.0 + static_cast<double>(t1) * 6.0));
    EXPECT_EQ(p0.y, 1.0f);
    EXPECT_EQ(p1.y, 1.0f);
}

TEST(Geometry, RotateVectorUsesFloatAngleSineAndCosine)
{
    // 90 degrees: a is pi/2 rounded up to a float, so its cosine is a little below 0.
    Vec2f v = {1.0f, 0.0f};
    Vec2f& r = RotateVector(v, 90.0f);
    EXPECT_EQ(&r, &v);
    EXPECT_EQ(v.x, -4.371138828673793e-08f);
    EXPECT_EQ(v.y, 1.0f);

    struct Case {
        Vec2f v;
        float degrees;
        Vec2f want;
    } cases[] = {
        {{3, 4}, 0, {3, 4}},
        {{0, 2}, 90, {-2, static_cast<float>(2 * static_cast<double>(static_cast<float>(std::cos(1.5707963705062866))))}},
        {{2, 0}, -90, {static_cast<float>(2 * static_cast<double>(static_cast<float>(std::cos(1.5707963705062866)))), -2}},
    };
    for (const Case& c : cases) {
        Vec2f w = c.v;
        RotateVector(w, c.degrees);
        EXPECT_EQ(w.x, c.want.x) << c.degrees;
        EXPECT_EQ(w.y, c.want.y) << c.degrees;
    }

    // 30 degrees, step by step.
    Vec2f u = {5.0f, -2.0f};
    RotateVector(u, 30.0f);
    const float a = static_cast<float>(30.0 * 0.017453292519943295);
    const float s = static_cast<float>(std::sin(static_cast<double>(a)));
    const float c = static_cast<float>(std::cos(static_cast<double>(a)));
    EXPECT_EQ(u.x, static_cast<float>(5.0 * c - -2.0 * s));
    EXPECT_EQ(u.y, static_cast<float>(-2.0 * c + 5.0 * s));
}

TEST(Geometry, RotateAroundACentre)
{
    Vec2f p = {12.0f, 10.0f};
    const Vec2f centre = {10.0f, 10.0f};
    Vec2f& r = RotateAround(p, centre, 90.0f);
    EXPECT_EQ(&r, &p);
    EXPECT_EQ(p.x, 10.0f); // 10 - 8.7e-8 rounds back to 10
    EXPECT_EQ(p.y, 12.0f);

    Vec2f q = {7.0f, -3.0f};
    RotateAround(q, q, 45.0f); // about itself: stays
    EXPECT_EQ(q.x, 7.0f);
    EXPECT_EQ(q.y, -3.0f);

    Vec2f m = {0.0f, 0.0f};
    RotateAround(m, Vec2f{1.0f, 1.0f}, 180.0f);
    EXPECT_NEAR(m.x, 2.0f, 1e-6);
    EXPECT_NEAR(m.y, 2.0f, 1e-6);
}

TEST(Geometry, RotationByStoredSineAndCosineMatchesDegrees)
{
    const float degreesList[] = {0.0f, 30.0f, -27.5f, 90.0f, 135.25f, -130.0f, 359.9f};
    for (float degrees : degreesList) {
        const SinCos r = RotationSinCos(degrees);
        const float a = static_cast<float>(degrees * 0.017453292519943295);
        EXPECT_EQ(r.s, static_cast<float>(std::sin(static_cast<double>(a)))) << degrees;
        EXPECT_EQ(r.c, static_cast<float>(std::cos(static_cast<double>(a)))) << degrees;

        Vec2f byDegrees = {5.25f, -2.5f};
        Vec2f bySinCos = byDegrees;
        RotateVector(byDegrees, degrees);
        Vec2f& v = RotateVector(bySinCos, r.s, r.c);
        EXPECT_EQ(&v, &bySinCos);
        EXPECT_EQ(bySinCos.x, byDegrees.x) << degrees;
        EXPECT_EQ(bySinCos.y, byDegrees.y) << degrees;

        const Vec2f centre = {10.5f, -3.0f};
        Vec2f p = {17.0f, 4.75f};
        Vec2f q = p;
        RotateAround(p, centre, degrees);
        Vec2f& w = RotateAround(q, centre, r.s, r.c);
        EXPECT_EQ(&w, &q);
        EXPECT_EQ(q.x, p.x) << degrees;
        EXPECT_EQ(q.y, p.y) << degrees;
    }
}

TEST(Geometry, CatmullRomSpline)
{
    const float line[5] = {0, 1, 2, 3, 4};
    const float bump[5] = {0, 0, 1, 0, 0};
    const float four[4] = {5, 1, 2, 7};
    struct Case {
        const float* knots;
        int32_t count;
        float t;
        double want;
    } cases[] = {
        {line, 5, 0.0f, 1.0},  {line, 5, 1.0f, 3.0},  {line, 5, 0.5f, 2.0},  {line, 5, 0.25f, 1.5},
        {line, 5, -1.0f, 1.0}, {line, 5, 7.0f, 3.0},  // t clamped
        // c3 = -1.5, c2 = 2, c1 = 0.5, c0 = 0 at x = 0.5
        {bump, 5, 0.25f, 0.5625}, {bump, 5, 0.5f, 1.0}, {bump, 5, 0.0f, 0.0},
        // four knots: one span, t = 1 stays in it
        {four, 4, 0.0f, 1.0},  {four, 4, 1.0f, 2.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CatmullRomSpline(c.t, c.count, c.knots), c.want) << c.t;
    }

    // x = spans * t is a float, and so is each coefficient.
    const float k[6] = {0.3f, 1.7f, -2.2f, 0.9f, 4.1f, 2.6f};
    for (float t : {0.1f, 0.37f, 0.43f, 0.9f, 0.999f}) {
        float x = static_cast<float>(3.0 * t);
        const int span = static_cast<int>(x);
        x = static_cast<float>(static_cast<double>(x) - span);
        const double k0 = k[span], k1 = k[span + 1], k2 = k[span + 2], k3 = k[span + 3];
        const float c3 = static_cast<float>(-0.5 * k0 + 1.5 * k1 - 1.5 * k2 + 0.5 * k3);
        const float c2 = static_cast<float>(k0 - 2.5 * k1 + 2.0 * k2 - 0.5 * k3);
        const float c1 = static_cast<float>(-0.5 * k0 + 0.5 * k2);
        const double xd = x;
        EXPECT_EQ(CatmullRomSpline(t, 6, k), ((c3 * xd + c2) * xd + c1) * xd + static_cast<float>(k1)) << t;
    }
}

TEST(Geometry, SmoothStep)
{
    struct Case {
        float a, b, x;
        double want;
    } cases[] = {
        {0.2f, 0.6f, 1.0f, 1.0}, {0.2f, 0.6f, 0.2f, 0.0}, {0.2f, 0.6f, 0.1f, 0.0}, {0.2f, 0.6f, 0.6f, 1.0},
        {0.0f, 1.0f, 0.5f, 0.5}, {0.0f, 1.0f, 0.25f, 0.15625},
        {0.5f, 0.5f, 0.4f, 0.0}, {0.5f, 0.5f, 0.5f, 1.0}, // a hard step at a
        {3.0f, 1.0f, 2.0f, 0.0}, {3.0f, 1.0f, 3.0f, 1.0}, // a above b: still a step at a
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SmoothStep(c.a, c.b, c.x), c.want) << c.a << " " << c.b << " " << c.x;
    }
    const double u = static_cast<float>(1.0 / 3.0);
    EXPECT_EQ(SmoothStep(0.0f, 3.0f, 1.0f), u * u * (3.0 - 2.0 * u));
}

TEST(Geometry, PerlinBiasAndGain)
{
    for (float t : {0.0f, 0.1f, 0.3f, 0.5f, 0.77f, 1.0f}) {
        EXPECT_EQ(PerlinBias(t, 0.5f), t) << t;   // exponent exactly 1
        EXPECT_EQ(PerlinBias(t, 1.0f), 1.0) << t; // exponent 0: 0 maps to 1 too
        EXPECT_EQ(PerlinGain(t, 0.5f), t) << t;
        EXPECT_EQ(PerlinGain(t, 0.0f), 0.5) << t; // flat
    }
    EXPECT_EQ(PerlinBias(0.5f, 0.25f), 0.25); // exponent 2
    // The exponent is rounded to a float before the power.
    const float e = static_cast<float>(std::log(0.75) / -0.693147180559945);
    EXPECT_EQ(PerlinBias(0.5f, 0.75f), std::pow(0.5, static_cast<double>(e)));
    EXPECT_NE(PerlinBias(0.5f, 0.75f), std::pow(0.5, std::log(0.75) / -0.693147180559945));

    for (float g : {0.0f, 0.1f, 0.25f, 0.5f, 0.9f, 1.0f}) {
        EXPECT_EQ(PerlinGain(0.5f, g), 0.5) << g;
    }
    EXPECT_EQ(PerlinGain(0.25f, 0.75f), 0.125);
    EXPECT_EQ(PerlinGain(0.75f, 0.75f), 0.875);
    // Gain 1 is a hard threshold at 0.5.
    EXPECT_EQ(PerlinGain(0.25f, 1.0f), 0.0);
    EXPECT_EQ(PerlinGain(0.75f, 1.0f), 1.0);
}

TEST(Geometry, Pack12BitPairIntoOnePixel)
{
    PF_Pixel px = {77, 0, 0, 0};
    Pack12BitPair(0xABC, 0x123, &px);
    EXPECT_EQ(px.alpha, 77);
    EXPECT_EQ(px.red, 0xBC);
    EXPECT_EQ(px.green, 0x1A);
    EXPECT_EQ(px.blue, 0x23);
    int32_t a = 0;
    int32_t b = 0;
    Unpack12BitPair(&a, &b, &px);
    EXPECT_EQ(a, 0xABC);
    EXPECT_EQ(b, 0x123);

    for (int32_t x : {0, 1, 255, 256, 2048, 4095}) {
        for (int32_t y : {0, 15, 256, 3841, 4095}) {
            PF_Pixel q = {0, 0, 0, 0};
            Pack12BitPair(x, y, &q);
            Unpack12BitPair(&a, &b, &q);
            EXPECT_EQ(a, x);
            EXPECT_EQ(b, y);
        }
    }

    Pack12BitPair(1, 2, nullptr);
    a = -1;
    b = -2;
    Unpack12BitPair(&a, &b, nullptr);
    Unpack12BitPair(nullptr, &b, &px);
    Unpack12BitPair(&a, nullptr, &px);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -2);
}

TEST(Geometry, SortByKeyOrdersRecordsInPlace)
{
    std::vector<KeyedEntry> e = {{0, 10, 3.5f}, {1, 11, -1.0f}, {2, 12, 7.0f}, {3, 13, 3.5f},
                                 {4, 14, 0.0f}, {5, 15, -8.0f}, {6, 16, 2.0f}};
    SortByKey(e.data(), 0, static_cast<int32_t>(e.size()) - 1);
    const float keys[] = {-8.0f, -1.0f, 0.0f, 2.0f, 3.5f, 3.5f, 7.0f};
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].key, keys[i]) << i;
        EXPECT_EQ(e[i].second, e[i].first + 10) << i; // the integers travel with their key
    }

    // Only lo..hi: the records outside stay where they are.
    std::vector<KeyedEntry> part = {{0, 0, 9.0f}, {1, 0, 5.0f}, {2, 0, 4.0f}, {3, 0, 6.0f}, {4, 0, -9.0f}};
    SortByKey(part.data(), 1, 3);
    EXPECT_EQ(part[0].key, 9.0f);
    EXPECT_EQ(part[1].key, 4.0f);
    EXPECT_EQ(part[2].key, 5.0f);
    EXPECT_EQ(part[3].key, 6.0f);
    EXPECT_EQ(part[4].key, -9.0f);
    SortByKey(part.data(), 2, 2); // one record, and an empty range
    SortByKey(part.data(), 3, 1);
    EXPECT_EQ(part[2].key, 5.0f);

    // Sorted, reversed and all-equal inputs, where a first-record pivot is at its worst.
    const int32_t n = 3000;
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<KeyedEntry> v(n);
        for (int32_t i = 0; i < n; ++i) {
            v[i] = {i, 0, kind == 0 ? static_cast<float>(i) : kind == 1 ? static_cast<float>(n - i) : 1.0f};
        }
        SortByKey(v.data(), 0, n - 1);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const KeyedEntry& l, const KeyedEntry& r) {
            return l.key < r.key;
        })) << kind;
        std::vector<int32_t> ids;
        for (const KeyedEntry& k : v) {
            ids.push_back(k.first);
        }
        std::sort(ids.begin(), ids.end());
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(ids[i], i) << kind;
        }
    }

    // A key that compares with nothing must not run the scans off the range.
    std::vector<KeyedEntry> odd = {{0, 0, NAN}, {1, 0, 2.0f}, {2, 0, NAN}, {3, 0, 1.0f}, {4, 0, 0.5f}};
    SortByKey(odd.data(), 0, 4);
    int nans = 0;
    for (const KeyedEntry& k : odd) {
        nans += std::isnan(k.key) ? 1 : 0;
    }
    EXPECT_EQ(nans, 2);
}

TEST(Geometry, MeanAndStandardDeviation)
{
    const float v[] = {2, 4, 4, 4, 5, 5, 7, 9};
    float mean = -1.0f;
    EXPECT_EQ(MeanAndStdDev(8, v, &mean), 2.0);
    EXPECT_EQ(mean, 5.0f);
    EXPECT_EQ(MeanAndStdDev(8, v, nullptr), 2.0);
    EXPECT_EQ(MeanAndStdDev(1, v + 6, &mean), 0.0);
    EXPECT_EQ(mean, 7.0f);

    // The mean is a float, and the deviations are taken from it.
    const float w[] = {0.1f, 0.2f, 0.7f};
    const float m = static_cast<float>((1.0 / 3.0) * (static_cast<double>(w[0]) + w[1] + w[2]));
    double sq = 0.0;
    for (float x : w) {
        sq += (static_cast<double>(x) - m) * (static_cast<double>(x) - m);
    }
    EXPECT_EQ(MeanAndStdDev(3, w, &mean), std::sqrt(static_cast<double>(static_cast<float>((1.0 / 3.0) * sq))));
    EXPECT_EQ(mean, m);

    // No values: zero rather than a division by zero.
    mean = -1.0f;
    EXPECT_EQ(MeanAndStdDev(0, nullptr, &mean), 0.0);
    EXPECT_EQ(mean, 0.0f);
}

TEST(Geometry, Normalize)
{
    const Vec2f a = Normalize2(3.0f, 4.0f);
    EXPECT_EQ(a.x, 0.6f);
    EXPECT_EQ(a.y, 0.8f);
    const Vec2f zero = Normalize2(0.0f, 0.0f);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    // The small term shows on short vectors.
    const Vec2f tiny = Normalize2(1e-10f, 0.0f);
    const float len = static_cast<float>(
        std::sqrt(static_cast<double>(static_cast<float>(static_cast<double>(1e-10f) * 1e-10f))) + 1e-9);
    EXPECT_EQ(tiny.x, static_cast<float>(static_cast<double>(1e-10f) / len));
    EXPECT_LT(tiny.x, 0.1f);

    const Vec3f b = Normalize3(2.0f, 3.0f, 6.0f);
    const float k = static_cast<float>(1.0 / 7.0);
    EXPECT_EQ(b.x, static_cast<float>(2.0 * k));
    EXPECT_EQ(b.y, static_cast<float>(3.0 * k));
    EXPECT_EQ(b.z, static_cast<float>(6.0 * k));
    EXPECT_EQ(b.z, 0.8571429252624512f);
    const Vec3f none = Normalize3(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
    EXPECT_EQ(none.z, 0.0f);
}

TEST(Geometry, InterpolationAndSteps)
{
    EXPECT_EQ(Dot2(1, 2, 3, 4), 11.0);
    EXPECT_EQ(Dot3(1, 2, 3, 4, 5, 6), 32.0);
    EXPECT_EQ(Lerp(2, 4, 0.25f), 2.5);
    EXPECT_EQ(PowSwapped(2, 3), 9.0);

    EXPECT_EQ(Bilerp(0.5f, 0.5f, 0, 1, 2, 3), 1.5);
    EXPECT_EQ(Bilerp(1, 0, 0, 1, 2, 3), 1.0);
    EXPECT_EQ(Bilerp(0, 1, 0, 1, 2, 3), 2.0);
    EXPECT_EQ(Bilerp(1, 1, 0, 1, 2, 3), 3.0);
    EXPECT_EQ(Bilerp(0.25f, 0.5f, 0, 4, 8, 16), 0.5 * 1.0 + 0.5 * 10.0);
    EXPECT_EQ(Trilerp(0.5f, 0.5f, 0.5f, 0, 1, 2, 3, 4, 5, 6, 7), 3.5);
    EXPECT_EQ(Trilerp(1, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7), 5.0);
    EXPECT_EQ(Trilerp(0, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7), 2.0);

    EXPECT_EQ(CubicBezier(0, 2, 9, -4, 6), 2.0);
    EXPECT_EQ(CubicBezier(1, 2, 9, -4, 6), 6.0);
    EXPECT_EQ(CubicBezier(0.5f, 0, 1, 2, 3), 1.5);
    EXPECT_EQ(CubicBezier(0.5f, 0, 1, 0, 0), 0.375);

    EXPECT_EQ(Step(1, 0.5f), 0.0);
    EXPECT_EQ(Step(1, 1), 1.0);
    EXPECT_EQ(LinearStep(1, 3, 0), 0.0);
    EXPECT_EQ(LinearStep(1, 3, 2.5f), 0.75);
    EXPECT_EQ(LinearStep(1, 3, 3), 1.0);
    EXPECT_EQ(LinearStep(2, 2, 2), 1.0);

    struct Case {
        float edge, x, width;
        double want;
    } filtered[] = {
        {0, 5, 0, 0.0}, {0, -5, 0, 0.0}, // no width: 0 everywhere
        {0, -1, 2, 0.0}, {0, 0, 2, 0.5}, {0, 0.5f, 2, 0.75}, {0, 1, 2, 1.0}, {0, 5, 2, 1.0},
    };
    for (const Case& c : filtered) {
        EXPECT_EQ(FilteredStep(c.edge, c.x, c.width), c.want) << c.x << " " << c.width;
    }
}

TEST(Geometry, CatmullRomSplineOfVectors)
{
    std::vector<Vec3f> k;
    for (int i = 0; i < 5; ++i) {
        k.push_back({static_cast<float>(i), 2.0f * i, -1.0f * i});
    }
    Vec3f r = CatmullRomSpline3(0.5f, 5, k.data());
    EXPECT_EQ(r.x, 2.0f);
    EXPECT_EQ(r.y, 4.0f);
    EXPECT_EQ(r.z, -2.0f);
    r = CatmullRomSpline3(0.0f, 5, k.data());
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.z, -1.0f);

    // The scratch array holds 1023 knots at most; more gives zero.
    std::vector<Vec3f> many(1024, Vec3f{1.0f, 2.0f, 3.0f});
    r = CatmullRomSpline3(0.7f, 1023, many.data());
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.y, 2.0f);
    EXPECT_EQ(r.z, 3.0f);
    r = CatmullRomSpline3(0.7f, 1024, many.data());
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.y, 0.0f);
    EXPECT_EQ(r.z, 0.0f);
}

TEST(Geometry, DistanceProject)
{
    float out[2] = {0.0f, 0.0f};
    // d = (3, 4, 12), L = 13, pz + L = 25.
    EXPECT_EQ(DistanceProject(3, 4, 12, 0, 0, 0, out), 1);
    EXPECT_EQ(out[0], static_cast<float>(3.0 - 3.0 * 3.0 / 25.0));
    EXPECT_EQ(out[1], static_cast<float>(4.0 - 4.0 * 4.0 / 25.0));
    EXPECT_EQ(out[0], 2.640000104904175f);

    // Behind the plane the result is flagged.
    EXPECT_EQ(DistanceProject(3, 4, -1, 0, 0, 0, out), 0);
    EXPECT_EQ(out[0], static_cast<float>(3.0 - 9.0 / (-1.0 + std::sqrt(26.0f))));

    // pz + L = 0 (p on q in the plane, or straight below it): no division, the point stays, flagged.
    EXPECT_EQ(DistanceProject(2, 3, 0, 2, 3, 0, out), 0);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 3.0f);
    EXPECT_EQ(DistanceProject(1, 1, -5, 1, 1, 0, out), 0);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
}

} // namespace
