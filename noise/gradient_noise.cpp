#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "framework/numeric.h"
#include "noise/noise.h"

namespace {

// Entries 256..513 repeat 0..257, so that two chained lookups never need a mask.
constexpr int32_t kPeriod = 256;
constexpr int32_t kTableSize = kPeriod + kPeriod + 2;

struct GradientTables {
    int32_t permutation[kTableSize];
    float gradients1[kTableSize];
    float gradients2[kTableSize][2];
    float gradients3[kTableSize][3];
};

GradientTables tables;

float UnitDraw() { return static_cast<float>(1.0 - 2.0 * NoiseRand01()); }

void BuildTables()
{
    NoiseSeed(1);
    for (int32_t i = 0; i < kPeriod; ++i) {
        tables.permutation[i] = i;
        tables.gradients1[i] = UnitDraw();
        for (float& g : tables.gradients2[i]) {
            g = UnitDraw();
        }
        NoiseNormalize2(tables.gradients2[i]);
        for (float& g : tables.gradients3[i]) {
            g = UnitDraw();
        }
        NoiseNormalize3(tables.gradients3[i]);
    }
    for (int32_t i = kPeriod - 1; i > 0; --i) {
        const int32_t j = std::abs(TruncToInt(NoiseRand01() * 65536.0)) % kPeriod;
        const int32_t t = tables.permutation[i];
        tables.permutation[i] = tables.permutation[j];
        tables.permutation[j] = t;
    }
    for (int32_t i = 0; i < kPeriod + 2; ++i) {
        tables.permutation[kPeriod + i] = tables.permutation[i];
        tables.gradients1[kPeriod + i] = tables.gradients1[i];
        tables.gradients2[kPeriod + i][0] = tables.gradients2[i][0];
        tables.gradients2[kPeriod + i][1] = tables.gradients2[i][1];
        tables.gradients3[kPeriod + i][0] = tables.gradients3[i][0];
        tables.gradients3[kPeriod + i][1] = tables.gradients3[i][1];
        tables.gradients3[kPeriod + i][2] = tables.gradients3[i][2];
    }
}

// One coordinate on the lattice: its cell and the next (masked to the period), the offsets from both,
// and the s-curve weight of the first offset.
struct LatticeStep {
    int32_t b0, b1;
    float r0, r1;
    float s;
};

LatticeStep Step(float v)
{
    LatticeStep st;
    const float t = static_cast<float>(v + 4096.0);
    const float whole = std::trunc(t);
    // Every float of 2^32 or more is a multiple of 512, so its cell is 0; so is NaN's.
    st.b0 = std::fabs(t) < 4294967296.0f ? static_cast<int32_t>(static_cast<int64_t>(whole) & (kPeriod - 1)) : 0;
    st.b1 = (st.b0 + 1) & (kPeriod - 1);
    st.r0 = static_cast<float>(static_cast<double>(t) - whole);
    st.r1 = static_cast<float>(st.r0 - 1.0);
    st.s = static_cast<float>(static_cast<double>(st.r0) * st.r0 * (3.0 - 2.0 * st.r0));
    return st;
}

// a + t (b - a), unrounded: Noise3D rounds each lerp where it stores it, the lower forms only their result.
double LatticeLerp(double t, double a, double b) { return a + t * (b - a); }

double GradientDot2(const float g[2], float rx, float ry)
{
    return static_cast<double>(rx) * g[0] + static_cast<double>(ry) * g[1];
}

float GradientDot3(const float g[3], float rx, float ry, float rz)
{
    return static_cast<float>(static_cast<double>(rx) * g[0] + static_cast<double>(ry) * g[1] +
                              static_cast<double>(rz) * g[2]);
}

// Two renders or several pixel threads may ask for a lattice at once: each fill happens under its
// lock, and readers of the refillable one hold the lock too.
std::mutex latticeLock;

} // namespace

void NoiseSeed(uint32_t seed) { Srand(seed); }

double NoiseRand01() { return Rand() / 32767.0; }

Vec3f ScaleVec3(float x, float y, float z, float k)
{
    return {static_cast<float>(static_cast<double>(x) * k), static_cast<float>(static_cast<double>(y) * k),
            static_cast<float>(static_cast<double>(z) * k)};
}

void NoiseNormalize2(float v[2])
{
    const float sum = static_cast<float>(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1]);
    const float factor = sum == 0.0f ? 0.0f : static_cast<float>(1.0 / SqrtF(sum));
    v[0] = static_cast<float>(static_cast<double>(v[0]) * factor);
    v[1] = static_cast<float>(static_cast<double>(v[1]) * factor);
}

void NoiseNormalize3(float v[3])
{
    const float sum = static_cast<float>(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                                         static_cast<double>(v[2]) * v[2]);
    const float factor = sum == 0.0f ? 0.0f : static_cast<float>(1.0 / SqrtF(sum));
    for (int k = 0; k < 3; ++k) {
        v[k] = static_cast<float>(static_cast<double>(v[k]) * factor);
    }
}

void NoiseInit()
{
    // Once per process, whichever thread comes first; the others wait for the finished tables.
    static const bool built = (BuildTables(), true);
    (void)built;
}

float Noise1D(float x)
{
    NoiseInit();
    const LatticeStep sx = Step(x);
    const int32_t* p = tables.permutation;
    const double u = static_cast<double>(sx.r0) * tables.gradients1[p[sx.b0]];
    const double v = static_cast<double>(sx.r1) * tables.gradients1[p[sx.b1]];
    return static_cast<float>(LatticeLerp(sx.s, u, v));
}

