// What every effect test needs: the shared host, the built deliverables, small images, pixels as
// numbers, and the 16.16 values the host and the effects trade.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "sdk/pf_fixed.h"

namespace test {

// One host for the whole test program; tests that need reproducible row order call SetThreads(1).
inline host::Host& TestHost()
{
    static host::Host h;
    return h;
}

// The deliverable "QM <word>.aex" of this build; fails the test when it cannot be loaded.
inline std::unique_ptr<host::Plugin> LoadPlugin(const std::string& word)
{
    std::string error;
    auto plugin = host::Plugin::Load(std::string(NIMBRA_PLUGIN_DIR) + "/QM " + word + ".aex", &error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// An image whose pixels come from a function of (x, y), in the 16-bit range 0..32768 (converted to 8 bits
// with host::To8 for 8-bit images).
inline host::Image MakeImage(int32_t width, int32_t height, bool deep,
                             const std::function<PF_Pixel16(int32_t, int32_t)>& pixel)
{
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const PF_Pixel16 p = pixel(x, y);
            if (deep) {
                image.At16(x, y) = p;
            } else {
                image.At8(x, y) = PF_Pixel{host::To8(p.alpha), host::To8(p.red), host::To8(p.green), host::To8(p.blue)};
            }
        }
    }
    return image;
}

// An 8-bit image from a function of (x, y).
inline host::Image MakeImage8(int32_t width, int32_t height, const std::function<PF_Pixel(int32_t, int32_t)>& pixel)
{
    host::Image image(width, height, false);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            image.At8(x, y) = pixel(x, y);
        }
    }
    return image;
}

// Renders one still frame at the image's depth with the request's other settings.
inline host::RenderResult RenderStill(host::Effect& effect, const host::Image& input, host::RenderRequest request = {})
{
    request.input = host::LayerSource::Still(input);
    request.deep = input.deep();
    return effect.Render(request);
}

// A render's outcome for failure messages: "PF_Err_NONE; leaks: 1 world; host: ...".
inline std::string Describe(const host::RenderResult& r)
{
    std::string s = host::ErrorName(r.err);
    if (!r.leaks.empty()) {
        s += "; leaks:";
        for (const std::string& leak : r.leaks) {
            s += " " + leak + ";";
        }
    }
    if (!r.hostError.empty()) {
        s += "; host: " + r.hostError;
    }
    return s;
}

// A 64-bit FNV-1a digest of an image's size, depth and pixels, to pin a whole frame in a test.
inline uint64_t ImageDigest(const host::Image& image)
{
    uint64_t h = 14695981039346656037u;
    const auto mix = [&h](uint64_t v) {
        h ^= v;
        h *= 1099511628211u;
    };
    mix(static_cast<uint64_t>(image.width()));
    mix(static_cast<uint64_t>(image.height()));
    mix(image.deep() ? 16 : 8);
    for (int32_t y = 0; y < image.height(); ++y) {
        for (int32_t x = 0; x < image.width(); ++x) {
            if (image.deep()) {
                const PF_Pixel16& p = image.At16(x, y);
                for (uint16_t c : {p.alpha, p.red, p.green, p.blue}) {
                    mix(c);
                }
            } else {
                const PF_Pixel& p = image.At8(x, y);
                for (uint8_t c : {p.alpha, p.red, p.green, p.blue}) {
                    mix(c);
                }
            }
        }
    }
    return h;
}

// Equal images, or the first pixel that differs.
inline ::testing::AssertionResult SameImage(const host::Image& a, const host::Image& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.deep() != b.deep()) {
        return ::testing::AssertionFailure()
               << "sizes or depths differ: " << a.width() << "x" << a.height() << (a.deep() ? " 16" : " 8")
               << "-bit against " << b.width() << "x" << b.height() << (b.deep() ? " 16" : " 8") << "-bit";
    }
    for (int32_t y = 0; y < a.height(); ++y) {
        for (int32_t x = 0; x < a.width(); ++x) {
            int pa[4], pb[4];
            if (a.deep()) {
                const PF_Pixel16 &p = a.At16(x, y), &q = b.At16(x, y);
                pa[0] = p.alpha, pa[1] = p.red, pa[2] = p.green, pa[3] = p.blue;
                pb[0] = q.alpha, pb[1] = q.red, pb[2] = q.green, pb[3] = q.blue;
            } else {
                const PF_Pixel &p = a.At8(x, y), &q = b.At8(x, y);
                pa[0] = p.alpha, pa[1] = p.red, pa[2] = p.green, pa[3] = p.blue;
                pb[0] = q.alpha, pb[1] = q.red, pb[2] = q.green, pb[3] = q.blue;
            }
            if (pa[0] != pb[0] || pa[1] != pb[1] || pa[2] != pb[2] || pa[3] != pb[3]) {
                char buf[160];
                std::snprintf(buf, sizeof buf, "pixel (%d, %d): ARGB %d %d %d %d against %d %d %d %d", x, y, pa[0],
                              pa[1], pa[2], pa[3], pb[0], pb[1], pb[2], pb[3]);
                return ::testing::AssertionFailure() << buf;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- 16.16 -----------------------------------------------------------------------------------------

// The two rules (sdk/pf_fixed.h) are the ones the effects and the host use: FixedAddHalfTruncated for a
// position handed to a sampler (-4 gives -262143: cut toward zero, not rounded down), FixedRoundedNearest
// for a setting or a default, FixedToDouble back.

// A setting as the effect receives it: v rounded to the nearest 16.16 value.
inline double RoundedToFixed(double v) { return FixedToDouble(FixedRoundedNearest(v)); }

// ---- images ----------------------------------------------------------------------------------------

// Stores channels given at the image's own scale (0..255 at 8 bits) as they are.
inline void SetAtScale(host::Image& image, int32_t x, int32_t y, const PF_Pixel16& p)
{
    if (image.deep()) {
        image.At16(x, y) = p;
    } else {
        image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(p.alpha), static_cast<uint8_t>(p.red),
                                   static_cast<uint8_t>(p.green), static_cast<uint8_t>(p.blue)};
    }
}

// Every value of a depth once: 256 columns and as many rows as it takes, pixel (x, y) standing for
// k = min(y x 256 + x, max), max being full scale (255, or 32768 at 16 bits). `pixel(k, max)` gives the
// channels at the image's own scale; they are stored as they are.
inline host::Image EveryValue(bool deep, const std::function<PF_Pixel16(int32_t k, int32_t max)>& pixel)
{
    const int32_t max = deep ? 32768 : 255;
    const int32_t width = 256;
    const int32_t height = (max + width) / width;
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            SetAtScale(image, x, y, pixel(std::min(y * width + x, max), max));
        }
    }
    return image;
}

