// Geometry and curve routines of the utility library that the effects call: segment clipping, rotation,
// the Catmull-Rom spline, ramp and bias/gain curves; the routines no effect calls yet are in
// framework/uncalled_routines.h. Arguments are single-precision floats;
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

// The uniform Catmull-Rom spline through `count` knots at t in 0..1. It takes four knots or more: with
// fewer there is no span, and the result is 0.
double CatmullRomSpline(float t, int32_t count, const float* knots);

double SmoothStep(float a, float b, float x);
double PerlinBias(float t, float b);
double PerlinGain(float t, float g);
