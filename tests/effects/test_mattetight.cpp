// QM Mattetight through the built plug-in: identity and parameter, the alpha table against values worked
// out from the twice-applied smooth step (faded by "Power", then composed with itself), the 16-bit path
// through the same 256 entries, and the errors the host can hand it.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kPower = 1 };

// u²(3 - 2u) of u = x / 255 (u rounded to float), the rest in double.
double Smooth(int32_t x)
{
    const float u = static_cast<float>(x / 255.0);
    return static_cast<double>(u) * u * (3.0 - 2.0 * static_cast<double>(u));
}

std::vector<int32_t> MatteTable(double percent)
{
    const double power = std::round(percent * 65536.0) / 65536.0 / 100.0; // as 16.16, like the slider
    std::vector<int32_t> once(256), table(256);
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t a = static_cast<int32_t>(Smooth(i) * 255);
        const int32_t b = static_cast<int32_t>(Smooth(a) * 255);
        once[i] = static_cast<int32_t>(i + (b - i) * power);
    }
    for (int32_t i = 0; i < 256; ++i) {
        table[i] = once[once[i]];
    }
    return table;
}

int32_t Alpha16(const std::vector<int32_t>& table, int32_t alpha)
{
    const int32_t e = table[std::min(alpha >> 7, 255)];
    return e == 255 ? 32768 : e * 128;
}

// Every alpha value once; the colour channels vary so that a change to them shows.
host::Image EveryAlpha(bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const int32_t width = 256;
    const int32_t height = (max + width) / width;
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t k = std::min(y * width + x, max);
            const int32_t r = (k * 5 + 7) % (max + 1), g = max - k, b = (k * 3) % (max + 1);
            if (deep) {
                image.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(k), static_cast<uint16_t>(r),
                                              static_cast<uint16_t>(g), static_cast<uint16_t>(b)};
            } else {
                image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(k), static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                           static_cast<uint8_t>(b)};
            }
        }
    }
    return image;
}

class MattetightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = test::LoadPlugin("Mattetight");
        ASSERT_TRUE(plugin_);
        fx_ = std::make_unique<host::Effect>(test::TestHost(), *plugin_);
        ASSERT_EQ(fx_->setupError(), PF_Err_NONE);
    }
    void TearDown() override
    {
        test::TestHost().ClearFaults();
        test::TestHost().Record(false);
        test::TestHost().ClearRecord();
    }

    void SetPower(double percent)
    {
        std::string err;
        ASSERT_TRUE(fx_->SetFixed(kPower, percent, &err)) << err;
    }

    std::unique_ptr<host::Plugin> plugin_;
    std::unique_ptr<host::Effect> fx_;
};

