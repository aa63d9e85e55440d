// Super-sampling: the 3 x 3 and 5 x 5 sub-sample patterns around an output pixel and their resolves.
#pragma once

#include <cstdint>

#include "framework/params.h"
#include "framework/render.h"
#include "sdk/pf_interface.h"

// Values of the pop-up "Super Sample (for Best Quality)", items "Off|High|Extreme".
enum SuperSampleMode : int16_t { kSuperSampleOff = 1, kSuperSampleHigh = 2, kSuperSampleExtreme = 3 };

inline constexpr const char* kSuperSampleLabel = "Super Sample (for Best Quality)";
inline constexpr const char* kSuperSampleItems = "Off|High|Extreme";

// The pop-up's row in a parameter table; it starts at Off.
struct SuperSampleRow {
    int32_t id = 0;
};
void AddSuperSamplePopup(ParamList& list, const SuperSampleRow& row);

// The pop-up's value; any value but High and Extreme reads as Off.
inline int16_t SuperSampleParam(PF_ParamDef* params[], int i)
{
    return PopupChoice(params, i, {.last = kSuperSampleExtreme, .otherwise = kSuperSampleOff});
}
// The steps every caller passes: half the square root of 2, and half of that.
inline constexpr float kSuperSampleStep = 0.70710677f;
inline constexpr float kSuperSampleHalfStep = 0.35355338f;

// The number of sub-samples the mode takes at this quality: 9 (High) or 25 (Extreme) at
// PF_Quality_HI, else 1. Values other than 2 and 3 act as Off.
int32_t SuperSampleCount(int32_t mode, PF_Quality quality);

// Position of sub-sample i around the pixel (x, y); nothing is written for i beyond the pattern.
void SuperSampleOffset9(int32_t i, int32_t x, int32_t y, float& xOut, float& yOut, float s);
void SuperSampleOffset25(int32_t i, int32_t x, int32_t y, float& xOut, float& yOut, float s, float t);

// Weighted means of the sub-samples in pattern order, per channel, truncated, not clamped.
void ResolveSuperSamples9Pixel8(const PF_Pixel* samples, PF_Pixel* out);
void ResolveSuperSamples9Pixel16(const PF_Pixel16* samples, PF_Pixel16* out);
void ResolveSuperSamples25Pixel8(const PF_Pixel* samples, PF_Pixel* out);
void ResolveSuperSamples25Pixel16(const PF_Pixel16* samples, PF_Pixel16* out);

// 3 x 3 pattern: corners, edge midpoints, centre, in units of the step s.
inline constexpr int kSuperSamplePattern9[9][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, 0},
                                                   {1, 0},   {0, -1}, {0, 1}, {0, 0}};

// The side of the pattern of `count` sub-samples (9 or 25, as SuperSampleCount gives above 1): 3 or 5.
inline constexpr int32_t SuperSampleSide(int32_t count) { return count == 9 ? 3 : 5; }

// The coordinates of the pattern's columns (or rows) around pixel coordinate c, in order: c - s, c, c + s
// for 9 sub-samples; c - s, c - t, c, c + t, c + s for 25 (s the step, t the half step). Writes
// SuperSampleSide(count) of them to `at`.
inline void SuperSampleAxis(int32_t count, int32_t c, float* at)
{
    const double s = kSuperSampleStep;
    if (count == 9) {
        at[0] = static_cast<float>(c + -s);
        at[1] = static_cast<float>(c + 0.0);
        at[2] = static_cast<float>(c + s);
        return;
    }
    const double t = kSuperSampleHalfStep;
    at[0] = static_cast<float>(c + -s);
    at[1] = static_cast<float>(c + -t);
    at[2] = static_cast<float>(c + 0.0);
    at[3] = static_cast<float>(c + t);
    at[4] = static_cast<float>(c + s);
}

// Per output pixel of a super-sampled twin, by the places of its sub-positions in the pattern's grid:
// asks `sampleAt(column, row, &sub)` for each of the `count` sub-positions in pattern order (column and
// row index SuperSampleAxis's coordinates of the pixel's x and y), then resolves them into `out`.
template <typename Pixel, typename SampleAt>
void SuperSampleGrid(int32_t count, SampleAt&& sampleAt, Pixel* out)
{
    Pixel sub[25];
    if (count == 9) {
        for (int32_t i = 0; i < 9; ++i) {
            sampleAt(kSuperSamplePattern9[i][0] + 1, kSuperSamplePattern9[i][1] + 1, &sub[i]);
        }
    } else {
        for (int32_t i = 0; i < 25; ++i) {
            sampleAt(i % 5, i / 5, &sub[i]);
        }
    }
    if constexpr (kDeepPixel<Pixel>) {
        count == 9 ? ResolveSuperSamples9Pixel16(sub, out) : ResolveSuperSamples25Pixel16(sub, out);
    } else {
        count == 9 ? ResolveSuperSamples9Pixel8(sub, out) : ResolveSuperSamples25Pixel8(sub, out);
    }
}

// Per output pixel of a super-sampled twin (count 9 or 25, as SuperSampleCount gives above 1): asks
// `sampleAt(px, py, &sub)` for each of the `count` sub-positions in pattern order, then resolves them
// into `out`. `sampleAt` maps, folds and samples one sub-position exactly as the plain pixel function
// does for the whole pixel. The positions are SuperSampleOffset9's and SuperSampleOffset25's, each
// column and row of the pattern placed once a pixel.
template <typename Pixel, typename SampleAt>
void SuperSamplePixel(int32_t count, int32_t x, int32_t y, SampleAt&& sampleAt, Pixel* out)
{
    float xs[5], ys[5];
    SuperSampleAxis(count, x, xs);
    SuperSampleAxis(count, y, ys);
    SuperSampleGrid(
        count, [&](int32_t column, int32_t row, Pixel* sub) { sampleAt(xs[column], ys[row], sub); }, out);
}
