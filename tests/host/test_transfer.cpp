// transfer_rect: simple modes with opaque sources, opacity and source alpha as the weight, rgb_only,
// clipping to both worlds, and the codes it accepts.
#include "tests/host/probe.h"

namespace {

using probe::Services;

PF_CompositeMode Mode(PF_XferMode xfer, uint8_t opacity = 255, bool rgbOnly = true, uint16_t opacitySu = 32768)
{
    PF_CompositeMode m{};
    m.xfer = xfer;
    m.opacity = opacity;
    m.rgb_only = rgbOnly ? 1 : 0;
    m.opacitySu = opacitySu;
    return m;
}

// One 8-bit source pixel laid over one 8-bit destination pixel.
PF_Pixel Over(const Services& sv, PF_Pixel dst, PF_Pixel src, const PF_CompositeMode& mode)
{
    host::Image d(1, 1, false), s(1, 1, false);
    d.At8(0, 0) = dst;
    s.At8(0, 0) = src;
    PF_EffectWorld dw = d.World(), sw = s.World();
    const PF_Rect r{0, 0, 1, 1};
    EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), PF_Quality_HI, 0, 0, &r, &sw, &mode, nullptr, 0, 0, &dw), PF_Err_NONE);
    return d.At8(0, 0);
}

::testing::AssertionResult Is(const PF_Pixel& p, int a, int r, int g, int b)
{
    if (p.alpha == a && p.red == r && p.green == g && p.blue == b) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "ARGB " << int(p.alpha) << " " << int(p.red) << " " << int(p.green) << " "
                                         << int(p.blue);
}

TEST(TransferRect, SimpleModesWithOpaqueSources)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        const PF_Pixel cb{77, 100, 50, 250}, cs{255, 200, 60, 10};
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_ADD)), 77, 255, 110, 255));
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_LINEAR_DODGE)), 77, 255, 110, 255));
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_DARKEN)), 77, 100, 50, 10));
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_LIGHTEN)), 77, 200, 60, 250));
        EXPECT_TRUE(Is(Over(sv, cb, cs, Mode(PF_Xfer_DIFFERENCE)), 77, 100, 10, 240));
        // 255 x 128 / 255, 100 x 200 / 255 = 78.4, 0
        EXPECT_TRUE(Is(Over(sv, PF_Pixel{255, 255, 100, 0}, PF_Pixel{255, 128, 200, 77}, Mode(PF_Xfer_MULTIPLY)),
                       255, 128, 78, 0));
        // Color: the source's hue and saturation (grey) at the destination's luminance (green: 0.59).
        EXPECT_TRUE(Is(Over(sv, PF_Pixel{255, 0, 255, 0}, PF_Pixel{255, 128, 128, 128}, Mode(PF_Xfer_COLOR)), 255,
                       150, 150, 150));
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(TransferRect, OpacityAndSourceAlphaWeighTheBlend)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        const PF_Pixel cb{0, 100, 0, 0};
        // Add 60 at weight 128 / 255: 100 + 60 x 0.502 = 130.1.
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{255, 60, 0, 0}, Mode(PF_Xfer_ADD, 128)), 0, 130, 0, 0));
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{128, 60, 0, 0}, Mode(PF_Xfer_ADD)), 0, 130, 0, 0));
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{255, 60, 0, 0}, Mode(PF_Xfer_ADD, 0)), 0, 100, 0, 0));
        // rgb_only 0: source over for alpha.
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{255, 60, 0, 0}, Mode(PF_Xfer_ADD, 255, false)), 255, 160, 0, 0));
        EXPECT_TRUE(Is(Over(sv, cb, PF_Pixel{128, 60, 0, 0}, Mode(PF_Xfer_ADD, 255, false)), 128, 130, 0, 0));
        EXPECT_TRUE(Is(Over(sv, PF_Pixel{128, 0, 0, 0}, PF_Pixel{128, 0, 0, 0}, Mode(PF_Xfer_ADD, 255, false)), 192,
                       0, 0, 0)); // 0.502 + 0.502 x 0.498 = 0.752
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(TransferRect, SixteenBitsUseOpacitySuAndConvertAnEightBitSource)
{
    auto r = probe::WithServices(host::Image(1, 1, true), [&](const Services& sv) {
        host::Image d(2, 1, true), s16(2, 1, true), s8(2, 1, false);
        d.Fill16(PF_Pixel16{32768, 10000, 0, 30000});
        s16.Fill16(PF_Pixel16{32768, 4000, 0, 0});
        s8.Fill8(PF_Pixel{255, 255, 0, 0});
        PF_EffectWorld dw = d.World(), w16 = s16.World(), w8 = s8.World();
        const PF_CompositeMode half = Mode(PF_Xfer_ADD, 0, true, 16384); // the 8-bit opacity is not used
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &w16, &half, nullptr, 0, 0, &dw), PF_Err_NONE);
        EXPECT_EQ(d.At16(1, 0).red, 12000);
        EXPECT_EQ(d.At16(1, 0).blue, 30000);
        const PF_CompositeMode lighten = Mode(PF_Xfer_LIGHTEN, 0, true, 40000); // above full counts as full
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &w8, &lighten, nullptr, 0, 0, &dw), PF_Err_NONE);
        EXPECT_EQ(d.At16(0, 0).red, 32768);
        EXPECT_EQ(d.At16(0, 0).blue, 30000);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(TransferRect, ClipsTheRectangleToBothWorlds)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        // Source 3x3, red = 10 x column + row; destination 4x4 of zeros.
        host::Image s = test::MakeImage8(3, 3, [](int32_t x, int32_t y) {
            return PF_Pixel{255, static_cast<uint8_t>(10 * x + y + 1), 0, 0};
        });
        host::Image d(4, 4, false);
        PF_EffectWorld sw = s.World(), dw = d.World();
        const PF_CompositeMode add = Mode(PF_Xfer_ADD);
        const PF_Rect beyond{0, 0, 10, 10}; // larger than the source
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, &beyond, &sw, &add, nullptr, 2, -1, &dw), PF_Err_NONE);
        std::string got;
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                got += std::to_string(d.At8(x, y).red) + (x < 3 ? " " : y < 3 ? " | " : "");
            }
        }
        // Source (i, j) lands on (2 + i, j - 1).
        EXPECT_EQ(got, "0 0 2 12 | 0 0 3 13 | 0 0 0 0 | 0 0 0 0");
        const PF_Rect inner{1, 1, 2, 2};
        host::Image e(2, 2, false);
        PF_EffectWorld ew = e.World();
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, &inner, &sw, &add, nullptr, 1, 1, &ew), PF_Err_NONE);
        EXPECT_EQ(e.At8(1, 1).red, 12);
        EXPECT_EQ(e.At8(0, 0).red, 0);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

