// Gradient noise in one, two and three dimensions over a lattice of period 256, and the octave sums
// built on it. The permutation and gradient tables are built once per process, on the first noise
// call, from the deliverable's generator seeded with 1; building them leaves that generator 1791
// draws past the seed. Safe to call from several threads.
//
// Coordinates go to the lattice as single-precision floats; intermediate expressions are evaluated in
// double and rounded to float only where the value is stored into a float (the gradient tables, the
// lattice steps, Noise3D's dot products and lerps, FbmNoise's amplitudes and sum, each float result).
#pragma once

#include <cstdint>

#include "framework/geometry.h"

// Lacunarity every effect passes to the octave sums: 2.186 as a float.
inline constexpr float kNoiseLacunarity = 2.186f;

// The generator behind the tables: Srand(seed), and Rand() / 32767 (0 and 1 included).
void NoiseSeed(uint32_t seed);
double NoiseRand01();

Vec3f ScaleVec3(float x, float y, float z, float k);

// Scale a pair or triple in place to unit length; a zero vector stays zero.
void NoiseNormalize2(float v[2]);
void NoiseNormalize3(float v[3]);

// Builds the tables unless they are built already (the noise functions call it themselves).
void NoiseInit();

// 0 at every lattice point, roughly within -1..1.
float Noise1D(float x);
float Noise2D(float x, float y);
float Noise3D(float x, float y, float z);

// Lattices of random draws, each filled after NoiseSeed(1) on first use; coordinates wrap.
// A 256 x 256 table of NoiseRand01 values; returns the entry at row y, column x.
double ValueLattice2(int32_t x, int32_t y);
// A 256 x 256 table of jitter pairs, refilled whenever `mode` differs from the last fill's. In mode 2
// a pair is drawn again (up to kJitterAttempts times) until its point keeps at least 0.5 from the
// points of the neighbouring cells drawn before it and at most 1.5 from the left and upper cells'.
inline constexpr int32_t kJitterAttempts = 100;
Vec2f JitterLattice2(int32_t mode, int32_t x, int32_t y);
// A 64 x 64 x 64 table of pairs (x fastest, z slowest).
Vec2f PairLattice3(int32_t x, int32_t y, int32_t z);

// ---- octave sums ---------------------------------------------------------------------------------

// |x| of a float.
double FabsF(float x);

// Fractional Brownian motion: octave i adds Noise3D at lacunarity^i times the point with amplitude
// frequency^-h; octaves is clamped to 1..27 and a fraction of an octave blends in the next one. The
// frequency and the point are scaled in double, the amplitudes and the sum stored as floats.
float FbmNoise(float x, float y, float z, float h, float lacunarity, float octaves);

// The sum of |SmoothStep(0.2, 0.6, s) x Noise3D| over octaves with amplitudes falling by `gain`, a
// fraction of an octave blending in the next; never negative. The point, the amplitude and the sum are
// kept in double, rounded to float once at the end.
float AbsFractalNoise(float x, float y, float z, float s, float octaves, float lacunarity, float gain);

// AbsFractalNoise without the absolute value and without the fractional octave.
float WeightedFractalNoise(float x, float y, float z, float s, float octaves, float lacunarity, float gain);

// Sums over the frequencies f, f / 2, f / 4, ... down to 1 of |Noise3D(f p)| / f, of Noise3D(f p) / f,
// and of SmoothStep(0.2, 0.6, f s) x Noise3D(f p) / f, in double (f p goes to Noise3D as floats). A
// frequency that is not finite sums nothing.
double Turbulence(double x, double y, double z, double f);
double FractalSum(double x, double y, double z, double f);
double WeightedFractalSum(double x, double y, double z, double s, double f);
