/*
 * Carries out the geometry header's routines. ClipSegmentToRect runs ClipTest once for each
 * rectangle edge, narrowing the kept parameter range t0..t1, and moves the ends only after all
 * four edges pass. The degree forms of the rotations go through RotationSinCos, so a stored SinCos
 * gives the same result. PerlinGain is built from two mirrored halves of PerlinBias.
 */
#include "framework/geometry.h"

#include <cmath>

#include "framework/numeric.h"

// Every float variable below is a deliberate rounding point: the expressions around them are evaluated
// in double and the results depend on where they are stored.

double SqrtF(float x) { return std::sqrt(static_cast<double>(x)); }
double SinF(float x) { return std::sin(static_cast<double>(x)); }
double CosF(float x) { return std::cos(static_cast<double>(x)); }
double LogF(float x) { return std::log(static_cast<double>(x)); }
double PowF(float base, float exponent) { return std::pow(static_cast<double>(base), static_cast<double>(exponent)); }

// p is the segment's direction measured against the edge, q how far p0 lies inside it. When p < 0
// the segment enters, and r can raise t0; when p > 0 it leaves, and r can lower t1. The segment is
// rejected when t0 would pass t1.
int ClipTest(float p, float q, float& t0, float& t1)
{
    if (p < 0.0f) {
        const float r = static_cast<float>(static_cast<double>(q) / p);
        if (r > t1) {
            return 0;
        }
        if (r > t0) {
            t0 = r;
        }
    } else if (p > 0.0f) {
        const float r = static_cast<float>(static_cast<double>(q) / p);
        if (r < t0) {
            return 0;
        }
        if (r < t1) {
            t1 = r;
        }
    } else if (q < 0.0f) {
        // Parallel to this edge and outside it.
        return 0;
    }
    // p equal to 0 with q >= 0: the segment runs parallel to the edge, inside it or on it, so
    // nothing is clipped.
    return 1;
}

void ClipSegmentToRect(float xMin, float yMin, float xMax, float yMax, Vec2f& p0, Vec2f& p1)
{
    float t0 = 0.0f;
    float t1 = 1.0f;
    const float dx = static_cast<float>(static_cast<double>(p1.x) - p0.x);
    // Example: x from -1 to 3 against 0..2 gives dx 4. The left edge gives r = -1 / -4 = 0.25, so
    // t0 becomes 0.25. The right edge gives r = 3 / 4 = 0.75, so t1 becomes 0.75. The ends then
    // move to x 0 and x 2.
    if (!ClipTest(-dx, static_cast<float>(static_cast<double>(p0.x) - xMin), t0, t1)) {
        return;
    }
    if (!ClipTest(dx, static_cast<float>(static_cast<double>(xMax) - p0.x), t0, t1)) {
        return;
    }
    const float dy = static_cast<float>(static_cast<double>(p1.y) - p0.y);
    if (!ClipTest(-dy, static_cast<float>(static_cast<double>(p0.y) - yMin), t0, t1)) {
        return;
    }
    if (!ClipTest(dy, static_cast<float>(static_cast<double>(yMax) - p0.y), t0, t1)) {
        return;
    }
    // p1 first: both ends move from the original p0.
    if (t1 < 1.0f) {
        p1.x = static_cast<float>(p0.x + static_cast<double>(t1) * dx);
        p1.y = static_cast<float>(p0.y + static_cast<double>(t1) * dy);
    }
    if (t0 > 0.0f) {
        p0.x = static_cast<float>(p0.x + static_cast<double>(t0) * dx);
        p0.y = static_cast<float>(p0.y + static_cast<double>(t0) * dy);
    }
}

SinCos RotationSinCos(float degrees)
{
    const float a = static_cast<float>(degrees * 0.017453292519943295);
    return {static_cast<float>(SinF(a)), static_cast<float>(CosF(a))};
}

Vec2f& RotateVector(Vec2f& v, float s, float c)
{
    const double x = v.x;
    const double y = v.y;
    v.x = static_cast<float>(x * c - y * s);
    v.y = static_cast<float>(y * c + x * s);
    return v;
}

