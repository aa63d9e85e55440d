/*
 * Computes super-sampling for effects. SuperSampleCount picks 1, 9 or 25 samples from the mode and
 * render quality. The Offset functions give each sample's position around a pixel. The Resolve
 * functions fold the samples into one output pixel by a weighted sum per channel. The samples
 * passed to a Resolve must be in the same index order the matching Offset function uses.
 */
#include "framework/supersample.h"

namespace {

// Each factor lies just above the reciprocal of its weight sum, so that full scale survives the
// truncation.
constexpr double kEdgeWeight = 0.7071067811865476;
constexpr float kNormalise9 = 0.09235074f;
constexpr float kNormalise25 = 0.011363637f;

// 5 x 5 weights, row-major (sum 88).
constexpr int32_t kWeights25[25] = {
    1, 2, 3,  2, 1, //
    2, 4, 5,  4, 2, //
    3, 5, 20, 5, 3, //
    2, 4, 5,  4, 2, //
    1, 2, 3,  2, 1,
};

// Scales a pattern entry by the spacing s. For example, an entry of -1 with s 0.25 gives -0.25.
double Offset(int unit, float s) { return unit * static_cast<double>(s); }

// Offset of column (or row) c of the 5 x 5 pattern: -s, -t, 0, +t, +s.
double Offset25(int32_t c, float s, float t)
{
    switch (c) {
    case 0: return -static_cast<double>(s);
    case 1: return -static_cast<double>(t);
    case 3: return t;
    case 4: return s;
    default: return 0.0;
    }
}

template <typename Pixel, typename Channel>
Channel Resolve9Channel(const Pixel* p, Channel Pixel::*ch)
{
    // Samples 0-3 weigh 1, samples 4-7 weigh kEdgeWeight, and sample 8 weighs 4. With all nine at
    // 255, the sum is 1020 + 721.25 + 1020 = 2761.25, and multiplied by kNormalise9 it truncates
    // to 255.
    const int32_t corners = p[0].*ch + p[1].*ch + p[2].*ch + p[3].*ch;
    const int32_t edges = p[4].*ch + p[5].*ch + p[6].*ch + p[7].*ch;
    const double v =
        (corners + edges * kEdgeWeight + 4 * static_cast<int32_t>(p[8].*ch)) * static_cast<double>(kNormalise9);
    // Bounded by the channel's range: no clamp needed, none wanted.
    return static_cast<Channel>(static_cast<int32_t>(v));
}

template <typename Pixel, typename Channel>
Channel Resolve25Channel(const Pixel* p, Channel Pixel::*ch)
{
    int32_t sum = 0;
    for (int i = 0; i < 25; ++i) {
        // The sum fits in int32_t even at 16 bits: 32768 × 88 is 2883584. All 25 samples at 255
        // give 22440, which scales to 255.
        sum += kWeights25[i] * static_cast<int32_t>(p[i].*ch);
    }
    return static_cast<Channel>(static_cast<int32_t>(sum * static_cast<double>(kNormalise25)));
}

template <typename Pixel>
void Resolve9(const Pixel* samples, Pixel* out)
{
    out->alpha = Resolve9Channel(samples, &Pixel::alpha);
    out->red = Resolve9Channel(samples, &Pixel::red);
    out->green = Resolve9Channel(samples, &Pixel::green);
    out->blue = Resolve9Channel(samples, &Pixel::blue);
}

template <typename Pixel>
void Resolve25(const Pixel* samples, Pixel* out)
{
    out->alpha = Resolve25Channel(samples, &Pixel::alpha);
    out->red = Resolve25Channel(samples, &Pixel::red);
    out->green = Resolve25Channel(samples, &Pixel::green);
    out->blue = Resolve25Channel(samples, &Pixel::blue);
}

} // namespace

int32_t SuperSampleCount(int32_t mode, PF_Quality quality)
{
    // Anything below high quality renders one sample, whatever the mode.
    if (quality != PF_Quality_HI) {
        return 1;
    }
    if (mode == kSuperSampleHigh) {
        return 9;
    }
    if (mode == kSuperSampleExtreme) {
        return 25;
    }
    // Any mode other than high or extreme, including off, gives 1.
    return 1;
}

void SuperSampleOffset9(int32_t i, int32_t x, int32_t y, float& xOut, float& yOut, float s)
{
    // An index outside 0-8 leaves xOut and yOut as they were.
    if (i < 0 || i > 8) {
        return;
    }
    xOut = static_cast<float>(x + Offset(kSuperSamplePattern9[i][0], s));
    yOut = static_cast<float>(y + Offset(kSuperSamplePattern9[i][1], s));
}

void SuperSampleOffset25(int32_t i, int32_t x, int32_t y, float& xOut, float& yOut, float s, float t)
{
    if (i < 0 || i > 24) {
        return;
    }
    // The column is i % 5 and the row is i / 5. For example, i = 7 gives column 2 and row 1, which
    // lands at (x, y - t).
    xOut = static_cast<float>(x + Offset25(i % 5, s, t));
    yOut = static_cast<float>(y + Offset25(i / 5, s, t));
}

void ResolveSuperSamples9Pixel8(const PF_Pixel* samples, PF_Pixel* out) { Resolve9(samples, out); }
void ResolveSuperSamples9Pixel16(const PF_Pixel16* samples, PF_Pixel16* out) { Resolve9(samples, out); }
void ResolveSuperSamples25Pixel8(const PF_Pixel* samples, PF_Pixel* out) { Resolve25(samples, out); }
void ResolveSuperSamples25Pixel16(const PF_Pixel16* samples, PF_Pixel16* out) { Resolve25(samples, out); }

// clang-format off
void AddSuperSamplePopup(ParamList& list, const SuperSampleRow& row)
{
    // Only the id comes from the row. The label, the three items and the default of off are the
    // same for every effect.
    AddPopup(list, {.name = kSuperSampleLabel, .id = row.id, .numChoices = 3, .dephault = kSuperSampleOff,
                    .items = kSuperSampleItems});
}
// clang-format on