TEST_F(MattetightTest, IdentityAndParameter)
{
    EXPECT_EQ(plugin_->pipl().name, "QM Mattetight");
    EXPECT_EQ(plugin_->pipl().matchName, "ADBE Mattetight");
    EXPECT_EQ(plugin_->pipl().category, "Quillmoor NIMBRA");
    EXPECT_EQ(plugin_->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx_->globalFlags(), 0x02000000);
    EXPECT_EQ(fx_->about(), "QM Mattetight, v4.0.0\r\nTightens Alpha Channels.");
    EXPECT_TRUE(fx_->warnings().empty());

    EXPECT_EQ(fx_->numParams(), 2);
    const auto& p = fx_->params();
    ASSERT_EQ(p.size(), 2u);
    const PF_ParamDef& d = p[kPower].def;
    EXPECT_EQ(p[kPower].name(), "Power");
    EXPECT_EQ(d.param_type, PF_Param_FIX_SLIDER);
    EXPECT_EQ(d.uu.id, 1);
    EXPECT_EQ(d.u.fd.valid_min, 0);
    EXPECT_EQ(d.u.fd.slider_min, 0);
    EXPECT_EQ(d.u.fd.valid_max, 100 << 16);
    EXPECT_EQ(d.u.fd.slider_max, 100 << 16);
    EXPECT_EQ(d.u.fd.dephault, 100 << 16);
    EXPECT_EQ(d.u.fd.precision, 1);
    EXPECT_EQ(d.u.fd.display_flags, PF_ValueDisplayFlag_PERCENT);
    EXPECT_EQ(d.flags, 0);

    test::TestHost().FailNth(host::Service::kAddParam, 1, PF_Err_OUT_OF_MEMORY);
    host::Effect failed(test::TestHost(), *plugin_);
    EXPECT_EQ(failed.setupError(), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(failed.params().size(), 1u);
    EXPECT_EQ(failed.numParams(), 0);
}

TEST_F(MattetightTest, WorkedValues)
{
    struct Case {
        double power;
        std::vector<std::pair<int32_t, int32_t>> pairs;
    };
    const Case cases[] = {
        {100, {{0, 0}, {32, 0}, {64, 0}, {96, 13}, {128, 128}, {160, 241}, {192, 254}, {224, 254}, {255, 255}}},
        {50, {{0, 0}, {32, 8}, {96, 54}, {160, 199}, {224, 246}, {255, 255}}},
    };
    for (const Case& c : cases) {
        SetPower(c.power);
        const host::RenderResult r = test::RenderStill(*fx_, EveryAlpha(false));
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        for (const auto& [in, out] : c.pairs) {
            EXPECT_EQ(r.output.At8(in, 0).alpha, out) << c.power << " " << in;
        }
    }
}

// Every alpha at both depths for a spread of powers; red, green and blue never change.
TEST_F(MattetightTest, AlphaTableAtBothDepths)
{
    for (double power : {0.0, 12.5, 37.3, 50.0, 66.6, 99.9, 100.0}) {
        SetPower(power);
        const std::vector<int32_t> table = MatteTable(power);
        ASSERT_EQ(table[0], 0);
        ASSERT_EQ(table[255], 255);
        for (bool deep : {false, true}) {
            const host::Image in = EveryAlpha(deep);
            const host::RenderResult r = test::RenderStill(*fx_, in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            for (int32_t y = 0; y < in.height(); ++y) {
                for (int32_t x = 0; x < in.width(); ++x) {
                    if (deep) {
                        const PF_Pixel16 i = in.At16(x, y), o = r.output.At16(x, y);
                        ASSERT_EQ(o.alpha, Alpha16(table, i.alpha)) << power << " alpha " << i.alpha;
                        ASSERT_TRUE(o.red == i.red && o.green == i.green && o.blue == i.blue) << x << "," << y;
                    } else {
                        const PF_Pixel i = in.At8(x, y), o = r.output.At8(x, y);
                        ASSERT_EQ(o.alpha, table[i.alpha]) << power << " alpha " << int(i.alpha);
                        ASSERT_TRUE(o.red == i.red && o.green == i.green && o.blue == i.blue) << x << "," << y;
                    }
                }
            }
        }
    }
}

// Power 0 leaves 8-bit images alone; at 16 bits it keeps steps of 128, with 32640 and up fully opaque
// (also an alpha above full scale, which no valid image has).
TEST_F(MattetightTest, PowerZero)
{
    SetPower(0);
    const host::Image in8 = EveryAlpha(false);
    host::RenderResult r = test::RenderStill(*fx_, in8);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_TRUE(r.output == in8);

    host::Image in16(6, 1, true);
    const uint16_t alphas[6] = {127, 128, 1000, 32639, 32640, 65535};
    const uint16_t wants[6] = {0, 128, 896, 32512, 32768, 32768};
    for (int32_t x = 0; x < 6; ++x) {
        in16.At16(x, 0) = PF_Pixel16{alphas[x], 1, 2, 3};
    }
    r = test::RenderStill(*fx_, in16);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    for (int32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(r.output.At16(x, 0).alpha, wants[x]) << alphas[x];
    }
}

TEST_F(MattetightTest, IteratePassErrorIsReturned)
{
    for (bool deep : {false, true}) {
        test::TestHost().FailNth(host::Service::kIterate, 1, PF_Err_OUT_OF_MEMORY);
        const host::RenderResult r = test::RenderStill(*fx_, EveryAlpha(deep));
        EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
        EXPECT_TRUE(r.leaks.empty());
        test::TestHost().ClearFaults();
    }
}

} // namespace
