// What the lookup-table colour effects share: the "Apply To:" channel selection (the blend back toward
// the input, BlendTowardInput, comes with framework/numeric.h).
#pragma once

#include <cstdint>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

enum ApplyTo : int32_t { kApplyRgb = 1, kApplyRgba, kApplyRed, kApplyGreen, kApplyBlue, kApplyAlpha };

inline constexpr const char* kApplyToLabel = "Apply To:";
inline constexpr const char* kApplyToItems = "RGB|RGBA|Red|Green|Blue|Alpha";

// One byte a channel: 1 when the channel is mapped.
struct ChannelFlags {
    uint8_t red, green, blue, alpha;
};

// The channels an "Apply To:" value maps; an unknown value maps none.
inline ChannelFlags ChannelFlagsOf(int32_t applyTo)
{
    switch (applyTo) {
    case kApplyRgb: return {1, 1, 1, 0};
    case kApplyRgba: return {1, 1, 1, 1};
    case kApplyRed: return {1, 0, 0, 0};
    case kApplyGreen: return {0, 1, 0, 0};
    case kApplyBlue: return {0, 0, 1, 0};
    case kApplyAlpha: return {0, 0, 0, 1};
    default: return {0, 0, 0, 0};
    }
}

// The pop-up's row in a parameter table; it starts at RGB.
struct ApplyToRow {
    int32_t id = 0;
};
inline void AddApplyToPopup(ParamList& list, const ApplyToRow& row)
{
    AddPopup(list, {.name = kApplyToLabel, .id = row.id, .numChoices = 6, .dephault = kApplyRgb, .items = kApplyToItems});
}

// The channels the pop-up selects; a value no item has selects none.
inline ChannelFlags ApplyToParam(PF_ParamDef* params[], int i)
{
    return ChannelFlagsOf(PopupChoice(params, i, {.last = kApplyAlpha, .otherwise = kNoItem}));
}