// Blends over large images take seconds: a cancelled host skips the bands not yet begun and returns the
// cancel code, as its pixel passes do, until the cancel is cleared.
TEST(TransferRect, ACancelSkipsTheBandsNotYetBegun)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        host::Image d(64, 64, false), s = test::MakeImage8(64, 64, [](int32_t, int32_t) {
            return PF_Pixel{255, 40, 50, 60};
        });
        PF_EffectWorld dw = d.World(), sw = s.World();
        const PF_CompositeMode add = Mode(PF_Xfer_ADD);
        test::TestHost().Cancel();
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &add, nullptr, 0, 0, &dw),
                  PF_Interrupt_CANCEL);
        test::TestHost().ClearCancel();
        EXPECT_EQ(d, host::Image(64, 64, false)) << "no band ran";
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &add, nullptr, 0, 0, &dw), PF_Err_NONE);
        EXPECT_TRUE(Is(d.At8(63, 63), 0, 40, 50, 60));
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(TransferRect, AcceptsTheListedCodesOnly)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        host::Image d(1, 1, false), s(1, 1, false);
        PF_EffectWorld dw = d.World(), sw = s.World();
        for (int code = -1; code <= 40; ++code) {
            const bool listed = (code >= 4 && code <= 16) || (code >= 23 && code <= 25) || (code >= 29 && code <= 33);
            d.At8(0, 0) = PF_Pixel{200, 90, 140, 250};
            s.At8(0, 0) = PF_Pixel{180, 30, 200, 120};
            const PF_CompositeMode m = Mode(code, 200, false);
            const PF_Err err = sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &m, nullptr, 0, 0, &dw);
            EXPECT_EQ(err, listed ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM) << "code " << code;
            if (!listed) {
                EXPECT_TRUE(Is(d.At8(0, 0), 200, 90, 140, 250)) << "code " << code;
            }
        }
        const PF_CompositeMode add = Mode(PF_Xfer_ADD);
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &add, &sw, 0, 0, &dw),
                  PF_Err_BAD_CALLBACK_PARAM); // masks are not supported
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, nullptr, nullptr, 0, 0, &dw),
                  PF_Err_BAD_CALLBACK_PARAM);
        test::TestHost().FailNth(host::Service::kTransferRect, 1, PF_Err_OUT_OF_MEMORY);
        d.At8(0, 0) = PF_Pixel{200, 90, 140, 250};
        EXPECT_EQ(sv.u()->transfer_rect(sv.ref(), 1, 0, 0, nullptr, &sw, &add, nullptr, 0, 0, &dw),
                  PF_Err_OUT_OF_MEMORY);
        EXPECT_TRUE(Is(d.At8(0, 0), 200, 90, 140, 250));
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

} // namespace
