// Layers whose frames differ, so that a render that shows a layer at the wrong time shows it: frame f
// of every sequence here is one colour that tells f.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"
#include "tests/support/effect_test.h"

namespace test {

// The colour of frame f, full scale 32768; red, green and blue well inside the range for frames up to
// about 100, so that sums of two frames stay apart too.
inline PF_Pixel16 FrameColour(int f)
{
    return PF_Pixel16{32768, static_cast<uint16_t>(1000 + 120 * f), static_cast<uint16_t>(12000 - 97 * f),
                      static_cast<uint16_t>(5000 + 7 * f)};
}

inline host::Image FrameImage(int f, int32_t width, int32_t height, bool deep)
{
    return MakeImage(width, height, deep, [f](int32_t, int32_t) { return FrameColour(f); });
}

// Frame f's colour at a depth, as numbers.
inline Px FramePx(int f, bool deep) { return PixelAt(FrameImage(f, 1, 1, deep), 0, 0); }

// Frames first..last of `width` x `height`, each one colour. `onRead` sees every frame the host reads.
inline host::LayerSource FrameSequence(int first, int last, int32_t width, int32_t height, bool deep,
                                       std::function<void(int)> onRead = nullptr)
{
    return host::LayerSource::Sequence(first, last, [=](int f, host::Image* image, std::string*) {
        if (onRead) {
            onRead(f);
        }
        *image = FrameImage(f, width, height, deep);
        return true;
    });
}

// The output as the host hands it over to a render that sets `outputFill`, so that a test can tell
// what the effect left unwritten.
inline constexpr PF_Pixel16 kHanded{12345, 1, 2, 3};
inline Px HandedPx(bool deep)
{
    return PixelAt(MakeImage(1, 1, deep, [](int32_t, int32_t) { return kHanded; }), 0, 0);
}

// Every pixel of `image` is `want`; else the first that is not.
inline ::testing::AssertionResult AllPixels(const host::Image& image, const Px& want)
{
    for (int32_t y = 0; y < image.height(); ++y) {
        for (int32_t x = 0; x < image.width(); ++x) {
            if (PixelAt(image, x, y) != want) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << PixelAt(image, x, y) << ", expected " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace test
