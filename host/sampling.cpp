// subpixel_sample(16) and area_sample(16).
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/pixels.h"
#include "host/services.h"

namespace host::detail {

namespace {

// ---- sampling ---------------------------------------------------------------------------------------

template <class Pixel>
inline Pixel Fetch(const PF_EffectWorld* w, int64_t x, int64_t y)
{
    if (x < 0 || y < 0 || x >= w->width || y >= w->height) {
        return Pixel{};
    }
    return Row<const Pixel>(w, y)[x];
}

// Two pixels mixed with the weights 65536 - f and f, rounded to nearest: the bilinear mix of a position
// on a whole column or row, whose other two pixels weigh nothing. (65536 w + 2^31) >> 32 is
// (w + 2^15) >> 16, so the bytes are the four-pixel mix's.
template <class Pixel>
Pixel LinearMix(const Pixel& p0, const Pixel& p1, uint32_t f)
{
    const uint32_t g = 65536 - f;
    using C = decltype(Pixel{}.alpha);
    auto mix = [&](C a, C b) { return static_cast<C>((uint64_t{g} * a + uint64_t{f} * b + 32768) >> 16); };
    Pixel out;
    out.alpha = mix(p0.alpha, p1.alpha);
    out.red = mix(p0.red, p1.red);
    out.green = mix(p0.green, p1.green);
    out.blue = mix(p0.blue, p1.blue);
    return out;
}

// BilinearMix of the pixel pairs at r0 and r1 (p00 and p10 side by side, p01 and p11 below them) at the
// fractions fx, fy of 1 to 65535, into *out, the same integers in SSE2 where there is SSE2: each row's
// two pixels weighted in 32-bit lanes (x0 + x1 = 65536 keeps a 16-bit channel's sum below 2^32), then
// the two rows in 64-bit lanes, rounded and shifted as the scalar mix does.
template <class Pixel>
inline void InteriorMix(const Pixel* r0, const Pixel* r1, uint32_t fx, uint32_t fy, Pixel* out)
{
#if defined(__SSE2__)
    const auto rowPair = [](const Pixel* r) {
        if constexpr (sizeof(Pixel) == sizeof(PF_Pixel)) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)), _mm_setzero_si128());
        } else {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
        }
    };
    const auto x0 = static_cast<int16_t>(65536 - fx), x1 = static_cast<int16_t>(fx);
    const __m128i wx = _mm_setr_epi16(x0, x0, x0, x0, x1, x1, x1, x1);
    // A row's four channels: the left pixel's times x0 plus the right pixel's times x1, in 32 bits.
    const auto rowMix = [&](__m128i pair) {
        const __m128i lo = _mm_mullo_epi16(pair, wx), hi = _mm_mulhi_epu16(pair, wx);
        return _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
    };
    const __m128i top = rowMix(rowPair(r0)), bottom = rowMix(rowPair(r1));
    const __m128i y0 = _mm_set1_epi32(static_cast<int32_t>(65536 - fy)), y1 = _mm_set1_epi32(static_cast<int32_t>(fy));
    const __m128i half = _mm_set1_epi64x(int64_t{1} << 31);
    // Channels 0 and 2 in the even lanes, 1 and 3 in the odd ones; each 64-bit sum's high half is the result.
    const __m128i even = _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(top, y0), _mm_mul_epu32(bottom, y1)), half);
    const __m128i odd = _mm_add_epi64(
        _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(top, 32), y0), _mm_mul_epu32(_mm_srli_epi64(bottom, 32), y1)), half);
    const __m128i high = _mm_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000u));
    const __m128i channels = _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, high)); // 4 x 32 bits
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel)) {
        const __m128i words = _mm_packs_epi32(channels, channels); // every channel is at most 255
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out, &bytes, sizeof bytes);
    } else {
        // The low 16 bits of each lane, in order (a 16-bit channel may pass 32767, so no signed pack).
        __m128i words = _mm_shufflelo_epi16(channels, _MM_SHUFFLE(3, 3, 2, 0));
        words = _mm_shufflehi_epi16(words, _MM_SHUFFLE(3, 3, 2, 0));
        words = _mm_shuffle_epi32(words, _MM_SHUFFLE(3, 3, 2, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), words);
    }
#else
    *out = BilinearMix(r0[0], r0[1], r1[0], r1[1], fx, fy);
#endif
}

// Bilinear between the four pixels around (x, y) in 16.16, outside pixels transparent black, each
// channel (alpha included) on its own, rounded to nearest. A whole-pixel position is that pixel; a
// position on a whole column or row mixes the two pixels that carry weight.
template <class Pixel>
Pixel Bilinear(const PF_EffectWorld* w, PF_Fixed x, PF_Fixed y)
{
    const int64_t ix = x >> 16;
    const int64_t iy = y >> 16;
    const uint32_t fx = static_cast<uint32_t>(x) & 0xFFFFu;
    const uint32_t fy = static_cast<uint32_t>(y) & 0xFFFFu;
    if (fx == 0 || fy == 0) {
        if (fy == 0) {
            return fx == 0 ? Fetch<Pixel>(w, ix, iy)
                           : LinearMix(Fetch<Pixel>(w, ix, iy), Fetch<Pixel>(w, ix + 1, iy), fx);
        }
        return LinearMix(Fetch<Pixel>(w, ix, iy), Fetch<Pixel>(w, ix, iy + 1), fy);
    }
    if (ix >= 0 && iy >= 0 && ix + 1 < w->width && iy + 1 < w->height) {
        Pixel out;
        InteriorMix(Row<const Pixel>(w, iy) + ix, Row<const Pixel>(w, iy + 1) + ix, fx, fy, &out);
        return out;
    }
    return BilinearMix(Fetch<Pixel>(w, ix, iy), Fetch<Pixel>(w, ix + 1, iy), Fetch<Pixel>(w, ix, iy + 1),
                       Fetch<Pixel>(w, ix + 1, iy + 1), fx, fy);
}

