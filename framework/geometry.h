// Geometry and curve routines of the utility library. Arguments are single-precision floats;
// intermediate expressions are evaluated in double precision and a value is rounded to float only where
// it is stored into a float (or passed as a float argument). Routines that compute a number return it as
// a double, unrounded: the caller rounds where it stores it.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

struct Vec2f {
    float x, y;
};

struct Vec3f {
    float x, y, z;
};

// Two integers that travel with a key (sorting).
struct KeyedEntry {
    int32_t first;
    int32_t second;
    float key;
};

// The C library's double-precision functions on float arguments.
double SqrtF(float x);
double SinF(float x);
double CosF(float x);
double LogF(float x);
double PowF(float base, float exponent);

// One edge of the Liang-Barsky clip: 1 keep, 0 reject; t0 and t1 updated in place.
int ClipTest(float p, float q, float& t0, float& t1);
// Clips the segment p0-p1 to the rectangle (boundary included); both ends unchanged when it lies
// outside.
void ClipSegmentToRect(float xMin, float yMin, float xMax, float yMax, Vec2f& p0, Vec2f& p1);

// The sine and cosine a rotation by degrees turns with: the angle in radians rounded to float, then its
// sine and cosine rounded to float.
struct SinCos {
    float s, c;
};
SinCos RotationSinCos(float degrees);

// Rotation in place by degrees (y grows downward); returns its first argument.
Vec2f& RotateVector(Vec2f& v, float degrees);
Vec2f& RotateAround(Vec2f& p, const Vec2f& centre, float degrees);
// The same by a stored sine and cosine: x c - y s, y c + x s, each product in double. The degree versions
// are these with RotationSinCos(degrees).
Vec2f& RotateVector(Vec2f& v, float s, float c);
Vec2f& RotateAround(Vec2f& p, const Vec2f& centre, float s, float c);

// The uniform Catmull-Rom spline through `count` (>= 4) knots at t in 0..1.
double CatmullRomSpline(float t, int32_t count, const float* knots);

double SmoothStep(float a, float b, float x);
double PerlinBias(float t, float b);
double PerlinGain(float t, float g);

// Routines of the library that no effect calls.
void SortByKey(KeyedEntry* entries, int32_t lo, int32_t hi);
int DistanceProject(float px, float py, float pz, float qx, float qy, float qz, float* out);
void Pack12BitPair(int32_t a, int32_t b, PF_Pixel* pixel);
void Unpack12BitPair(int32_t* a, int32_t* b, const PF_Pixel* pixel);
void SuperSampleOffsets9(int32_t x, int32_t y, float* xs, float* ys, float s);
void SuperSampleOffsets25(int32_t x, int32_t y, float* xs, float* ys, float s, float t);
double Dot2(float ax, float ay, float bx, float by);
double Dot3(float ax, float ay, float az, float bx, float by, float bz);
Vec2f Normalize2(float x, float y);
Vec3f Normalize3(float x, float y, float z);
// Through one process-wide scratch array of 1024 floats: not for concurrent use.
Vec3f CatmullRomSpline3(float t, int32_t count, const Vec3f* knots);
double Step(float edge, float x);
double LinearStep(float a, float b, float x);
double FilteredStep(float edge, float x, float width);
double CubicBezier(float t, float p0, float p1, float p2, float p3);
double Bilerp(float u, float v, float c00, float c10, float c01, float c11);
double Trilerp(float u, float v, float w, float c000, float c100, float c010, float c110, float c001, float c101,
               float c011, float c111);
double Lerp(float a, float b, float t);
double PowSwapped(float exponent, float base);
double MeanAndStdDev(int32_t count, const float* values, float* mean);
