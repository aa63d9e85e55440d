// A pixel's four channels as numbers, in the pixel's own order (alpha, red, green, blue), for pixel
// functions that treat every channel alike at either depth.
#pragma once

#include <array>
#include <cstdint>

#include "framework/numeric.h"
#include "sdk/pf_interface.h"

using Channels = std::array<int32_t, 4>;

// A selection of a pixel's channels, one byte a channel: 1 when the channel is selected.
struct ChannelFlags {
    uint8_t red, green, blue, alpha;
};
inline constexpr ChannelFlags kRgbChannels{1, 1, 1, 0};
inline constexpr ChannelFlags kAllChannels{1, 1, 1, 1};

template <typename Pixel>
Channels ChannelsOf(const Pixel& p)
{
    return {p.alpha, p.red, p.green, p.blue};
}

// Stores each number into its channel as it is: callers clamp where their rule says so.
template <typename Pixel>
void StoreChannels(const Channels& c, Pixel* out)
{
    using Channel = decltype(Pixel::alpha);
    out->alpha = static_cast<Channel>(c[0]);
    out->red = static_cast<Channel>(c[1]);
    out->green = static_cast<Channel>(c[2]);
    out->blue = static_cast<Channel>(c[3]);
}

// Every channel trunc(c + b x (in - c)) toward the input pixel's; nothing when b is 0.
template <typename Pixel>
void BlendChannelValuesTowardInput(Channels& c, const Pixel& in, double b)
{
    if (b == 0.0) {
        return;
    }
    const Channels original = ChannelsOf(in);
    for (size_t k = 0; k < c.size(); ++k) {
        c[k] = BlendTowardInput(c[k], original[k], b);
    }
}

// Each channel `selected` names moves from its value toward the input's by b: trunc(out + b (in - out));
// nothing when b is 0.
template <typename Pixel>
void BlendSelectedChannelsTowardInput(const Pixel& in, double b, ChannelFlags selected, Pixel* out)
{
    if (b == 0.0) {
        return;
    }
    using Channel = decltype(out->red);
    if (selected.alpha) {
        out->alpha = static_cast<Channel>(BlendTowardInput(out->alpha, in.alpha, b));
    }
    if (selected.red) {
        out->red = static_cast<Channel>(BlendTowardInput(out->red, in.red, b));
    }
    if (selected.green) {
        out->green = static_cast<Channel>(BlendTowardInput(out->green, in.green, b));
    }
    if (selected.blue) {
        out->blue = static_cast<Channel>(BlendTowardInput(out->blue, in.blue, b));
    }
}
