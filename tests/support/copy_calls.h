// The host's copies and fills as a render asked for them, written out so that a test can compare the
// whole sequence at once and a failure shows it: "copy 200x100 [90,90,110,110] -> [60,60,140,140]",
// "copy 10x10 whole -> whole", "fill [57,57,143,143] 255,255,0,0". Rectangles are top, left, bottom,
// right; the source is named by its size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/effect_test.h"

namespace test {

// A rectangle, top, left, bottom, right.
inline PF_Rect R(int top, int left, int bottom, int right)
{
    return PF_Rect{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                   static_cast<int16_t>(right)};
}

inline std::string RectText(const std::optional<PF_Rect>& r)
{
    if (!r) {
        return "whole";
    }
    return "[" + std::to_string(r->top) + "," + std::to_string(r->left) + "," + std::to_string(r->bottom) + "," +
           std::to_string(r->right) + "]";
}

// "copy WxH <source rectangle> -> <destination rectangle>" of a source of that size.
inline std::string CopyText(int32_t srcWidth, int32_t srcHeight, const std::optional<PF_Rect>& src,
                            const std::optional<PF_Rect>& dst)
{
    return "copy " + std::to_string(srcWidth) + "x" + std::to_string(srcHeight) + " " + RectText(src) + " -> " +
           RectText(dst);
}

inline std::string FillText(const std::optional<PF_Rect>& rect, PF_Pixel colour)
{
    return "fill " + RectText(rect) + " " + std::to_string(colour.alpha) + "," + std::to_string(colour.red) + "," +
           std::to_string(colour.green) + "," + std::to_string(colour.blue);
}

// The copies and fills among `calls`, in order, written as above.
inline std::vector<std::string> DrawingCalls(const std::vector<host::HostCall>& calls)
{
    const auto rect = [](const std::vector<int64_t>& a, size_t at) -> std::optional<PF_Rect> {
        if (a[at] == 0) {
            return std::nullopt;
        }
        return PF_Rect{static_cast<int16_t>(a[at + 1]), static_cast<int16_t>(a[at + 2]),
                       static_cast<int16_t>(a[at + 3]), static_cast<int16_t>(a[at + 4])};
    };
    std::vector<std::string> drawn;
    for (const host::HostCall& c : calls) {
        if (c.service == "copy" && c.args.size() >= 12) {
            drawn.push_back(CopyText(static_cast<int32_t>(c.args[10]), static_cast<int32_t>(c.args[11]),
                                     rect(c.args, 0), rect(c.args, 5)));
        } else if (c.service == "fill" && c.args.size() >= 9) {
            drawn.push_back(
                FillText(rect(c.args, 0), PF_Pixel{static_cast<uint8_t>(c.args[5]), static_cast<uint8_t>(c.args[6]),
                                                   static_cast<uint8_t>(c.args[7]), static_cast<uint8_t>(c.args[8])}));
        }
    }
    return drawn;
}

// ---- the picture the host makes of them

// What the host's copy draws, as the README gives it: destination pixel k of a span takes source pixel
// floor((k + 0.5) x source span / destination span), clipped to both images.
inline void PaintCopy(host::Image& out, const host::Image& src, PF_Rect s, PF_Rect d)
{
    const int64_t sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
        return;
    }
    for (int32_t y = std::max<int32_t>(d.top, 0); y < std::min<int32_t>(d.bottom, out.height()); ++y) {
        const int64_t sy = s.top + (2 * (y - d.top) + 1) * sh / (2 * dh);
        for (int32_t x = std::max<int32_t>(d.left, 0); x < std::min<int32_t>(d.right, out.width()); ++x) {
            const int64_t sx = s.left + (2 * (x - d.left) + 1) * sw / (2 * dw);
            if (sx >= 0 && sx < src.width() && sy >= 0 && sy < src.height()) {
                Put(out, x, y, PixelAt(src, static_cast<int32_t>(sx), static_cast<int32_t>(sy)));
            }
        }
    }
}

// What the host's fill draws: the 8-bit colour converted for 16-bit images, clipped.
inline void PaintFill(host::Image& out, PF_Rect r, PF_Pixel colour)
{
    const Px p = out.deep() ? Px{host::To16(colour.alpha), host::To16(colour.red), host::To16(colour.green),
                                 host::To16(colour.blue)}
                            : Px{colour.alpha, colour.red, colour.green, colour.blue};
    for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min<int32_t>(r.bottom, out.height()); ++y) {
        for (int32_t x = std::max<int32_t>(r.left, 0); x < std::min<int32_t>(r.right, out.width()); ++x) {
            Put(out, x, y, p);
        }
    }
}

// A layer of one colour.
inline host::Image Solid(int32_t width, int32_t height, bool deep, PF_Pixel colour)
{
    return MakeImage(width, height, deep, [&](int32_t, int32_t) { return host::To16(colour); });
}

} // namespace test
