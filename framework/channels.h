// A pixel's four channels as numbers, in the pixel's own order (alpha, red, green, blue), for pixel
// functions that treat every channel alike at either depth.
#pragma once

#include <array>
#include <cstdint>

#include "framework/numeric.h"
#include "sdk/pf_interface.h"

using Channels = std::array<int32_t, 4>;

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