// Weights of one axis for area sampling, in 1/65536 pixel: with a radius, the overlap of pixel i
// (from i - 0.5 to i + 0.5) with the box c - r .. c + r; without one, the linear weights of the two
// pixels around c.
struct AxisWeights {
    int64_t c, r;
    int64_t first, last; // pixels that may carry weight, within the image
    int64_t total;       // the sum of the weights of every pixel, inside the image or not

    AxisWeights(PF_Fixed centre, PF_Fixed radius, int32_t size) : c(centre), r(radius > 0 ? radius : 0)
    {
        if (r > 0) {
            first = FloorDiv(c - r - 32768, 65536);
            last = FloorDiv(c + r + 32768, 65536);
            total = 2 * r;
        } else {
            first = c >> 16;
            last = first + 1;
            total = 65536;
        }
        first = std::max<int64_t>(first, 0);
        last = std::min<int64_t>(last, static_cast<int64_t>(size) - 1);
    }

    int64_t operator()(int64_t i) const
    {
        if (r > 0) {
            const int64_t lo = std::max(c - r, i * 65536 - 32768);
            const int64_t hi = std::min(c + r, i * 65536 + 32768);
            return hi > lo ? hi - lo : 0;
        }
        const int64_t f = c & 0xFFFF;
        return i == (c >> 16) ? 65536 - f : f;
    }
};

// The weighted mean over the box of radii (rx, ry) around (x, y); outside pixels count as
// transparent black; radii 0 on both axes give the bilinear sample.
template <class Pixel>
Pixel AreaMean(const PF_EffectWorld* w, PF_Fixed x, PF_Fixed y, PF_Fixed rx, PF_Fixed ry)
{
    if (rx <= 0 && ry <= 0) {
        return Bilinear<Pixel>(w, x, y);
    }
    const AxisWeights ax(x, rx, w->width);
    const AxisWeights ay(y, ry, w->height);
    // Column weights once per call when the box is narrow enough (the usual case).
    constexpr int64_t kCached = 128;
    int64_t cached[kCached];
    const bool cache = ax.last - ax.first < kCached;
    if (cache) {
        for (int64_t i = ax.first; i <= ax.last; ++i) {
            cached[i - ax.first] = ax(i);
        }
    }
    double sum[4] = {0, 0, 0, 0};
    for (int64_t j = ay.first; j <= ay.last; ++j) {
        const int64_t wy = ay(j);
        if (wy == 0) {
            continue;
        }
        const Pixel* row = Row<const Pixel>(w, j);
        int64_t rowSum[4] = {0, 0, 0, 0};
        for (int64_t i = ax.first; i <= ax.last; ++i) {
            const int64_t wx = cache ? cached[i - ax.first] : ax(i);
            rowSum[0] += wx * row[i].alpha;
            rowSum[1] += wx * row[i].red;
            rowSum[2] += wx * row[i].green;
            rowSum[3] += wx * row[i].blue;
        }
        for (int k = 0; k < 4; ++k) {
            sum[k] += static_cast<double>(wy) * static_cast<double>(rowSum[k]);
        }
    }
    const double norm = static_cast<double>(ax.total) * static_cast<double>(ay.total);
    using C = decltype(Pixel{}.alpha);
    auto value = [&](double s) { return static_cast<C>(std::floor(s / norm + 0.5)); };
    Pixel out;
    out.alpha = value(sum[0]);
    out.red = value(sum[1]);
    out.green = value(sum[2]);
    out.blue = value(sum[3]);
    return out;
}

template <class Pixel, bool kArea>
PF_Err Sample(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, Pixel* dst_pixel)
{
    constexpr bool kDeep = sizeof(Pixel) == sizeof(PF_Pixel16);
    EffectState* e = FromRef(effect_ref);
    if (e != nullptr && e->host->recording.load(std::memory_order_relaxed)) {
        SampleCall call;
        call.area = kArea;
        call.deep = kDeep;
        call.x = x;
        call.y = y;
        if (params != nullptr) {
            call.xRadius = params->x_radius;
            call.yRadius = params->y_radius;
            call.src = params->src;
        }
        call.pixelX = ThisPixel().x;
        call.pixelY = ThisPixel().y;
        e->host->RecordSample(call);
    }
    if (dst_pixel == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (params == nullptr || params->src == nullptr || params->src->data == nullptr) {
        *dst_pixel = Pixel{};
        return PF_Err_NONE;
    }
    if (IsDeepWorld(params->src) != kDeep) {
        *dst_pixel = Pixel{};
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if constexpr (kArea) {
        *dst_pixel = AreaMean<Pixel>(params->src, x, y, params->x_radius, params->y_radius);
    } else {
        *dst_pixel = Bilinear<Pixel>(params->src, x, y);
    }
    return PF_Err_NONE;
}

} // namespace

PF_Err SubpixelSample8(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* out)
{
    return Sample<PF_Pixel, false>(ref, x, y, params, out);
}
PF_Err SubpixelSample16(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* out)
{
    return Sample<PF_Pixel16, false>(ref, x, y, params, out);
}
PF_Err AreaSample8(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* out)
{
    return Sample<PF_Pixel, true>(ref, x, y, params, out);
}
PF_Err AreaSample16(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* out)
{
    return Sample<PF_Pixel16, true>(ref, x, y, params, out);
}

} // namespace host::detail
