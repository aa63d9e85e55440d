// The colour callbacks, the ANSI block, suites by name, the names of error codes, and JSON quoting.
#include <cmath>
#include <string>

#include "tests/host/probe.h"

namespace {

using probe::Services;

TEST(ColourCallbacks, LuminanceHueSaturationAndYiq)
{
    // Each case pairs an 8-bit ARGB pixel with the expected luminance, hue and saturation from the
    // colour callbacks.
    struct Case {
        PF_Pixel rgb;
        int32_t lum, hue, sat;
    };
    // Luminance is 0.3 R + 0.59 G + 0.11 B times 100: yellow gives (0.3 + 0.59) x 255 x 100 =
    // 22695. Hue maps the colour circle onto 0..255, with red at 0, green at 85 and blue at 170.
    // Saturation is (max - min) / max scaled to 255: (10, 20, 30) gives 20 / 30 x 255 = 170. Any
    // grey gives 0 for both hue and saturation.
    const Case cases[] = {
        {{255, 255, 255, 255}, 25500, 0, 0},   {{255, 0, 0, 0}, 0, 0, 0},
        {{0, 128, 128, 128}, 12800, 0, 0},                                           // grey; alpha plays no part
        {{255, 255, 0, 0}, 7650, 0, 255},                                            // red
        {{255, 255, 255, 0}, 22695, 42, 255},                                        // yellow, 60 degrees
        {{255, 0, 255, 0}, 15045, 85, 255},                                          // green
        {{255, 0, 255, 255}, 17850, 128, 255}, {{255, 0, 0, 255}, 2805, 170, 255},   // blue
        {{255, 255, 0, 255}, 10455, 213, 255}, {{255, 255, 128, 0}, 15202, 21, 255}, // orange, 30 degrees
        {{255, 255, 128, 128}, 16610, 0, 127}, {{255, 10, 20, 30}, 1810, 149, 170},  // 210 degrees
    };
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        const PF_ColorCallbacks& cb = sv.u()->colorCB;
        for (const Case& c : cases) {
            // Starting at -1 makes a callback that returns success without writing its output fail
            // the checks below.
            int32_t lum = -1, hue = -1, sat = -1;
            EXPECT_EQ(cb.Luminance(sv.ref(), &c.rgb, &lum), PF_Err_NONE);
            EXPECT_EQ(cb.Hue(sv.ref(), &c.rgb, &hue), PF_Err_NONE);
            EXPECT_EQ(cb.Saturation(sv.ref(), &c.rgb, &sat), PF_Err_NONE);
            // The trace is set after the calls, so within each pass it labels only the three value
            // checks that follow.
            SCOPED_TRACE(testing::Message() << int(c.rgb.red) << "," << int(c.rgb.green) << "," << int(c.rgb.blue));
            EXPECT_EQ(lum, c.lum);
            EXPECT_EQ(hue, c.hue);
            EXPECT_EQ(sat, c.sat);
        }
        PF_YIQ_Pixel yiq;
        const PF_Pixel white{255, 255, 255, 255}, grey{255, 77, 77, 77}, red{255, 255, 0, 0};
        EXPECT_EQ(cb.RGBtoYIQ(sv.ref(), &white, yiq), PF_Err_NONE);
        // Y comes back in 16.16 fixed point, so white is 255 << 16 = 16711680.
        EXPECT_EQ(yiq[0], 255 << 16); // Y on 0..255 in 16.16
        EXPECT_EQ(yiq[1], 0);
        EXPECT_EQ(yiq[2], 0);
        // Only the first call's error code is checked. The grey and red calls are judged by their
        // outputs alone.
        cb.RGBtoYIQ(sv.ref(), &grey, yiq);
        EXPECT_EQ(yiq[0], 77 << 16);
        EXPECT_EQ(yiq[1], 0);
        EXPECT_EQ(yiq[2], 0);
        cb.RGBtoYIQ(sv.ref(), &red, yiq);
        // Pure red picks out the red column of the YIQ matrix scaled by 255. The tolerance is a
        // hundredth of a level.
        EXPECT_NEAR(yiq[0] / 65536.0, 0.299 * 255, 0.01);
        EXPECT_NEAR(yiq[1] / 65536.0, 0.596 * 255, 0.01);
        EXPECT_NEAR(yiq[2] / 65536.0, 0.211 * 255, 0.01);
        int32_t out;
        // A null pixel is refused with BAD_CALLBACK_PARAM, and the output variable is not read.
        EXPECT_EQ(cb.Luminance(sv.ref(), nullptr, &out), PF_Err_BAD_CALLBACK_PARAM);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(AnsiCallbacks, MathsStringsAndABoundedMessage)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        const PF_ANSICallbacks& a = sv.u()->ansi;
        // Exact equality means each ANSI entry must give the same double as the matching std
        // function, not just a close one.
        EXPECT_EQ(a.sin(0.5), std::sin(0.5));
        EXPECT_EQ(a.cos(0.5), std::cos(0.5));
        EXPECT_EQ(a.atan2(1, -2), std::atan2(1, -2));
        EXPECT_EQ(a.fabs(-3.5), 3.5);
        EXPECT_EQ(a.floor(-2.5), -3);
        EXPECT_EQ(a.fmod(-7, 3), std::fmod(-7, 3));
        EXPECT_EQ(a.hypot(3, 4), 5);
        EXPECT_EQ(a.pow(2, 0.5), std::pow(2, 0.5));
        EXPECT_EQ(a.sqrt(2), std::sqrt(2));
        char buffer[32];
        EXPECT_EQ(a.strcpy(buffer, "label"), buffer);
        EXPECT_STREQ(buffer, "label");
        // sprintf returns the number of characters written, and "QM X, v4.0" is 10 characters.
        EXPECT_EQ(a.sprintf(buffer, "%s, v%d.%d", "QM X", 4, 0), 10);
        EXPECT_STREQ(buffer, "QM X, v4.0");
        // Into return_msg the text stops at the end of the message buffer.
        const std::string longText(400, 'x');
        a.sprintf(sv.out->return_msg, "%s", longText.c_str());
        EXPECT_EQ(std::strlen(sv.out->return_msg), sizeof sv.out->return_msg - 1);
        // The bound runs to the end of return_msg, not sizeof bytes past the pointer passed. Only
        // five characters fit after offset 250, which together with the check above implies a
        // 256-byte buffer.
        a.sprintf(sv.out->return_msg + 250, "%s", "0123456789");
        EXPECT_STREQ(sv.out->return_msg + 250, "01234");
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    // The message seen after the call is 250 x's followed by "01234": 255 characters and the
    // terminator.
    EXPECT_EQ(r.returnMsg, std::string(250, 'x') + "01234");
}

TEST(Suites, AcquiredByNameAndVersionWithheldOrFailedOnRequest)
{
    host::Host h(1);
    // Recording keeps the host calls so that the acquisitions can be counted after the run.
    h.Record(true);
    auto r = probe::WithServices(
        host::Image(1, 1, false),
        [&](const Services& sv) {
            SPBasicSuite* basic = sv.in->pica_basicP;
            // Each named suite is acquirable at version 1 and releasable. Asking for version 2 is
            // refused.
            for (const char* name : {kPFParamUtilsSuite, kPFANSISuite, kPFWorldTransformSuite}) {
                const void* suite = nullptr;
                EXPECT_EQ(basic->AcquireSuite(name, 1, &suite), PF_Err_NONE) << name;
                EXPECT_NE(suite, nullptr) << name;
                EXPECT_EQ(basic->ReleaseSuite(name, 1), PF_Err_NONE) << name;
                // Setting the pointer to a non-null value first makes it visible that a refused
                // acquisition writes null.
                suite = &suite;
                EXPECT_EQ(basic->AcquireSuite(name, 2, &suite), PF_Err_BAD_CALLBACK_PARAM) << name;
                EXPECT_EQ(suite, nullptr);
            }
            const void* suite = &suite;
            EXPECT_EQ(basic->AcquireSuite("PF Unknown Suite", 1, &suite), PF_Err_BAD_CALLBACK_PARAM);
            EXPECT_EQ(suite, nullptr);

            const PF_ANSICallbacksSuite1* ansi = nullptr;
            // ASSERT is used because ansi is dereferenced next. On failure it leaves the lambda.
            ASSERT_EQ(basic->AcquireSuite(kPFANSISuite, 1, reinterpret_cast<const void**>(&ansi)), PF_Err_NONE);
            char label[32];
            ansi->strcpy(label, "Sides");
            EXPECT_STREQ(label, "Sides");
            basic->ReleaseSuite(kPFANSISuite, 1);

            // Withholding refuses only the named suite, and the ANSI suite is still served.
            // ClearFaults restores it.
            h.WithholdSuite(kPFWorldTransformSuite);
            EXPECT_EQ(basic->AcquireSuite(kPFWorldTransformSuite, 1, &suite), PF_Err_BAD_CALLBACK_PARAM);
            EXPECT_EQ(basic->AcquireSuite(kPFANSISuite, 1, &suite), PF_Err_NONE);
            basic->ReleaseSuite(kPFANSISuite, 1);
            h.ClearFaults();
            EXPECT_EQ(basic->AcquireSuite(kPFWorldTransformSuite, 1, &suite), PF_Err_NONE);
            basic->ReleaseSuite(kPFWorldTransformSuite, 1);

            // The acquisition right after this call fails with the injected code, and it still
            // writes null to the out pointer.
            h.FailNth(host::Service::kAcquireSuite, 1, PF_Err_OUT_OF_MEMORY);
            EXPECT_EQ(basic->AcquireSuite(kPFANSISuite, 1, &suite), PF_Err_OUT_OF_MEMORY);
            EXPECT_EQ(suite, nullptr);
        },
        h);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    int acquired = 0;
    for (const host::HostCall& c : h.Calls()) {
        if (c.service == "acquire_suite" && c.text == kPFANSISuite) {
            ++acquired;
        }
    }
    EXPECT_EQ(acquired, 5);
}

TEST(ErrorName, NamesTheInterfaceCodes)
{
    EXPECT_EQ(host::ErrorName(PF_Err_NONE), "PF_Err_NONE");
    // Codes 4 and 512 to 517 have names. Any other code, such as 1234, falls back to its decimal
    // text.
    EXPECT_EQ(host::ErrorName(4), "PF_Err_OUT_OF_MEMORY");
    EXPECT_EQ(host::ErrorName(512), "PF_Err_INTERNAL_STRUCT_DAMAGED");
    EXPECT_EQ(host::ErrorName(513), "PF_Err_INVALID_INDEX");
    EXPECT_EQ(host::ErrorName(514), "PF_Err_UNRECOGNIZED_PARAM_TYPE");
    EXPECT_EQ(host::ErrorName(515), "PF_Err_INVALID_CALLBACK");
    EXPECT_EQ(host::ErrorName(516), "PF_Err_BAD_CALLBACK_PARAM");
    EXPECT_EQ(host::ErrorName(517), "PF_Interrupt_CANCEL");
    EXPECT_EQ(host::ErrorName(1234), "1234");
}

// Labels and items go into the JSON outputs as they are, but for what JSON cannot carry bare.
TEST(JsonString, EscapesOnlyWhatJsonMust)
{
    const struct {
        std::string text, want;
    } cases[] = {
        {"", "\"\""},
        {"QM Roundel", "\"QM Roundel\""},
        {"say \"hi\" \\ back", "\"say \\\"hi\\\" \\\\ back\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"0\xc2\xb0 \x7f", "\"0\xc2\xb0 \x7f\""}, // UTF-8 and DEL pass through
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::JsonString(c.text), c.want);
    }
}

} // namespace