Vec2f& RotateVector(Vec2f& v, float degrees)
{
    const SinCos r = RotationSinCos(degrees);
    return RotateVector(v, r.s, r.c);
}

Vec2f& RotateAround(Vec2f& p, const Vec2f& centre, float s, float c)
{
    const Vec2f o = centre; // p and centre may be the same point
    Vec2f d = {static_cast<float>(static_cast<double>(p.x) - o.x), static_cast<float>(static_cast<double>(p.y) - o.y)};
    RotateVector(d, s, c);
    p.x = static_cast<float>(static_cast<double>(d.x) + o.x);
    p.y = static_cast<float>(static_cast<double>(d.y) + o.y);
    return p;
}

Vec2f& RotateAround(Vec2f& p, const Vec2f& centre, float degrees)
{
    const SinCos r = RotationSinCos(degrees);
    return RotateAround(p, centre, r.s, r.c);
}

// The curve runs from knots[1] at t 0 to knots[count - 2] at t 1. The first and last knots only
// shape its ends.
double CatmullRomSpline(float t, int32_t count, const float* knots)
{
    if (count < 4) {
        // No span: the four knots it would read start before the array.
        return 0.0;
    }
    if (t < 0.0f) {
        t = 0.0f;
    } else if (t > 1.0f) {
        t = 1.0f;
    }
    const int32_t spans = count - 3;
    float x = static_cast<float>(static_cast<double>(spans) * t);
    int32_t span = TruncToInt(x);
    // At t 1, x equals spans, one past the last span. Clamping keeps the last span with x 1.
    // Example: count 5 gives spans 2, and t 0.75 gives x 1.5, span 1 and local x 0.5.
    if (span > spans - 1) {
        span = spans - 1;
    }
    x = static_cast<float>(static_cast<double>(x) - span);

    const double k0 = knots[span];
    const double k1 = knots[span + 1];
    const double k2 = knots[span + 2];
    const double k3 = knots[span + 3];
    // The coefficients are rounded to float and the cubic is then evaluated in double. At x 0 it
    // gives k1, and at x 1 it gives k2.
    const float c3 = static_cast<float>(-0.5 * k0 + 1.5 * k1 - 1.5 * k2 + 0.5 * k3);
    const float c2 = static_cast<float>(k0 - 2.5 * k1 + 2.0 * k2 - 0.5 * k3);
    const float c1 = static_cast<float>(-0.5 * k0 + 0.5 * k2);
    const float c0 = static_cast<float>(k1);
    const double xd = x;
    return ((c3 * xd + c2) * xd + c1) * xd + c0;
}

double SmoothStep(float a, float b, float x)
{
    // The division below is reached only when a <= x < b, so b > a there. With a >= b the result
    // is 0 below a and 1 from a up, never a division by zero.
    if (x < a) {
        return 0.0;
    }
    if (x >= b) {
        return 1.0;
    }
    const float u = static_cast<float>((static_cast<double>(x) - a) / (static_cast<double>(b) - a));
    // Example: a 0, b 2, x 0.5 gives u 0.25 and 0.0625 x 2.5 = 0.15625.
    return static_cast<double>(u) * u * (3.0 - 2.0 * static_cast<double>(u));
}

// The exponent is -log2(b), so t 0.5 maps to b. Example: b 0.25 gives exponent 2, and 0.5 squared
// is 0.25.
double PerlinBias(float t, float b)
{
    // log(0.5) / -0.693147180559945 rounds to exactly 1.0f: b = 0.5 is the identity.
    const float e = static_cast<float>(LogF(b) / -0.693147180559945);
    return PowF(t, e);
}

// t 0.5 takes the second branch: bias of 1 is 1, which gives 0.5. Example: g 0.75 gives b 0.25,
// and t 0.25 gives bias(0.5) x 0.5 = 0.125.
double PerlinGain(float t, float g)
{
    const float b = static_cast<float>(1.0 - g);
    if (t < 0.5f) {
        return PerlinBias(static_cast<float>(2.0 * t), b) * 0.5;
    }
    return 1.0 - PerlinBias(static_cast<float>(2.0 - 2.0 * t), b) * 0.5;
}
