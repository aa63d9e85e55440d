#include <cmath>
#include <cstdint>

#include "noise/noise.h"

namespace {

// A point of the sums, kept in double as it is scaled octave by octave; Noise3D takes it as floats.
struct Point {
    double x, y, z;
};

Point Scaled(const Point& p, double k) { return {p.x * k, p.y * k, p.z * k}; }

float NoiseAt(const Point& p)
{
    return Noise3D(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

// The absolute octave term: |SmoothStep(0.2, 0.6, s) x noise|, the product passed on as a float.
double AbsTerm(const Point& p, float s) { return FabsF(static_cast<float>(SmoothStep(0.2f, 0.6f, s) * NoiseAt(p))); }

} // namespace

double FabsF(float x) { return std::fabs(static_cast<double>(x)); }

float FbmNoise(float x, float y, float z, float h, float lacunarity, float octaves)
{
    if (!(octaves >= 1.0f)) {
        octaves = 1.0f;
    } else if (octaves > 27.0f) {
        octaves = 27.0f;
    }
    // The amplitude and the sum are stored as floats; the frequency and the point stay in double.
    double f = 1.0;
    float sum = 0.0f;
    Point p{x, y, z};
    for (int32_t i = 0; i < octaves; ++i) {
        const float a = static_cast<float>(PowF(static_cast<float>(f), -h));
        sum = static_cast<float>(sum + static_cast<double>(NoiseAt(p)) * a);
        f *= lacunarity;
        p = Scaled(p, lacunarity);
    }
    const double rem = octaves - std::floor(octaves);
    if (rem == 0.0) {
        return sum;
    }
    const float a = static_cast<float>(PowF(static_cast<float>(f), -h));
    const float next = static_cast<float>(sum + static_cast<double>(NoiseAt(p)) * a);
    const float step = static_cast<float>(static_cast<double>(next) - sum);
    const float part = static_cast<float>(rem * step);
    return static_cast<float>(static_cast<double>(sum) + part);
}

float AbsFractalNoise(float x, float y, float z, float s, float octaves, float lacunarity, float gain)
{
    // Only the result is rounded to float (and s, an argument, stays one).
    double a = 1.0;
    double sum = 0.0;
    Point p{x, y, z};
    // The count is the caller's; a 64-bit counter keeps any float count defined.
    for (int64_t i = 0; i < octaves; ++i) {
        const double v = AbsTerm(p, s);
        p = Scaled(p, lacunarity);
        s = static_cast<float>(static_cast<double>(s) * lacunarity);
        sum += v * a;
        a *= gain;
    }
    const double rem = octaves - std::floor(octaves);
    if (rem == 0.0) {
        return static_cast<float>(sum);
    }
    const double next = sum + AbsTerm(p, s) * a;
    return static_cast<float>(sum + rem * (next - sum));
}

float WeightedFractalNoise(float x, float y, float z, float s, float octaves, float lacunarity, float gain)
{
    double a = 1.0;
    double sum = 0.0;
    Point p{x, y, z};
    for (int64_t i = 0; i < octaves; ++i) {
        sum += a * SmoothStep(0.2f, 0.6f, s) * NoiseAt(p);
        p = Scaled(p, lacunarity);
        s = static_cast<float>(static_cast<double>(s) * lacunarity);
        a *= gain;
    }
    return static_cast<float>(sum);
}

namespace {

// Sums term(f) over f, f / 2, f / 4, ... while f >= 1; an infinite f would never halve below 1.
template <class Term>
double HalvingSum(double f, Term term)
{
    double sum = 0.0;
    if (!std::isfinite(f)) {
        return sum;
    }
    for (; f >= 1.0; f *= 0.5) {
        sum += term(f);
    }
    return sum;
}

} // namespace

double Turbulence(double x, double y, double z, double f)
{
    const Point p{x, y, z};
    return HalvingSum(f, [&](double k) { return FabsF(NoiseAt(Scaled(p, k))) / k; });
}

double FractalSum(double x, double y, double z, double f)
{
    const Point p{x, y, z};
    return HalvingSum(f, [&](double k) { return NoiseAt(Scaled(p, k)) / k; });
}

double WeightedFractalSum(double x, double y, double z, double s, double f)
{
    const Point p{x, y, z};
    // f s passed on as a float.
    return HalvingSum(
        f, [&](double k) { return SmoothStep(0.2f, 0.6f, static_cast<float>(k * s)) * NoiseAt(Scaled(p, k)) / k; });
}
