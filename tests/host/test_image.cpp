// Host images: depth conversion, the world view, padded rows.
#include "tests/support/effect_test.h"

namespace {

TEST(Image, ChannelConversionBetweenDepths)
{
    // The pairs pin the 8-to-16 mapping, whose top is 32768 rather than 65535, and its rounding in
    // between, e.g. 128 gives 16448.
    const int pairs16[][2] = {{0, 0}, {1, 129}, {127, 16320}, {128, 16448}, {254, 32639}, {255, 32768}};
    for (const auto& p : pairs16) {
        EXPECT_EQ(host::To16(static_cast<uint8_t>(p[0])), p[1]) << p[0];
    }
    // At the low end, 64 still gives 0 and 65 gives 1. Every value from 32768 up to 65535 gives
    // 255, so out-of-range 16-bit input clamps instead of wrapping.
    const int pairs8[][2] = {{0, 0},       {64, 0},      {65, 1},      {16383, 127},
                             {16384, 128}, {32768, 255}, {32769, 255}, {65535, 255}};
    for (const auto& p : pairs8) {
        EXPECT_EQ(host::To8(static_cast<uint16_t>(p[0])), p[1]) << p[0];
    }
    // All 256 values must survive a trip up to 16 bits and back, so widening an 8-bit image loses
    // nothing.
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(host::To8(host::To16(static_cast<uint8_t>(v))), v);
    }
}

TEST(Image, ToDepthConvertsEveryChannel)
{
    const host::Image eight = test::MakeImage8(3, 2, [](int32_t x, int32_t y) {
        return PF_Pixel{static_cast<uint8_t>(255 - x), static_cast<uint8_t>(x * 100), static_cast<uint8_t>(y * 128),
                        static_cast<uint8_t>(x + y)};
    });
    const host::Image deep = eight.ToDepth(true);
    ASSERT_TRUE(deep.deep());
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            const PF_Pixel& p = eight.At8(x, y);
            const PF_Pixel16& q = deep.At16(x, y);
            EXPECT_EQ(q.alpha, host::To16(p.alpha));
            EXPECT_EQ(q.red, host::To16(p.red));
            EXPECT_EQ(q.green, host::To16(p.green));
            EXPECT_EQ(q.blue, host::To16(p.blue));
        }
    }
    // Narrowing the widened image must restore the original exactly. Asking an 8-bit image for 8
    // bits must leave its pixels unchanged.
    EXPECT_TRUE(test::SameImage(deep.ToDepth(false), eight));
    EXPECT_TRUE(test::SameImage(eight.ToDepth(false), eight));
}

TEST(Image, WorldViewAndPaddedRows)
{
    for (bool deep : {false, true}) {
        host::Image image(3, 2, deep);
        PF_EffectWorld w = image.World();
        EXPECT_EQ(w.world_flags, deep ? PF_WorldFlag_DEEP : 0);
        EXPECT_EQ(w.width, 3);
        EXPECT_EQ(w.height, 2);
        // Rows 16-byte aligned, so wider than the pixels for odd widths: effects must use rowbytes.
        EXPECT_EQ(w.rowbytes, 16 * ((3 * (deep ? 8 : 4) + 15) / 16));
        EXPECT_EQ(w.rowbytes % 16, 0);
        // The world points at the image's own bytes, so whatever an effect writes through it lands
        // in the image.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(w.data), image.data());
        EXPECT_EQ(w.extent_hint.top, 0);
        EXPECT_EQ(w.extent_hint.left, 0);
        EXPECT_EQ(w.extent_hint.bottom, 2);
        EXPECT_EQ(w.extent_hint.right, 3);
        if (deep) {
            // The last pixel, (2,1), is checked because it sits after the first row's padding. A
            // fill that ignored rowbytes would put the wrong value there.
            image.Fill16(PF_Pixel16{1, 2, 3, 4});
            EXPECT_EQ(image.At16(2, 1).blue, 4);
        } else {
            image.Fill8(PF_Pixel{1, 2, 3, 4});
            EXPECT_EQ(image.At8(2, 1).blue, 4);
        }
    }
    // Both a default image and one with zero width hand effects a world with null data, not a
    // dangling pointer.
    host::Image empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.World().data, nullptr);
    EXPECT_EQ(host::Image(0, 5, true).World().data, nullptr);
}

TEST(Image, EqualityComparesPixelsOnly)
{
    host::Image a(5, 3, false), b(5, 3, false);
    a.At8(4, 2) = PF_Pixel{9, 9, 9, 9};
    EXPECT_NE(a, b);
    b.At8(4, 2) = PF_Pixel{9, 9, 9, 9};
    EXPECT_EQ(a, b);
    // Padding bytes are not pixels.
    a.data()[a.rowbytes() - 1] = 77;
    EXPECT_EQ(a, b);
    // Two all-zero images still differ when their depth or their size differs.
    EXPECT_NE(a, host::Image(5, 3, true));
    EXPECT_NE(a, host::Image(5, 2, false));
}

} // namespace
