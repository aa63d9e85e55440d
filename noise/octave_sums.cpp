#include <cmath>
#include <cstdint>

#include "noise/noise.h"

namespace {

struct Point {
    float x, y, z;
};

Point Scaled(const Point& p, float k)
{
    const Vec3f v = ScaleVec3(p.x, p.y, p.z, k);
    return {v.x, v.y, v.z};
}

float NoiseAt(const Point& p) { return Noise3D(p.x, p.y, p.z); }

// The absolute octave term: |SmoothStep(0.2, 0.6, s) x noise|, the product passed on as a float.
float AbsTerm(const Point& p, float s)
{
    return static_cast<float>(FabsF(static_cast<float>(SmoothStep(0.2f, 0.6f, s) * NoiseAt(p))));
}

} // namespace

double FabsF(float x) { return std::fabs(static_cast<double>(x)); }

float FbmNoise(float x, float y, float z, float h, float lacunarity, float octaves)
{
    if (!(octaves >= 1.0f)) {
        octaves = 1.0f;
    } else if (octaves > 27.0f) {
        octaves = 27.0f;
    }
    float f = 1.0f;
    float sum = 0.0f;
    Point p{x, y, z};
    for (int32_t i = 0; i < octaves; ++i) {
        const float a = static_cast<float>(PowF(f, -h));
        sum = static_cast<float>(sum + static_cast<double>(NoiseAt(p)) * a);
        f = static_cast<float>(static_cast<double>(f) * lacunarity);
        p = Scaled(p, lacunarity);
    }
    const float rem = static_cast<float>(octaves - std::floor(octaves));
    if (rem == 0.0f) {
        return sum;
    }
    const float a = static_cast<float>(PowF(f, -h));
    const float next = static_cast<float>(sum + static_cast<double>(NoiseAt(p)) * a);
    const float step = static_cast<float>(static_cast<double>(next) - sum);
    const float part = static_cast<float>(static_cast<double>(rem) * step);
    return static_cast<float>(static_cast<double>(sum) + part);
}

float AbsFractalNoise(float x, float y, float z, float s, float octaves, float lacunarity, float gain)
{
    float a = 1.0f;
    float sum = 0.0f;
    Point p{x, y, z};
    // The count is the caller's; a 64-bit counter keeps any float count defined.
    for (int64_t i = 0; i < octaves; ++i) {
        const float v = AbsTerm(p, s);
        p = Scaled(p, lacunarity);
        s = static_cast<float>(static_cast<double>(s) * lacunarity);
        sum = static_cast<float>(sum + static_cast<double>(v) * a);
        a = static_cast<float>(static_cast<double>(a) * gain);
    }
    const float rem = static_cast<float>(octaves - std::floor(octaves));
    if (rem == 0.0f) {
        return sum;
    }
    const double next = sum + static_cast<double>(AbsTerm(p, s)) * a;
    return static_cast<float>(sum + rem * (next - sum));
}

float WeightedFractalNoise(float x, float y, float z, float s, float octaves, float lacunarity, float gain)
{
    float a = 1.0f;
    float sum = 0.0f;
    Point p{x, y, z};
    for (int64_t i = 0; i < octaves; ++i) {
        const double term = a * SmoothStep(0.2f, 0.6f, s) * NoiseAt(p);
        p = Scaled(p, lacunarity);
        s = static_cast<float>(static_cast<double>(s) * lacunarity);
        sum = static_cast<float>(sum + term);
        a = static_cast<float>(static_cast<double>(a) * gain);
    }
    return sum;
}

namespace {

// Sums term(f) over f, f / 2, f / 4, ... while f >= 1; an infinite f would never halve below 1.
template <class Term>
float HalvingSum(float f, Term term)
{
    float sum = 0.0f;
    if (!std::isfinite(f)) {
        return sum;
    }
    for (; f >= 1.0f; f = static_cast<float>(f * 0.5)) {
        sum = static_cast<float>(sum + term(f));
    }
    return sum;
}

} // namespace

float Turbulence(float x, float y, float z, float f)
{
    const Point p{x, y, z};
    return HalvingSum(f, [&](float k) { return FabsF(NoiseAt(Scaled(p, k))) / k; });
}

float FractalSum(float x, float y, float z, float f)
{
    const Point p{x, y, z};
    return HalvingSum(f, [&](float k) { return static_cast<double>(NoiseAt(Scaled(p, k))) / k; });
}

float WeightedFractalSum(float x, float y, float z, float s, float f)
{
    const Point p{x, y, z};
    return HalvingSum(f, [&](float k) {
        const float ks = static_cast<float>(static_cast<double>(k) * s);
        return SmoothStep(0.2f, 0.6f, ks) * NoiseAt(Scaled(p, k)) / k;
    });
}
