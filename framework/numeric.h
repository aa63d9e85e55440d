// Float-to-integer conversions that are defined for every input, and the random generator that the
// effects draw from.
#pragma once

#include <cstdint>

#include "sdk/pf_fixed.h" // TruncToInt and the 16.16 conversions
#include "sdk/pf_interface.h"

// trunc(v) clamped into 0..last, for indexing a table of last + 1 entries; NaN gives 0.
inline int32_t ClampIndex(double v, int32_t last)
{
    const int32_t i = TruncToInt(v);
    if (i < 0) {
        return 0;
    }
    return i > last ? last : i;
}

// trunc(out + b x (in - out)): b 0 keeps out, 1 gives in back.
inline int32_t BlendTowardInput(int32_t out, int32_t in, double b) { return TruncToInt(out + b * (in - out)); }

// A 16-bit channel as a table index: the host's full scale is 32768, anything above reads as 32768.
inline uint32_t Channel16(uint16_t v) { return v > 32768u ? 32768u : v; }

// The deliverable's own generator (the C library's differs between platforms and is shared by every
// library of a process): a 15-bit linear congruential sequence, the same everywhere, safe to call from
// several threads. Rand returns 0..32767.
void Srand(uint32_t seed);
int32_t Rand();
inline constexpr int32_t kRandMax = 32767;