// Every channel value once, in a different order per channel (red k, green max - k, blue 7k and alpha
// 3k + 1, both modulo max + 1), so that a channel read through another's table shows.
inline host::Image ChannelRamp(bool deep)
{
    return EveryValue(deep, [](int32_t k, int32_t max) {
        return PF_Pixel16{static_cast<uint16_t>((k * 3 + 1) % (max + 1)), static_cast<uint16_t>(k),
                          static_cast<uint16_t>(max - k), static_cast<uint16_t>((k * 7) % (max + 1))};
    });
}

// Opaque pixels that differ from each of their neighbours.
inline host::Image Card(int32_t width, int32_t height, bool deep)
{
    return MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{32768, static_cast<uint16_t>(x * 97 % 32769), static_cast<uint16_t>(y * 131 % 32769),
                          static_cast<uint16_t>((x * 7 + y * 13) % 32769)};
    });
}

// The card's colours with an alpha that varies too (20000 and up).
inline host::Image TranslucentCard(int32_t width, int32_t height, bool deep)
{
    return MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{static_cast<uint16_t>(20000 + (x * 53 + y * 11) % 12769),
                          static_cast<uint16_t>(x * 97 % 32769), static_cast<uint16_t>(y * 131 % 32769),
                          static_cast<uint16_t>((x * 7 + y * 13) % 32769)};
    });
}

// ---- pixels ----------------------------------------------------------------------------------------

// A pixel of either depth as numbers at its image's scale, for comparisons with readable failures.
struct Px {
    int32_t a = 0, r = 0, g = 0, b = 0;
    bool operator==(const Px&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Px& p)
{
    return os << "ARGB (" << p.a << ", " << p.r << ", " << p.g << ", " << p.b << ")";
}

inline Px PixelAt(const host::Image& image, int32_t x, int32_t y)
{
    if (image.deep()) {
        const PF_Pixel16& p = image.At16(x, y);
        return {p.alpha, p.red, p.green, p.blue};
    }
    const PF_Pixel& p = image.At8(x, y);
    return {p.alpha, p.red, p.green, p.blue};
}

// Sets a pixel of either depth from numbers at the image's own scale.
inline void Put(host::Image& image, int32_t x, int32_t y, const Px& p)
{
    if (image.deep()) {
        image.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(p.a), static_cast<uint16_t>(p.r),
                                      static_cast<uint16_t>(p.g), static_cast<uint16_t>(p.b)};
    } else {
        image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(p.a), static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                                   static_cast<uint8_t>(p.b)};
    }
}

// Channels as numbered by EachChannelMaps, in the pixel's own order.
enum ChannelIndex { kAlphaChannel = 0, kRedChannel, kGreenChannel, kBlueChannel };

// Each channel of each pixel of `out` is want(channel, the same channel of `in` at that pixel): the
// effects that map channels through tables. Fails with the first few channels that differ.
inline ::testing::AssertionResult EachChannelMaps(const host::Image& in, const host::Image& out,
                                                  const std::function<int32_t(int channel, int32_t value)>& want)
{
    static const char* const names[4] = {"alpha", "red", "green", "blue"};
    if (in.width() != out.width() || in.height() != out.height() || in.deep() != out.deep()) {
        return ::testing::AssertionFailure() << "the output is not the input's size and depth";
    }
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    int wrong = 0;
    for (int32_t y = 0; y < in.height() && wrong < 5; ++y) {
        for (int32_t x = 0; x < in.width() && wrong < 5; ++x) {
            const Px i = PixelAt(in, x, y), o = PixelAt(out, x, y);
            const int32_t inCh[4] = {i.a, i.r, i.g, i.b}, outCh[4] = {o.a, o.r, o.g, o.b};
            for (int c = 0; c < 4; ++c) {
                const int32_t w = want(c, inCh[c]);
                if (outCh[c] != w) {
                    if (wrong++ == 0) {
                        result = ::testing::AssertionFailure();
                    }
                    result << "\npixel (" << x << ", " << y << ") " << names[c] << " " << inCh[c] << " became "
                           << outCh[c] << ", expected " << w;
                }
            }
        }
    }
    return result;
}

} // namespace test
