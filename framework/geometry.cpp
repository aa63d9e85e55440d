#include "framework/geometry.h"

#include <cmath>
#include <utility>

#include "framework/numeric.h"
#include "framework/supersample.h"

// Every float variable below is a deliberate rounding point: the expressions around them are evaluated
// in double and the results depend on where they are stored.

double SqrtF(float x) { return std::sqrt(static_cast<double>(x)); }
double SinF(float x) { return std::sin(static_cast<double>(x)); }
double CosF(float x) { return std::cos(static_cast<double>(x)); }
double LogF(float x) { return std::log(static_cast<double>(x)); }
double PowF(float base, float exponent) { return std::pow(static_cast<double>(base), static_cast<double>(exponent)); }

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
    return 1;
}

void ClipSegmentToRect(float xMin, float yMin, float xMax, float yMax, Vec2f& p0, Vec2f& p1)
{
    float t0 = 0.0f;
    float t1 = 1.0f;
    const float dx = static_cast<float>(static_cast<double>(p1.x) - p0.x);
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

double CatmullRomSpline(float t, int32_t count, const float* knots)
{
    if (t < 0.0f) {
        t = 0.0f;
    } else if (t > 1.0f) {
        t = 1.0f;
    }
    const int32_t spans = count - 3;
    float x = static_cast<float>(static_cast<double>(spans) * t);
    int32_t span = TruncToInt(x);
    if (span > spans - 1) {
        span = spans - 1;
    }
    x = static_cast<float>(static_cast<double>(x) - span);

    const double k0 = knots[span];
    const double k1 = knots[span + 1];
    const double k2 = knots[span + 2];
    const double k3 = knots[span + 3];
    const float c3 = static_cast<float>(-0.5 * k0 + 1.5 * k1 - 1.5 * k2 + 0.5 * k3);
    const float c2 = static_cast<float>(k0 - 2.5 * k1 + 2.0 * k2 - 0.5 * k3);
    const float c1 = static_cast<float>(-0.5 * k0 + 0.5 * k2);
    const float c0 = static_cast<float>(k1);
    const double xd = x;
    return ((c3 * xd + c2) * xd + c1) * xd + c0;
}

double SmoothStep(float a, float b, float x)
{
    if (x < a) {
        return 0.0;
    }
    if (x >= b) {
        return 1.0;
    }
    const float u = static_cast<float>((static_cast<double>(x) - a) / (static_cast<double>(b) - a));
    return static_cast<double>(u) * u * (3.0 - 2.0 * static_cast<double>(u));
}

double PerlinBias(float t, float b)
{
    // log(0.5) / -0.693147180559945 rounds to exactly 1.0f: b = 0.5 is the identity.
    const float e = static_cast<float>(LogF(b) / -0.693147180559945);
    return PowF(t, e);
}

double PerlinGain(float t, float g)
{
    const float b = static_cast<float>(1.0 - g);
    if (t < 0.5f) {
        return PerlinBias(static_cast<float>(2.0 * t), b) * 0.5;
    }
    return 1.0 - PerlinBias(static_cast<float>(2.0 - 2.0 * t), b) * 0.5;
}

void SortByKey(KeyedEntry* entries, int32_t lo, int32_t hi)
{
    // Quicksort on the first record as pivot. Recursing into the smaller part and looping over the larger
    // keeps the depth logarithmic even for input that is already sorted.
    while (lo < hi) {
        const float pivot = entries[lo].key;
        int32_t i = lo - 1;
        int32_t j = hi + 1;
        for (;;) {
            do {
                ++i;
            } while (entries[i].key < pivot);
            do {
                --j;
            } while (entries[j].key > pivot);
            if (i >= j) {
                break;
            }
            std::swap(entries[i], entries[j]);
        }
        // lo <= j < hi: both parts are smaller than the range.
        if (j - lo < hi - j) {
            SortByKey(entries, lo, j);
            lo = j + 1;
        } else {
            SortByKey(entries, j + 1, hi);
            hi = j;
        }
    }
}

int DistanceProject(float px, float py, float pz, float qx, float qy, float qz, float* out)
{
    const float dx = static_cast<float>(static_cast<double>(px) - qx);
    const float dy = static_cast<float>(static_cast<double>(py) - qy);
    const float dz = static_cast<float>(static_cast<double>(pz) - qz);
    const float L = static_cast<float>(SqrtF(static_cast<float>(static_cast<double>(dx) * dx +
                                                                 static_cast<double>(dy) * dy +
                                                                 static_cast<double>(dz) * dz)));
    const double denom = static_cast<double>(pz) + L;
    if (denom == 0.0) {
        // p on q with pz = 0, or straight below it: no projection; the point stays (and pz <= 0 says so).
        out[0] = px;
        out[1] = py;
    } else {
        out[0] = static_cast<float>(px - px * static_cast<double>(dx) / denom);
        out[1] = static_cast<float>(py - py * static_cast<double>(dy) / denom);
    }
    return pz > 0.0f ? 1 : 0;
}

void Pack12BitPair(int32_t a, int32_t b, PF_Pixel* pixel)
{
    if (pixel == nullptr) {
        return;
    }
    pixel->red = static_cast<uint8_t>(a & 0xFF);
    pixel->blue = static_cast<uint8_t>(b & 0xFF);
    pixel->green = static_cast<uint8_t>((a >> 8) + ((b >> 8) & 15) * 16);
}

void Unpack12BitPair(int32_t* a, int32_t* b, const PF_Pixel* pixel)
{
    if (a == nullptr || b == nullptr || pixel == nullptr) {
        return;
    }
    *a = ((pixel->green << 8) & 0xF00) + pixel->red;
    *b = ((pixel->green << 4) & 0xF00) + pixel->blue;
}

void SuperSampleOffsets9(int32_t x, int32_t y, float* xs, float* ys, float s)
{
    for (int32_t i = 0; i < 9; ++i) {
        SuperSampleOffset9(i, x, y, xs[i], ys[i], s);
    }
}

void SuperSampleOffsets25(int32_t x, int32_t y, float* xs, float* ys, float s, float t)
{
    for (int32_t i = 0; i < 25; ++i) {
        SuperSampleOffset25(i, x, y, xs[i], ys[i], s, t);
    }
}

double Dot2(float ax, float ay, float bx, float by)
{
    return static_cast<double>(ax) * bx + static_cast<double>(ay) * by;
}

double Dot3(float ax, float ay, float az, float bx, float by, float bz)
{
    return static_cast<double>(ax) * bx + static_cast<double>(ay) * by + static_cast<double>(az) * bz;
}

Vec2f Normalize2(float x, float y)
{
    // The small term keeps the zero vector at zero instead of dividing by zero.
    const float len = static_cast<float>(
        SqrtF(static_cast<float>(static_cast<double>(x) * x + static_cast<double>(y) * y)) + 0.000000001);
    return {static_cast<float>(x / static_cast<double>(len)), static_cast<float>(y / static_cast<double>(len))};
}

Vec3f Normalize3(float x, float y, float z)
{
    const double len =
        SqrtF(static_cast<float>(static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z));
    if (len == 0.0) {
        // No direction: zero rather than a division by zero.
        return {0.0f, 0.0f, 0.0f};
    }
    const float k = static_cast<float>(1.0 / len);
    return {static_cast<float>(static_cast<double>(x) * k), static_cast<float>(static_cast<double>(y) * k),
            static_cast<float>(static_cast<double>(z) * k)};
}

namespace {

// Shared by every call: CatmullRomSpline3 is not for concurrent use.
float splineScratch[1024];

} // namespace

Vec3f CatmullRomSpline3(float t, int32_t count, const Vec3f* knots)
{
    if (count >= 1024) {
        return {0.0f, 0.0f, 0.0f};
    }
    Vec3f r;
    for (int32_t i = 0; i < count; ++i) {
        splineScratch[i] = knots[i].x;
    }
    r.x = static_cast<float>(CatmullRomSpline(t, count, splineScratch));
    for (int32_t i = 0; i < count; ++i) {
        splineScratch[i] = knots[i].y;
    }
    r.y = static_cast<float>(CatmullRomSpline(t, count, splineScratch));
    for (int32_t i = 0; i < count; ++i) {
        splineScratch[i] = knots[i].z;
    }
    r.z = static_cast<float>(CatmullRomSpline(t, count, splineScratch));
    return r;
}

double Step(float edge, float x) { return x >= edge ? 1.0 : 0.0; }

double LinearStep(float a, float b, float x)
{
    if (x < a) {
        return 0.0;
    }
    if (x >= b) {
        return 1.0;
    }
    return (static_cast<double>(x) - a) / (static_cast<double>(b) - a);
}

double FilteredStep(float edge, float x, float width)
{
    if (width == 0.0f) {
        return 0.0;
    }
    const double v = (static_cast<double>(x) + static_cast<double>(width) / 2.0 - edge) / width;
    if (v < 0.0) {
        return 0.0;
    }
    return v > 1.0 ? 1.0 : v;
}

double CubicBezier(float t, float p0, float p1, float p2, float p3)
{
    const double td = t;
    const double a = p0;
    const double b = p1;
    const double c = p2;
    const double d = p3;
    return a + td * (3.0 * b - 3.0 * a) + td * td * (3.0 * c + 3.0 * a - 6.0 * b) +
           td * td * td * (3.0 * b - a - 3.0 * c + d);
}

double Bilerp(float u, float v, float c00, float c10, float c01, float c11)
{
    const float r0 = static_cast<float>(c00 + (static_cast<double>(c10) - c00) * u);
    const float r1 = static_cast<float>(c01 + (static_cast<double>(c11) - c01) * u);
    return r0 + (static_cast<double>(r1) - r0) * v;
}

double Trilerp(float u, float v, float w, float c000, float c100, float c010, float c110, float c001, float c101,
               float c011, float c111)
{
    const float plane0 = static_cast<float>(Bilerp(u, v, c000, c100, c010, c110));
    const float plane1 = static_cast<float>(Bilerp(u, v, c001, c101, c011, c111));
    return plane0 + (static_cast<double>(plane1) - plane0) * w;
}

double Lerp(float a, float b, float t) { return a * (1.0 - t) + static_cast<double>(b) * t; }

double PowSwapped(float exponent, float base) { return PowF(base, exponent); }

double MeanAndStdDev(int32_t count, const float* values, float* mean)
{
    if (count < 1) {
        // Nothing to average: zero rather than a division by zero.
        if (mean != nullptr) {
            *mean = 0.0f;
        }
        return 0.0;
    }
    const double k = 1.0 / count;
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        sum += values[i];
    }
    const float m = static_cast<float>(k * sum);
    if (mean != nullptr) {
        *mean = m;
    }
    double squares = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double d = static_cast<double>(values[i]) - m;
        squares += d * d;
    }
    return SqrtF(static_cast<float>(k * squares));
}
