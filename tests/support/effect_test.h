// What every effect test needs: the shared host, the built deliverables, and small images.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "host/host.h"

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
inline host::RenderResult RenderStill(host::Effect& effect, const host::Image& input,
                                      host::RenderRequest request = {})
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

// Equal images, or the first pixel that differs.
inline ::testing::AssertionResult SameImage(const host::Image& a, const host::Image& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.deep() != b.deep()) {
        return ::testing::AssertionFailure() << "sizes or depths differ: " << a.width() << "x" << a.height()
                                             << (a.deep() ? " 16" : " 8") << "-bit against " << b.width() << "x"
                                             << b.height() << (b.deep() ? " 16" : " 8") << "-bit";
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

} // namespace test
