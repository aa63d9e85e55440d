// Clipping, rotation and the curves of the utility library that the effects call.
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
        {-4.0f, -1.0f, 0.0f, 1.0f, 1, 0.25f, 1.0f}, // entering: t0 rises
        {-4.0f, -1.0f, 0.5f, 1.0f, 1, 0.5f, 1.0f},  // already later: t0 stays
        {-4.0f, -8.0f, 0.0f, 1.0f, 0, 0.0f, 1.0f},  // enters after the end
        {4.0f, 3.0f, 0.0f, 1.0f, 1, 0.0f, 0.75f},   // leaving: t1 falls
        {4.0f, 6.0f, 0.0f, 1.0f, 1, 0.0f, 1.0f},    // leaves after the end: t1 stays
        {4.0f, -1.0f, 0.0f, 1.0f, 0, 0.0f, 1.0f},   // leaves before the start
        {0.0f, 0.0f, 0.2f, 0.8f, 1, 0.2f, 0.8f},    // parallel on the edge
        {0.0f, 5.0f, 0.2f, 0.8f, 1, 0.2f, 0.8f},    // parallel inside
        {0.0f, -0.5f, 0.2f, 0.8f, 0, 0.2f, 0.8f},   // parallel outside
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
        {{0, 2},
         90,
         {-2, static_cast<float>(2 * static_cast<double>(static_cast<float>(std::cos(1.5707963705062866))))}},
        {{2, 0},
         -90,
         {static_cast<float>(2 * static_cast<double>(static_cast<float>(std::cos(1.5707963705062866)))), -2}},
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
        {line, 5, 0.0f, 1.0},
        {line, 5, 1.0f, 3.0},
        {line, 5, 0.5f, 2.0},
        {line, 5, 0.25f, 1.5},
        {line, 5, -1.0f, 1.0},
        {line, 5, 7.0f, 3.0}, // t clamped
        // c3 = -1.5, c2 = 2, c1 = 0.5, c0 = 0 at x = 0.5
        {bump, 5, 0.25f, 0.5625},
        {bump, 5, 0.5f, 1.0},
        {bump, 5, 0.0f, 0.0},
        // four knots: one span, t = 1 stays in it
        {four, 4, 0.0f, 1.0},
        {four, 4, 1.0f, 2.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CatmullRomSpline(c.t, c.count, c.knots), c.want) << c.t;
    }

    // Squares: the spline reproduces a parabola, so with six knots (three spans) it is (1 + x)^2 on the
    // first span, (2 + x)^2 on the second. x = 3t is a float: t = 0.1f gives 0.30000001192092896, not 0.3.
    const float squares[6] = {0, 1, 4, 9, 16, 25};
    EXPECT_EQ(CatmullRomSpline(0.5f, 6, squares), 6.25);
    EXPECT_DOUBLE_EQ(CatmullRomSpline(0.1f, 6, squares), 1.6900000309944153);
}

TEST(Geometry, CatmullRomSplineWithFewerThanFourKnotsIsZero)
{
    // Too few knots for one span: nothing is read (the sanitizer build would see a read before the
    // array), and the result is 0 for every t.
    const float knots[3] = {7, 8, 9};
    for (int32_t count : {3, 2, 1, 0, -5}) {
        for (float t : {0.0f, 0.5f, 1.0f}) {
            EXPECT_EQ(CatmullRomSpline(t, count, knots), 0.0) << count << " knots at " << t;
        }
    }
}

TEST(Geometry, SmoothStep)
{
    struct Case {
        float a, b, x;
        double want;
    } cases[] = {
        {0.2f, 0.6f, 1.0f, 1.0}, {0.2f, 0.6f, 0.2f, 0.0}, {0.2f, 0.6f, 0.1f, 0.0},
        {0.2f, 0.6f, 0.6f, 1.0}, {0.0f, 1.0f, 0.5f, 0.5}, {0.0f, 1.0f, 0.25f, 0.15625},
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

} // namespace
