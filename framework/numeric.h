// Float-to-integer conversions that are defined for every input, and the random generator that the
// effects draw from.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "sdk/pf_fixed.h" // TruncToInt and the 16.16 conversions
#include "sdk/pf_interface.h"

// trunc(v) clamped into 0..last (last >= 0), for indexing a table of last + 1 entries; NaN gives 0. Compared
// before it is converted: below 1 it truncates to 0 or less, from last up to last or more.
inline int32_t ClampIndex(double v, int32_t last)
{
    if (!(v >= 1.0)) {
        return 0;
    }
    return v >= last ? last : static_cast<int32_t>(v);
}

// trunc(out + b x (in - out)): b 0 keeps out, 1 gives in back.
inline int32_t BlendTowardInput(int32_t out, int32_t in, double b) { return TruncToInt(out + b * (in - out)); }

// ---- C library results stored into a float ----------------------------------------------------------
// A hypot or pow whose double result is stored straight into a float: a double computed here, within a
// few ulps of the library's, rounds to the same float unless it lies that close to a boundary between two
// floats. Only there is the library asked, so the float is the library's on every input.

// The float that every double within kFloatSafeSteps representable steps of v rounds to, in `out`; false
// when there is none (v near a boundary between floats, not finite, or within that many steps of 0).
inline constexpr uint64_t kFloatSafeSteps = 16;

inline bool FloatOfEveryNeighbour(double v, float& out)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const uint64_t belowBits = bits - kFloatSafeSteps; // wraps to a NaN at 0: no answer
    const uint64_t aboveBits = bits + kFloatSafeSteps; // past the largest double: an infinity or a NaN
    double below, above;
    std::memcpy(&below, &belowBits, sizeof below);
    std::memcpy(&above, &aboveBits, sizeof above);
    // Rounding keeps order, so two equal ends take everything between them to the same float.
    const float low = static_cast<float>(below);
    if (!(v > 0.0) || low != static_cast<float>(above)) {
        return false;
    }
    out = low;
    return true;
}

// float(hypot(a, b)) as `hypot` (the C library's) gives it. The squares of floats are exact in double;
// the square root of their rounded sum lies within two ulps of the exact hypot.
template <typename Hypot>
inline float FloatHypot(float a, float b, Hypot&& hypot)
{
    const double near = std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b);
    float f;
    if (FloatOfEveryNeighbour(near, f)) {
        return f;
    }
    return static_cast<float>(hypot(a, b));
}

// float(pow(v, 2.0)) as `pow` (the C library's) gives it; v x v is the correctly rounded square.
template <typename Pow>
inline float FloatSquare(double v, Pow&& pow)
{
    float f;
    if (FloatOfEveryNeighbour(v * v, f)) {
        return f;
    }
    return static_cast<float>(pow(v, 2.0));
}

// A 16-bit channel as a table index: the host's full scale is 32768, anything above reads as 32768.
inline uint32_t Channel16(uint16_t v) { return v > 32768u ? 32768u : v; }

// The deliverable's own generator (the C library's differs between platforms and is shared by every
// library of a process): a 15-bit linear congruential sequence, the same everywhere, safe to call from
// several threads. Rand returns 0..32767.
void Srand(uint32_t seed);
int32_t Rand();
inline constexpr int32_t kRandMax = 32767;

// One step of the sequence: a draw moves the state s to s x 1103515245 + 12345 and returns bits 16..30 of
// the new state.
inline constexpr uint32_t NextRandState(uint32_t s) { return s * 1103515245u + 12345u; }
inline constexpr int32_t RandOfState(uint32_t s) { return static_cast<int32_t>((s >> 16) & 0x7FFFu); }

// The state `n` draws after `state` (n modulo 2^32, the sequence's period), in four steps.
uint32_t RandStateAfter(uint32_t state, uint32_t n);

// Draws of one's own from a state: the numbers Rand would give from it, in the same order.
struct RandRun {
    uint32_t state;
    int32_t Next()
    {
        state = NextRandState(state);
        return RandOfState(state);
    }
};

// Draws laid out by pixel, for pixel functions that draw. A host may call them in any order and on any
// thread; each pixel takes the draws that a host calling every pixel of the area in rows, top to bottom
// and x ascending, would have handed it, so that a frame's pixels never depend on the threads.
struct RowOrderDraws {
    uint32_t first; // the state before the area's first draw
    int32_t left, top, width;
    uint32_t perPixel;
};

// Takes `perPixel` draws for each pixel of the area of `width` x `height` pixels from (left, top), in that
// order: the generator moves past all of them at once, to where the draws one by one would leave it.
RowOrderDraws TakeRowOrderDraws(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t perPixel);

// The draws of pixel (x, y) of the area, the first of them first.
inline RandRun DrawsOfPixel(const RowOrderDraws& draws, int32_t x, int32_t y)
{
    const uint32_t index = static_cast<uint32_t>(y - draws.top) * static_cast<uint32_t>(draws.width) +
                           static_cast<uint32_t>(x - draws.left);
    return {RandStateAfter(draws.first, index * draws.perPixel)};
}