float Noise2D(float x, float y)
{
    NoiseInit();
    const LatticeStep sx = Step(x), sy = Step(y);
    const int32_t* p = tables.permutation;
    const int32_t i = p[sx.b0], j = p[sx.b1];
    const int32_t b00 = p[i + sy.b0], b10 = p[j + sy.b0], b01 = p[i + sy.b1], b11 = p[j + sy.b1];
    const auto& g = tables.gradients2;
    // Only the result is rounded to float.
    const double a = LatticeLerp(sx.s, GradientDot2(g[b00], sx.r0, sy.r0), GradientDot2(g[b10], sx.r1, sy.r0));
    const double b = LatticeLerp(sx.s, GradientDot2(g[b01], sx.r0, sy.r1), GradientDot2(g[b11], sx.r1, sy.r1));
    return static_cast<float>(LatticeLerp(sy.s, a, b));
}

float Noise3D(float x, float y, float z)
{
    NoiseInit();
    const LatticeStep sx = Step(x), sy = Step(y), sz = Step(z);
    const int32_t* p = tables.permutation;
    const int32_t i = p[sx.b0], j = p[sx.b1];
    const int32_t b00 = p[i + sy.b0], b10 = p[j + sy.b0], b01 = p[i + sy.b1], b11 = p[j + sy.b1];
    const auto& g = tables.gradients3;

    // The dot products of the eight corners' gradients with the offsets from them, mixed along x, y, z.
    // Every dot product and lerp is rounded to float.
    const auto plane = [&](int32_t bz, float rz) {
        const float a = static_cast<float>(LatticeLerp(sx.s, GradientDot3(g[b00 + bz], sx.r0, sy.r0, rz),
                                                       GradientDot3(g[b10 + bz], sx.r1, sy.r0, rz)));
        const float b = static_cast<float>(LatticeLerp(sx.s, GradientDot3(g[b01 + bz], sx.r0, sy.r1, rz),
                                                       GradientDot3(g[b11 + bz], sx.r1, sy.r1, rz)));
        return static_cast<float>(LatticeLerp(sy.s, a, b));
    };
    const float c = plane(sz.b0, sz.r0);
    const float d = plane(sz.b1, sz.r1);
    return static_cast<float>(LatticeLerp(sz.s, c, d));
}

// ---- lattices of draws ---------------------------------------------------------------------------

namespace {

constexpr int32_t kLattice = 256;
constexpr int32_t kPairLattice = 64;

double valueLattice[kLattice][kLattice];
float jitterLattice[kLattice][kLattice][2];
int32_t jitterMode = -1;
float pairLattice[kPairLattice * kPairLattice * kPairLattice][2];

// A draw stored into a table of float pairs.
float Draw() { return static_cast<float>(NoiseRand01()); }

double Distance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// Whether cell (x, y)'s point with jitter (jx, jy) keeps its distances to the cells drawn before it
// (row by row): at least 0.5 from each neighbour, at most 1.5 from the left and upper ones.
bool JitterFits(int32_t x, int32_t y, float jx, float jy)
{
    const struct {
        int32_t dx, dy;
        bool near;
    } neighbours[] = {{-1, 0, true}, {0, -1, true}, {-1, -1, false}, {1, -1, false}};
    for (const auto& n : neighbours) {
        const int32_t nx = x + n.dx, ny = y + n.dy;
        if (nx < 0 || nx >= kLattice || ny < 0) {
            continue;
        }
        const double d = Distance(x + static_cast<double>(jx), y + static_cast<double>(jy),
                                  nx + static_cast<double>(jitterLattice[ny][nx][0]),
                                  ny + static_cast<double>(jitterLattice[ny][nx][1]));
        if (d < 0.5 || (n.near && d > 1.5)) {
            return false;
        }
    }
    return true;
}

void FillJitter(int32_t mode)
{
    NoiseSeed(1);
    for (int32_t y = 0; y < kLattice; ++y) {
        for (int32_t x = 0; x < kLattice; ++x) {
            float jx = Draw();
            float jy = Draw();
            // The attempts are bounded: past them the last draw stands.
            for (int32_t attempt = 1; mode == 2 && attempt < kJitterAttempts && !JitterFits(x, y, jx, jy); ++attempt) {
                jx = Draw();
                jy = Draw();
            }
            jitterLattice[y][x][0] = jx;
            jitterLattice[y][x][1] = jy;
        }
    }
    jitterMode = mode;
}

} // namespace

double ValueLattice2(int32_t x, int32_t y)
{
    static const bool filled = [] {
        std::lock_guard<std::mutex> lock(latticeLock);
        NoiseSeed(1);
        for (auto& row : valueLattice) {
            for (double& v : row) {
                v = NoiseRand01();
            }
        }
        return true;
    }();
    (void)filled;
    return valueLattice[y & (kLattice - 1)][x & (kLattice - 1)];
}

Vec2f JitterLattice2(int32_t mode, int32_t x, int32_t y)
{
    std::lock_guard<std::mutex> lock(latticeLock);
    if (mode != jitterMode) {
        FillJitter(mode);
    }
    const float* p = jitterLattice[y & (kLattice - 1)][x & (kLattice - 1)];
    return {p[0], p[1]};
}

Vec2f PairLattice3(int32_t x, int32_t y, int32_t z)
{
    static const bool filled = [] {
        std::lock_guard<std::mutex> lock(latticeLock);
        NoiseSeed(1);
        for (auto& pair : pairLattice) {
            pair[0] = Draw();
            pair[1] = Draw();
        }
        return true;
    }();
    (void)filled;
    const int32_t m = kPairLattice - 1;
    const float* p = pairLattice[(x & m) + kPairLattice * (y & m) + kPairLattice * kPairLattice * (z & m)];
    return {p[0], p[1]};
}
