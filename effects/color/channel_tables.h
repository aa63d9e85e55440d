// What the lookup-table colour effects share. Render fills a table of the output's depth from the
// effect's curve (256 entries at 8 bits, 32769 at 16), and the pixel rule replaces each selected channel
// by its entry; the "Apply To:" pop-up selects channels, and a blend can lead back toward the input:
//
//     FillTableOfDepth(output, ctx.toneTable, ctx.toneTable16, [&](int32_t i, int32_t max) { return ...; });
//
//     struct Tone : PixelFunctions<Tone, Context> {
//         template <typename Pixel>
//         static void Apply(const Context& ctx, int32_t, int32_t, const Pixel& in, Pixel* out)
//         {
//             MapSelectedChannels(TableOfDepth<Pixel>(ctx.toneTable, ctx.toneTable16), selected, out);
//         }
//     };
//
// A Context holding a 16-bit table is over 64 KB: it lives in RenderMemory, not on the stack.
#pragma once

#include <cstdint>

#include "framework/channels.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "sdk/pf_interface.h"

// ---- the "Apply To:" pop-up ----------------------------------------------------------------------------

enum ApplyTo : int16_t { kApplyRgb = 1, kApplyRgba, kApplyRed, kApplyGreen, kApplyBlue, kApplyAlpha };

inline constexpr const char* kApplyToLabel = "Apply To:";
inline constexpr const char* kApplyToItems = "RGB|RGBA|Red|Green|Blue|Alpha";

// The channels an "Apply To:" value maps; an unknown value maps none.
inline ChannelFlags ChannelFlagsOf(int32_t applyTo)
{
    switch (applyTo) {
    case kApplyRgb: return kRgbChannels;
    case kApplyRgba: return kAllChannels;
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
// clang-format off
inline void AddApplyToPopup(ParamList& list, const ApplyToRow& row)
{
    AddPopup(list, {.name = kApplyToLabel, .id = row.id, .numChoices = 6, .dephault = kApplyRgb,
                    .items = kApplyToItems});
}
// clang-format on

// The channels the pop-up selects; a value no item has selects none.
inline ChannelFlags ApplyToParam(PF_ParamDef* params[], int i)
{
    return ChannelFlagsOf(PopupChoice(params, i, {.last = kApplyAlpha, .otherwise = kNoItem}));
}

// ---- tables ------------------------------------------------------------------------------------------

// Entries 0..max of a table (max 255 or 32768): entry i is curve(i), a number in channel units,
// truncated toward zero and clamped into 0..max.
template <typename Entry, typename Curve>
void FillChannelTable(Entry* table, int32_t max, Curve&& curve)
{
    for (int32_t i = 0; i <= max; ++i) {
        table[i] = static_cast<Entry>(ClampIndex(curve(i), max));
    }
}

// The table of the output's depth only: table16 (0..32768) for a deep output, else table8 (0..255);
// curve(i, max) gives entry i at full scale max.
template <typename Curve>
void FillTableOfDepth(const PF_EffectWorld* output, uint8_t* table8, uint16_t* table16, Curve&& curve)
{
    if (IsDeep(output)) {
        FillChannelTable(table16, 32768, [&](int32_t i) { return curve(i, 32768); });
    } else {
        FillChannelTable(table8, 255, [&](int32_t i) { return curve(i, 255); });
    }
}

// The table of the pixel's depth among an effect's two.
template <typename Pixel, typename Entry8, typename Entry16>
const auto* TableOfDepth(const Entry8* table8, const Entry16* table16)
{
    if constexpr (kDeepPixel<Pixel>) {
        return table16;
    } else {
        return table8;
    }
}

// A channel as a table index: an 8-bit one as it is, a 16-bit one above full scale as full scale.
inline uint32_t TableIndex(uint8_t v) { return v; }
inline uint32_t TableIndex(uint16_t v) { return Channel16(v); }

// ---- the pixel rule ----------------------------------------------------------------------------------

// Each channel `selected` names takes its entry in `table`; the others keep their value.
template <typename Pixel, typename Entry>
void MapSelectedChannels(const Entry* table, ChannelFlags selected, Pixel* p)
{
    using Channel = decltype(p->red);
    if (selected.red) {
        p->red = static_cast<Channel>(table[TableIndex(p->red)]);
    }
    if (selected.green) {
        p->green = static_cast<Channel>(table[TableIndex(p->green)]);
    }
    if (selected.blue) {
        p->blue = static_cast<Channel>(table[TableIndex(p->blue)]);
    }
    if (selected.alpha) {
        p->alpha = static_cast<Channel>(table[TableIndex(p->alpha)]);
    }
}

// The pixel functions of an effect whose pixel rule is red, green and blue through its table of each
// depth, the Context's members Table8 and Table16, alpha kept:
//
//     using Curve = RgbTablePixels<Context, &Context::clipCurveTable, &Context::clipCurveTable16>;
template <typename Context, auto Table8, auto Table16>
struct RgbTablePixels : PixelFunctions<RgbTablePixels<Context, Table8, Table16>, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t, int32_t, const Pixel&, Pixel* out)
    {
        MapSelectedChannels(TableOfDepth<Pixel>(ctx.*Table8, ctx.*Table16), kRgbChannels, out);
    }
};
