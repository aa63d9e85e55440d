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

// Per output pixel of a super-sampled twin (count 9 or 25, as SuperSampleCount gives above 1): asks
// `sampleAt(px, py, &sub)` for each of the `count` sub-positions in pattern order, then resolves them
// into `out`. `sampleAt` maps, folds and samples one sub-position exactly as the plain pixel function
// does for the whole pixel.
template <typename Pixel, typename SampleAt>
void SuperSamplePixel(int32_t count, int32_t x, int32_t y, SampleAt&& sampleAt, Pixel* out)
{
    Pixel sub[25];
    for (int32_t i = 0; i < count; ++i) {
        float px = 0.0f;
        float py = 0.0f;
        if (count == 9) {
            SuperSampleOffset9(i, x, y, px, py, kSuperSampleStep);
        } else {
            SuperSampleOffset25(i, x, y, px, py, kSuperSampleStep, kSuperSampleHalfStep);
        }
        sampleAt(px, py, &sub[i]);
    }
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel16)) {
        count == 9 ? ResolveSuperSamples9Pixel16(sub, out) : ResolveSuperSamples25Pixel16(sub, out);
    } else {
        count == 9 ? ResolveSuperSamples9Pixel8(sub, out) : ResolveSuperSamples25Pixel8(sub, out);
    }
}
