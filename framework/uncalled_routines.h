// Routines of the utility library that no effect calls yet: sorting, projection, packing, vector and
// interpolation helpers. They keep the library's arithmetic rules (geometry.h). An effect that comes to
// call one moves it to geometry.h, so that this file holds only what nothing uses.
#pragma once

#include <cstdint>

#include "framework/geometry.h"
#include "sdk/pf_interface.h"

// Two integers that travel with a key (sorting).
struct KeyedEntry {
    int32_t first;
    int32_t second;
    float key;
};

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
// CatmullRomSpline of each component; (0, 0, 0) for fewer than four knots or 1024 and more.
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
