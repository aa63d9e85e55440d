// 16.16 fixed point as both sides of the interface convert it. Two rounding rules are in use, each written
// once here and named by what it does:
//
//   FixedAddHalfTruncated   v x 65536 + 0.5, truncated toward zero: how an effect hands a position to the
//                           host's samplers. Only values that are not negative come out rounded to
//                           nearest (-0.01 gives -654, not -655).
//   FixedRoundedNearest     v x 65536 rounded to nearest, halves away from zero: how a parameter's bounds,
//                           default and the values a user sets are stored.
//
// Both saturate at the ends of int32 and give 0 for NaN, so any double converts without undefined
// behaviour.
#pragma once

#include <cmath>
#include <cstdint>

#include "sdk/pf_interface.h"

inline constexpr double kFixedOne = 65536.0;

// v truncated toward zero into int32; NaN gives 0, values beyond the range give the nearest end.
inline int32_t TruncToInt(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

inline PF_Fixed FixedAddHalfTruncated(double v) { return TruncToInt(v * kFixedOne + 0.5); }

// The rounded 16.16 units of v before they are narrowed to int32: for checking a value against a range.
inline double FixedUnitsRoundedNearest(double v) { return std::round(v * kFixedOne); }

inline PF_Fixed FixedRoundedNearest(double v) { return TruncToInt(FixedUnitsRoundedNearest(v)); }

inline double FixedToDouble(PF_Fixed v) { return v / kFixedOne; }
