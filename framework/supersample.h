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

// Per output pixel of a super-sampled twin (count 9 or 25, as SuperSampleCount gives above 1): asks
// `sampleAt(px, py, &sub)` for each of the `count` sub-positions in pattern order, then resolves them
// into `out`. `sampleAt` maps, folds and samples one sub-position exactly as the plain pixel function
// does for the whole pixel. The positions are SuperSampleOffset9's and SuperSampleOffset25's, each
// column and row of the pattern placed once a pixel.
template <typename Pixel, typename SampleAt>
void SuperSamplePixel(int32_t count, int32_t x, int32_t y, SampleAt&& sampleAt, Pixel* out)
{
    Pixel sub[25];
    const double s = kSuperSampleStep;
    if (count == 9) {
        const float xs[3] = {static_cast<float>(x + -s), static_cast<float>(x + 0.0), static_cast<float>(x + s)};
        const float ys[3] = {static_cast<float>(y + -s), static_cast<float>(y + 0.0), static_cast<float>(y + s)};
        for (int32_t i = 0; i < 9; ++i) {
            sampleAt(xs[kSuperSamplePattern9[i][0] + 1], ys[kSuperSamplePattern9[i][1] + 1], &sub[i]);
        }
    } else {
        const double t = kSuperSampleHalfStep;
        const float xs[5] = {static_cast<float>(x + -s), static_cast<float>(x + -t), static_cast<float>(x + 0.0),
                             static_cast<float>(x + t), static_cast<float>(x + s)};
        const float ys[5] = {static_cast<float>(y + -s), static_cast<float>(y + -t), static_cast<float>(y + 0.0),
                             static_cast<float>(y + t), static_cast<float>(y + s)};
        for (int32_t i = 0; i < 25; ++i) {
            sampleAt(xs[i % 5], ys[i / 5], &sub[i]);
        }
    }
    if constexpr (kDeepPixel<Pixel>) {
        count == 9 ? ResolveSuperSamples9Pixel16(sub, out) : ResolveSuperSamples25Pixel16(sub, out);
    } else {
        count == 9 ? ResolveSuperSamples9Pixel8(sub, out) : ResolveSuperSamples25Pixel8(sub, out);
    }
}
