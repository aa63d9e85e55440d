/*
 * Standalone numeric helpers: an in-place quicksort of keyed records, a projection of one point
 * relative to another, packing of two 12-bit values into an 8-bit pixel, loops that fill whole
 * super-sample position tables, and vector, interpolation and statistics routines. No routine
 * keeps state between calls. They lean only on SqrtF, PowF, CatmullRomSpline and the super-sample
 * offsets. Sums and products are taken in double and rounded to float at each float variable.
 */
#include "framework/uncalled_routines.h"

#include <utility>

#include "framework/supersample.h"

// As in geometry.cpp, every float variable below is a deliberate rounding point.

void SortByKey(KeyedEntry* entries, int32_t lo, int32_t hi)
{
    // Quicksort on the first record as pivot. Recursing into the smaller part and looping over the larger
    // keeps the depth logarithmic even for input that is already sorted.
    while (lo < hi) {
        // hi is inclusive, so a call sorts entries[lo..hi]; the pivot is the key of the range's
        // first record.
        const float pivot = entries[lo].key;
        // i and j start one outside the range because each scan moves before it tests; both scans
        // stop on a key equal to the pivot, which keeps them inside the range.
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
            // Records equal to the pivot are swapped too, so runs of equal keys end up split
            // between both parts.
            std::swap(entries[i], entries[j]);
        }
        // lo <= j < hi: both parts are smaller than the range.
        if (j - lo < hi - j) {
            // Example: lo 0, hi 9, j 2: records 0..2 are sorted by recursion and the loop goes on
            // with 3..9.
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
    const float L = static_cast<float>(SqrtF(static_cast<float>(
        static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz)));
    // Each of x and y is scaled by 1 - d / (pz + L). Example: p (1, 0, 1), q at the origin: L is
    // about 1.414, the divisor about 2.414, and out x about 0.586.
    const double denom = static_cast<double>(pz) + L;
    if (denom == 0.0) {
        // p on q with pz = 0, or straight below it: no projection; the point stays (and pz <= 0 says so).
        out[0] = px;
        out[1] = py;
    } else {
        out[0] = static_cast<float>(px - px * static_cast<double>(dx) / denom);
        out[1] = static_cast<float>(py - py * static_cast<double>(dy) / denom);
    }
    // 1 only for pz strictly above 0, whichever branch ran.
    return pz > 0.0f ? 1 : 0;
}

void Pack12BitPair(int32_t a, int32_t b, PF_Pixel* pixel)
{
    if (pixel == nullptr) {
        return;
    }
    // Red and blue take the low 8 bits of a and b; green's low nibble takes bits 8..11 of a and
    // its high nibble bits 8..11 of b. Example: a 0x123, b 0x456 give red 0x23, blue 0x56, green
    // 0x41.
    pixel->red = static_cast<uint8_t>(a & 0xFF);
    pixel->blue = static_cast<uint8_t>(b & 0xFF);
    pixel->green = static_cast<uint8_t>((a >> 8) + ((b >> 8) & 15) * 16);
}

// Inverse of Pack12BitPair: green 0x41, red 0x23, blue 0x56 give a 0x123 and b 0x456. With any
// pointer null, nothing is written.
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
    // xs and ys must each hold 9 floats; entry i is SuperSampleOffset9's position of sub-sample i.
    for (int32_t i = 0; i < 9; ++i) {
        SuperSampleOffset9(i, x, y, xs[i], ys[i], s);
    }
}

void SuperSampleOffsets25(int32_t x, int32_t y, float* xs, float* ys, float s, float t)
{
    // xs and ys must each hold 25 floats.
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
    // Each quotient is taken in double and rounded to float. Example: (3, 4) gives len 5 and (0.6,
    // 0.8).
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
    // The reciprocal is rounded to float before the three products.
    const float k = static_cast<float>(1.0 / len);
    return {static_cast<float>(static_cast<double>(x) * k), static_cast<float>(static_cast<double>(y) * k),
            static_cast<float>(static_cast<double>(z) * k)};
}

Vec3f CatmullRomSpline3(float t, int32_t count, const Vec3f* knots)
{
    // The upper bound keeps count within the 1024-float array below.
    if (count < 4 || count >= 1024) {
        return {0.0f, 0.0f, 0.0f};
    }
    // Each component in turn, in an array of this call's own (4 KB): calls on several threads are safe.
    float component[1024];
    Vec3f r;
    // The one array is refilled with x, then y, then z, and each time handed to CatmullRomSpline
    // with the same t and count.
    for (int32_t i = 0; i < count; ++i) {
        component[i] = knots[i].x;
    }
    r.x = static_cast<float>(CatmullRomSpline(t, count, component));
    for (int32_t i = 0; i < count; ++i) {
        component[i] = knots[i].y;
    }
    r.y = static_cast<float>(CatmullRomSpline(t, count, component));
    for (int32_t i = 0; i < count; ++i) {
        component[i] = knots[i].z;
    }
    r.z = static_cast<float>(CatmullRomSpline(t, count, component));
    return r;
}

// x equal to edge already counts as past the step.
double Step(float edge, float x) { return x >= edge ? 1.0 : 0.0; }

double LinearStep(float a, float b, float x)
{
    // When a equals b, these two tests cover every x, so the division never meets a zero divisor.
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
    // A zero width gives 0 for every x rather than a hard step.
    if (width == 0.0f) {
        return 0.0;
    }
    // The ramp is width wide and centred on edge. Example: edge 0, width 2: x -1 gives 0, x 0
    // gives 0.5, x 1 gives 1; beyond that the result is clamped to [0, 1].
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
    // Power form of the cubic Bezier: t 0 gives p0, and at t 1 the coefficients sum to p3.
    return a + td * (3.0 * b - 3.0 * a) + td * td * (3.0 * c + 3.0 * a - 6.0 * b) +
           td * td * td * (3.0 * b - a - 3.0 * c + d);
}

double Bilerp(float u, float v, float c00, float c10, float c01, float c11)
{
    // Each row is interpolated along u and rounded to float, then the two rows along v; c10 is the
    // corner at u 1, v 0.
    const float r0 = static_cast<float>(c00 + (static_cast<double>(c10) - c00) * u);
    const float r1 = static_cast<float>(c01 + (static_cast<double>(c11) - c01) * u);
    return r0 + (static_cast<double>(r1) - r0) * v;
}

double Trilerp(float u, float v, float w, float c000, float c100, float c010, float c110, float c001, float c101,
               float c011, float c111)
{
    // c000..c110 form the w 0 plane and c001..c111 the w 1 plane; each plane is rounded to float
    // before the step along w.
    const float plane0 = static_cast<float>(Bilerp(u, v, c000, c100, c010, c110));
    const float plane1 = static_cast<float>(Bilerp(u, v, c001, c101, c011, c111));
    return plane0 + (static_cast<double>(plane1) - plane0) * w;
}

// Written as a(1 - t) + bt, so t 1 gives b exactly.
double Lerp(float a, float b, float t) { return a * (1.0 - t) + static_cast<double>(b) * t; }

// Only the argument order differs from PowF: the exponent comes first.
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
    // Divides by count, not count - 1. Example: values 1 and 3 give mean 2 and result 1.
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
        // Deviations are taken from the mean after its rounding to float, the same value handed
        // back through mean.
        const double d = static_cast<double>(values[i]) - m;
        squares += d * d;
    }
    return SqrtF(static_cast<float>(k * squares));
}
