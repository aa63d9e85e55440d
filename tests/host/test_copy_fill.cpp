// copy (and the World Transform Suite's copy and copy_hq) and fill: rectangles mapped with scaling,
// clipped to the destination, empty ones skipped; depths converted.
#include "tests/host/probe.h"

namespace {

using probe::Services;

// The fields are alpha, red, green, blue; alpha 1 marks a pixel that no copy touched, since
// Labelled pixels have alpha 255.
const PF_Pixel kSentinel{1, 2, 3, 4};

// Column x, row y as red and green so that a pixel tells where it came from.
host::Image Labelled(int32_t w, int32_t h)
{
    // Red is 10 + x and green is 20 + y, so pixel (1,0) has red 11 and green 20 and reads back as
    // "1,0".
    return test::MakeImage8(w, h, [](int32_t x, int32_t y) {
        return PF_Pixel{255, static_cast<uint8_t>(10 + x), static_cast<uint8_t>(20 + y), 0};
    });
}

host::Image Sentinel(int32_t w, int32_t h, bool deep = false)
{
    // A deep sentinel carries the same small numbers in 16-bit channels.
    host::Image image(w, h, deep);
    if (deep) {
        image.Fill16(PF_Pixel16{1, 2, 3, 4});
    } else {
        image.Fill8(kSentinel);
    }
    return image;
}

// "x,y" of the source pixel a labelled copy shows, "-" for an untouched pixel.
std::string Origins(const host::Image& image)
{
    std::string s;
    for (int32_t y = 0; y < image.height(); ++y) {
        for (int32_t x = 0; x < image.width(); ++x) {
            const PF_Pixel& p = image.At8(x, y);
            // Any pixel whose alpha equals the sentinel's prints as "-"; rows are joined with " |
            // ".
            s += p.alpha == kSentinel.alpha ? std::string("-")
                                            : std::to_string(p.red - 10) + "," + std::to_string(p.green - 20);
            s += x + 1 < image.width() ? " " : "";
        }
        s += y + 1 < image.height() ? " | " : "";
    }
    return s;
}

// Runs a copy inside a render and returns the destination.
host::Image CopyOf(const host::Image& src, host::Image dst, const PF_Rect* srcRect, const PF_Rect* dstRect,
                   PF_Err want = PF_Err_NONE)
{
    // The render's own input goes unused. The source is copied so that its world can point at
    // pixels that may be changed, and dst, taken by value, is returned holding what copy wrote
    // through dw.
    auto r = probe::WithServices(Labelled(1, 1), [&](const Services& sv) {
        host::Image s = src;
        PF_EffectWorld sw = s.World(), dw = dst.World();
        // A null rect stays null and so means the whole world; otherwise copy gets a local copy of
        // the rect.
        PF_Rect sr = srcRect != nullptr ? *srcRect : PF_Rect{}, dr = dstRect != nullptr ? *dstRect : PF_Rect{};
        EXPECT_EQ(
            sv.u()->copy(sv.ref(), &sw, &dw, srcRect != nullptr ? &sr : nullptr, dstRect != nullptr ? &dr : nullptr),
            want);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    return dst;
}

TEST(Copy, RectanglesMapWithScalingAndClipToTheDestination)
{
    const host::Image src4 = Labelled(4, 4);
    const host::Image src2 = Labelled(2, 2);
    struct Case {
        const char* what;
        const host::Image* src;
        int32_t dw, dh;
        std::optional<PF_Rect> s, d; // top, left, bottom, right
        std::string want;
    };
    // In the reduced case, destination centres 0.5 and 1.5 scale by 2 to 1.0 and 3.0, picking
    // columns 1 and 3. In the wider span, the destination rect is 8 wide, starting at -2: pixel
    // 0's centre 2.5 times 2/8 is 0.625, giving column 0, and pixel 2's centre 4.5 gives 1.125,
    // column 1.
    const Case cases[] = {
        {"whole onto whole", &src2, 2, 2, {}, {}, "0,0 1,0 | 0,1 1,1"},
        {"enlarged whole", &src2, 4, 2, {}, {}, "0,0 0,0 1,0 1,0 | 0,1 0,1 1,1 1,1"},
        {"reduced whole: centres", &src4, 2, 2, {}, {}, "1,1 3,1 | 1,3 3,3"},
        {"rect to rect", &src4, 4, 3, PF_Rect{0, 0, 2, 2}, PF_Rect{1, 1, 3, 3}, "- - - - | - 0,0 1,0 - | - 0,1 1,1 -"},
        {"destination reaching outside, not squashed", &src4, 2, 2, {}, PF_Rect{-2, -2, 2, 2}, "2,2 3,2 | 2,3 3,3"},
        {"whole into a wider span", &src2, 4, 1, {}, PF_Rect{0, -2, 1, 6}, "0,1 0,1 1,1 1,1"},
        {"source reaching outside its image", &src2, 3, 3, PF_Rect{-1, -1, 2, 2}, {}, "- - - | - 0,0 1,0 | - 0,1 1,1"},
        {"empty source rect", &src4, 2, 2, PF_Rect{2, 2, 2, 4}, {}, "- - | - -"},
        {"inverted destination rect", &src4, 2, 2, {}, PF_Rect{2, 2, 0, 0}, "- - | - -"},
        {"destination rect off the image", &src4, 2, 2, {}, PF_Rect{5, 5, 9, 9}, "- - | - -"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh sentinel destination of its own size.
        const host::Image out = CopyOf(*c.src, Sentinel(c.dw, c.dh), c.s ? &*c.s : nullptr, c.d ? &*c.d : nullptr);
        EXPECT_EQ(Origins(out), c.want) << c.what;
    }
}

TEST(Copy, ConvertsDepthsAndCopiesWithinOneWorld)
{
    const host::Image eight = test::MakeImage8(3, 2, [](int32_t x, int32_t y) {
        return PF_Pixel{static_cast<uint8_t>(255 - x), static_cast<uint8_t>(100 + y), 7, static_cast<uint8_t>(x)};
    });
    // The 8-bit to 16-bit copy matches ToDepth, and copying the 16-bit image back to 8 bits
    // returns the original pixels.
    EXPECT_TRUE(test::SameImage(CopyOf(eight, Sentinel(3, 2, true), nullptr, nullptr), eight.ToDepth(true)));
    const host::Image deep = eight.ToDepth(true);
    EXPECT_TRUE(test::SameImage(CopyOf(deep, Sentinel(3, 2, false), nullptr, nullptr), eight));
    EXPECT_TRUE(test::SameImage(CopyOf(deep, Sentinel(3, 2, true), nullptr, nullptr), deep));

    // Shifting a row right by one within the same world reads the pixels as they were.
    auto r = probe::WithServices(Labelled(4, 1), [&](const Services& sv) {
        host::Image row = Labelled(4, 1);
        PF_EffectWorld w = row.World();
        // This moves columns 0–2 onto columns 1–3. A copy that wrote each pixel before reading the
        // next would smear column 0 across the row; the expected row keeps 0, 1 and 2 in order.
        PF_Rect from{0, 0, 1, 3}, to{0, 1, 1, 4};
        EXPECT_EQ(sv.u()->copy(sv.ref(), &w, &w, &from, &to), PF_Err_NONE);
        EXPECT_EQ(Origins(row), "0,0 0,0 1,0 2,0");
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(Copy, RefusesMissingImagesAndTakesInjectedFaults)
{
    host::Host h(2);
    auto r = probe::WithServices(
        Labelled(2, 2),
        [&](const Services& sv) {
            host::Image dst = Sentinel(2, 2);
            PF_EffectWorld dw = dst.World(), empty{};
            // A null source and a zero-filled world are both refused.
            EXPECT_EQ(sv.u()->copy(sv.ref(), nullptr, &dw, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
            EXPECT_EQ(sv.u()->copy(sv.ref(), &empty, &dw, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
            // The first copy succeeds and fills dst. Refilling it with the sentinel lets the
            // second, failing copy show that it wrote nothing, while the render itself still
            // passes.
            h.FailNth(host::Service::kCopy, 2, PF_Interrupt_CANCEL);
            EXPECT_EQ(sv.u()->copy(sv.ref(), sv.input(), &dw, nullptr, nullptr), PF_Err_NONE);
            dst.Fill8(kSentinel);
            EXPECT_EQ(sv.u()->copy(sv.ref(), sv.input(), &dw, nullptr, nullptr), PF_Interrupt_CANCEL);
            EXPECT_EQ(Origins(dst), "- - | - -");
        },
        h);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(Copy, TransformSuiteCopiesPlainAndSmooth)
{
    // Red 0 and 200 side by side, opaque.
    const host::Image src = test::MakeImage8(2, 1, [](int32_t x, int32_t) {
        return PF_Pixel{255, static_cast<uint8_t>(x * 200), 0, 0};
    });
    auto r = probe::WithServices(src, [&](const Services& sv) {
        const PF_WorldTransformSuite1* suite = nullptr;
        ASSERT_EQ(sv.in->pica_basicP->AcquireSuite(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1,
                                                   reinterpret_cast<const void**>(&suite)),
                  PF_Err_NONE);
        host::Image plain(4, 1, false), smooth(4, 1, false), same(2, 1, false);
        PF_EffectWorld pw = plain.World(), sw = smooth.World(), same1 = same.World();
        EXPECT_EQ(suite->copy(sv.ref(), sv.input(), &pw, nullptr, nullptr), PF_Err_NONE);
        EXPECT_EQ(suite->copy_hq(sv.ref(), sv.input(), &sw, nullptr, nullptr), PF_Err_NONE);
        EXPECT_EQ(suite->copy_hq(sv.ref(), sv.input(), &same1, nullptr, nullptr), PF_Err_NONE);
        // The plain copy takes the nearest pixel, so each source pixel is doubled.
        const int plainRed[4] = {0, 0, 200, 200};
        // Pixel centres map to -0.25, 0.25, 0.75, 1.25; the source's edges extend.
        const int smoothRed[4] = {0, 50, 150, 200};
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(plain.At8(x, 0).red, plainRed[x]) << x;
            EXPECT_EQ(smooth.At8(x, 0).red, smoothRed[x]) << x;
            EXPECT_EQ(smooth.At8(x, 0).alpha, 255) << x;
        }
        EXPECT_TRUE(test::SameImage(same, src));
        // The suite is released so that the render's accounting stays clean.
        sv.in->pica_basicP->ReleaseSuite(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(Fill, EightBitColourOnBothDepthsClippedToTheWorld)
{
    auto r = probe::WithServices(Labelled(1, 1), [&](const Services& sv) {
        // Alpha 255, red 128, green 0, blue 1.
        const PF_Pixel colour{255, 128, 0, 1};
        for (bool deep : {false, true}) {
            host::Image all = Sentinel(3, 2, deep), part = Sentinel(4, 4, deep);
            PF_EffectWorld aw = all.World(), pw = part.World();
            EXPECT_EQ(sv.u()->fill(sv.ref(), &colour, nullptr, &aw), PF_Err_NONE);
            // Top -5, left 2, bottom 2, right 100 is clipped to rows 0–1 and columns 2–3 of the
            // 4×4 image.
            const PF_Rect partial{-5, 2, 2, 100};
            EXPECT_EQ(sv.u()->fill(sv.ref(), &colour, &partial, &pw), PF_Err_NONE);
            // Top and bottom are both 1, so the rect has no rows and writes nothing.
            const PF_Rect empty{1, 1, 1, 3};
            EXPECT_EQ(sv.u()->fill(sv.ref(), &colour, &empty, &pw), PF_Err_NONE);
            for (int32_t y = 0; y < 4; ++y) {
                for (int32_t x = 0; x < 4; ++x) {
                    const bool in = y < 2 && x >= 2;
                    if (deep) {
                        const PF_Pixel16 p = part.At16(x, y);
                        // At 16 bits, 128 becomes 128 × 32768 / 255 = 16448.25, rounded to 16448;
                        // blue 1 becomes 128.5, rounded to 129, and alpha 255 becomes 32768.
                        EXPECT_EQ(p.red, in ? 16448 : 2) << x << "," << y;
                        if (y < 2 && x < 3) {
                            const PF_Pixel16 q = all.At16(x, y);
                            EXPECT_TRUE(q.alpha == 32768 && q.red == 16448 && q.green == 0 && q.blue == 129);
                        }
                    } else {
                        const PF_Pixel p = part.At8(x, y);
                        EXPECT_EQ(p.red, in ? 128 : 2) << x << "," << y;
                        if (y < 2 && x < 3) {
                            const PF_Pixel q = all.At8(x, y);
                            EXPECT_TRUE(q.alpha == 255 && q.red == 128 && q.green == 0 && q.blue == 1);
                        }
                    }
                }
            }
        }
        host::Image img(2, 2, false);
        PF_EffectWorld w = img.World();
        // A null colour is refused.
        EXPECT_EQ(sv.u()->fill(sv.ref(), nullptr, nullptr, &w), PF_Err_BAD_CALLBACK_PARAM);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(Fill, TakesInjectedFaults)
{
    host::Host h(1);
    auto r = probe::WithServices(
        Labelled(1, 1),
        [&](const Services& sv) {
            host::Image img = Sentinel(2, 2);
            PF_EffectWorld w = img.World();
            const PF_Pixel blue{255, 0, 0, 255};
            // The first fill is cancelled and leaves the image untouched; the next fill goes
            // through.
            h.FailNth(host::Service::kFill, 1, PF_Interrupt_CANCEL);
            EXPECT_EQ(sv.u()->fill(sv.ref(), &blue, nullptr, &w), PF_Interrupt_CANCEL);
            EXPECT_EQ(Origins(img), "- - | - -");
            EXPECT_EQ(sv.u()->fill(sv.ref(), &blue, nullptr, &w), PF_Err_NONE);
            EXPECT_EQ(img.At8(1, 1).blue, 255);
        },
        h);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

} // namespace
