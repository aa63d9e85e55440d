// QM Phaseprism through the built plug-in: its identity and parameters, the pass-through settings, the
// fold and spectral tables at both depths against values worked out from the phases, and every error
// the host can hand it.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kStyle = 1, kMasterPhase, kRedPhase, kGreenPhase, kBluePhase, kPower };
enum { kInverseFlux = 1, kSpectralFlux = 2 };

// Every channel value once: 256 values at 8 bits, 0..32768 at 16 bits, in a different order per
// channel so that a channel reading another's row shows.
host::Image Ramp(bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const int32_t width = 256;
    const int32_t height = (max + width) / width;
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t k = std::min(y * width + x, max);
            const int32_t r = k, g = max - k, b = (k * 7) % (max + 1), a = (k * 3 + 1) % (max + 1);
            if (deep) {
                image.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(a), static_cast<uint16_t>(r),
                                              static_cast<uint16_t>(g), static_cast<uint16_t>(b)};
            } else {
                image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(a), static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                           static_cast<uint8_t>(b)};
            }
        }
    }
    return image;
}

struct Setting {
    int style;
    double master, red, green, blue; // degrees
    double power;                    // per cent
};

using Tables = std::array<std::vector<int32_t>, 3>;

// The three rows as the phases make them: turns folded by fmod, scaled by Power, then either shifted
// and folded at the ends (Inverse Flux) or a squared sine faded toward the identity (Spectral Flux).
Tables ExpectedTables(const Setting& s, bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const double degrees[4] = {s.master, s.red, s.green, s.blue};
    float phase[4];
    float power = static_cast<float>(1.0 - s.power * 0.01);
    for (int c = 0; c < 4; ++c) {
        phase[c] = static_cast<float>(std::fmod(degrees[c] / 360.0, 1.0));
        phase[c] = static_cast<float>(phase[c] + (0.0 - phase[c]) * power);
    }
    power = static_cast<float>(1.0 - power);
    Tables t;
    for (auto& row : t) {
        row.resize(max + 1);
    }
    if (s.style == kInverseFlux) {
        const double scale = deep ? 65536.0 : 510.0;
        float offset[4];
        for (int c = 0; c < 4; ++c) {
            offset[c] = static_cast<float>(static_cast<float>(phase[c] - std::floor(phase[c])) * scale);
        }
        for (int c = 0; c < 3; ++c) {
            for (int32_t i = 0; i <= max; ++i) {
                int32_t v = static_cast<int32_t>(std::trunc(static_cast<double>(i) + offset[c + 1] + offset[0]));
                while (v < 0 || v > max) {
                    v = v > max ? 2 * max - v : v;
                    v = v < 0 ? -v : v;
                }
                t[c][i] = v;
            }
        }
    } else {
        const double step = deep ? 0.00019174759848570515 : 0.024639942381096416;
        float angle[4];
        for (int c = 0; c < 4; ++c) {
            angle[c] = static_cast<float>(phase[c] * 6.283185307179586);
        }
        for (int32_t i = 0; i <= max; ++i) {
            const float x = static_cast<float>(i * step);
            for (int c = 0; c < 3; ++c) {
                const double sine = std::sin(static_cast<double>(x) + angle[c + 1] + angle[0]);
                const int32_t curve = static_cast<int32_t>(std::trunc(std::pow(sine, 2.0) * max));
                t[c][i] = static_cast<int32_t>(std::trunc(i + (curve - i) * static_cast<double>(power)));
            }
        }
    }
    return t;
}

class PhaseprismTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = test::LoadPlugin("Phaseprism");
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

    void Apply(const Setting& s)
    {
        std::string err;
        ASSERT_TRUE(fx_->SetPopup(kStyle, s.style, &err)) << err;
        ASSERT_TRUE(fx_->SetAngle(kMasterPhase, s.master, &err)) << err;
        ASSERT_TRUE(fx_->SetAngle(kRedPhase, s.red, &err)) << err;
        ASSERT_TRUE(fx_->SetAngle(kGreenPhase, s.green, &err)) << err;
        ASSERT_TRUE(fx_->SetAngle(kBluePhase, s.blue, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kPower, s.power, &err)) << err;
    }

    // The setting as the effect receives it: every value rounded to 16.16.
    Setting Received() const
    {
        const auto& p = fx_->params();
        return {p[kStyle].def.u.pd.value,          p[kMasterPhase].def.u.ad.value / 65536.0,
                p[kRedPhase].def.u.ad.value / 65536.0, p[kGreenPhase].def.u.ad.value / 65536.0,
                p[kBluePhase].def.u.ad.value / 65536.0, p[kPower].def.u.fd.value / 65536.0};
    }

    // Renders the ramp and checks every colour channel against its row, alpha against the input.
    void ExpectTables(const Setting& s, bool deep, const Tables& t)
    {
        const host::Image in = Ramp(deep);
        const host::RenderResult r = test::RenderStill(*fx_, in);
        ASSERT_TRUE(r.ok()) << host::ErrorName(r.err);
        int bad = 0;
        for (int32_t y = 0; y < in.height() && bad < 5; ++y) {
            for (int32_t x = 0; x < in.width() && bad < 5; ++x) {
                int32_t inCh[4], outCh[4];
                if (deep) {
                    const PF_Pixel16 &a = in.At16(x, y), &b = r.output.At16(x, y);
                    inCh[0] = a.red, inCh[1] = a.green, inCh[2] = a.blue, inCh[3] = a.alpha;
                    outCh[0] = b.red, outCh[1] = b.green, outCh[2] = b.blue, outCh[3] = b.alpha;
                } else {
                    const PF_Pixel &a = in.At8(x, y), &b = r.output.At8(x, y);
                    inCh[0] = a.red, inCh[1] = a.green, inCh[2] = a.blue, inCh[3] = a.alpha;
                    outCh[0] = b.red, outCh[1] = b.green, outCh[2] = b.blue, outCh[3] = b.alpha;
                }
                for (int c = 0; c < 3; ++c) {
                    if (outCh[c] != t[c][inCh[c]]) {
                        ++bad;
                        ADD_FAILURE() << "style " << s.style << " deep " << deep << " channel " << c << " value "
                                      << inCh[c] << ": " << outCh[c] << " instead of " << t[c][inCh[c]];
                    }
                }
                if (outCh[3] != inCh[3]) {
                    ++bad;
                    ADD_FAILURE() << "alpha " << inCh[3] << " became " << outCh[3];
                }
            }
        }
    }

    std::unique_ptr<host::Plugin> plugin_;
    std::unique_ptr<host::Effect> fx_;
};

TEST_F(PhaseprismTest, IdentityAndAbout)
{
    EXPECT_EQ(plugin_->pipl().name, "QM Phaseprism");
    EXPECT_EQ(plugin_->pipl().matchName, "QM Phaseprism");
    EXPECT_EQ(plugin_->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx_->globalFlags(), 0x02000000);
    EXPECT_EQ(fx_->version(), 0x00200601u);
    EXPECT_EQ(fx_->about(), "QM Phaseprism, v4.0.0\rComplex Inversion & Spectrum Effects");
    EXPECT_TRUE(fx_->warnings().empty());
}

TEST_F(PhaseprismTest, ParameterTable)
{
    const auto& p = fx_->params();
    ASSERT_EQ(p.size(), 7u);

    EXPECT_EQ(p[kStyle].name(), "Style");
    EXPECT_EQ(p[kStyle].def.param_type, PF_Param_POPUP);
    EXPECT_EQ(p[kStyle].def.uu.id, 1);
    EXPECT_EQ(p[kStyle].def.u.pd.num_choices, 2);
    EXPECT_EQ(p[kStyle].def.u.pd.dephault, 1);
    EXPECT_EQ(p[kStyle].def.u.pd.value, 1);
    EXPECT_EQ(p[kStyle].popupItems, (std::vector<std::string>{"Inverse Flux", "Spectral Flux"}));

    const char* angles[] = {"Master Phase", "Red Phase", "Green Phase", "Blue Phase"};
    for (int i = 0; i < 4; ++i) {
        const host::Param& a = p[kMasterPhase + i];
        EXPECT_EQ(a.name(), angles[i]);
        EXPECT_EQ(a.def.param_type, PF_Param_ANGLE);
        EXPECT_EQ(a.def.uu.id, 2 + i);
        EXPECT_EQ(a.def.u.ad.dephault, 0);
        EXPECT_EQ(a.def.u.ad.value, 0);
    }

    const PF_ParamDef& power = p[kPower].def;
    EXPECT_EQ(p[kPower].name(), "Power");
    EXPECT_EQ(power.param_type, PF_Param_FIX_SLIDER);
    EXPECT_EQ(power.uu.id, 6);
    EXPECT_EQ(power.u.fd.valid_min, 0);
    EXPECT_EQ(power.u.fd.slider_min, 0);
    EXPECT_EQ(power.u.fd.valid_max, 100 << 16);
    EXPECT_EQ(power.u.fd.slider_max, 100 << 16);
    EXPECT_EQ(power.u.fd.dephault, 100 << 16);
    EXPECT_EQ(power.u.fd.value, 100 << 16);
    EXPECT_EQ(power.u.fd.precision, 1);
    EXPECT_EQ(power.u.fd.display_flags, PF_ValueDisplayFlag_PERCENT);

    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_EQ(p[i].def.flags, 0) << i;
        EXPECT_EQ(p[i].def.ui_flags, 0) << i;
    }
}

// No phase in Inverse Flux, or Power 0 in either style, copies the input and iterates nothing.
TEST_F(PhaseprismTest, PassThroughCopiesTheInput)
{
    const Setting cases[] = {
        {kInverseFlux, 0, 0, 0, 0, 100},     // the defaults
        {kInverseFlux, 360, -720, 0, 0, 100}, // whole turns fold to 0
        {kInverseFlux, 90, 45, 0, 10, 0},    // Power 0
        {kSpectralFlux, 90, 45, 0, 10, 0},
    };
    for (bool deep : {false, true}) {
        for (const Setting& s : cases) {
            Apply(s);
            const host::Image in = Ramp(deep);
            test::TestHost().ClearRecord();
            test::TestHost().Record(true);
            const host::RenderResult r = test::RenderStill(*fx_, in);
            test::TestHost().Record(false);
            ASSERT_TRUE(r.ok()) << host::ErrorName(r.err);
            EXPECT_TRUE(r.output == in) << "master " << s.master << " power " << s.power;
            int copies = 0, iterates = 0;
            for (const host::HostCall& call : test::TestHost().Calls()) {
                copies += call.service == "copy";
                iterates += call.service == "iterate" || call.service == "iterate16";
            }
            EXPECT_EQ(copies, 1);
            EXPECT_EQ(iterates, 0);
        }
    }
}

// Spectral Flux with no phase is not a no-op: it renders its curve.
TEST_F(PhaseprismTest, SpectralWithoutPhaseStillIterates)
{
    const Setting s{kSpectralFlux, 0, 0, 0, 0, 100};
    Apply(s);
    for (bool deep : {false, true}) {
        const Tables t = ExpectedTables(s, deep);
        const int32_t max = deep ? 32768 : 255;
        // sin^2 over one full turn of the range: 0 at both ends and in the middle, top near the quarters.
        EXPECT_EQ(t[0][0], 0);
        EXPECT_LE(t[0][max], 1);
        EXPECT_LE(t[0][max / 2 + 1], max / 100);
        EXPECT_GE(t[0][max / 4], max - max / 100);
        ExpectTables(s, deep, t);
    }
}

TEST_F(PhaseprismTest, InverseFluxFoldsAtTheEnds)
{
    // Master half a turn at 100 %: a plain inversion of red, green and blue.
    {
        const Setting s{kInverseFlux, 180, 0, 0, 0, 100};
        Apply(s);
        for (bool deep : {false, true}) {
            const int32_t max = deep ? 32768 : 255;
            const Tables t = ExpectedTables(s, deep);
            for (int c = 0; c < 3; ++c) {
                for (int32_t i = 0; i <= max; ++i) {
                    ASSERT_EQ(t[c][i], max - i);
                }
            }
            ExpectTables(s, deep, t);
        }
    }
    // Red a quarter turn, 8 bits: offset 127.5, so i + 127 up to 128, then folded at 255.
    {
        const Setting s{kInverseFlux, 0, 90, 0, 0, 100};
        const Tables t = ExpectedTables(s, false);
        EXPECT_EQ(t[0][0], 127);
        EXPECT_EQ(t[0][128], 255);
        EXPECT_EQ(t[0][129], 254);
        EXPECT_EQ(t[0][255], 128);
        EXPECT_EQ(t[1][77], 77);
        Apply(s);
        ExpectTables(s, false, t);
        ExpectTables(s, true, ExpectedTables(s, true));
    }
    // A negative quarter turn is three quarters after the floor: offset 382.5.
    {
        const Setting s{kInverseFlux, 0, 0, -90, 0, 100};
        const Tables t = ExpectedTables(s, false);
        EXPECT_EQ(t[1][0], 128);   // 382 folded at 255
        EXPECT_EQ(t[1][127], 1);   // 509 folded
        EXPECT_EQ(t[1][128], 0);   // 510 is a whole turn
        EXPECT_EQ(t[1][255], 127); // 637 folds twice
        Apply(s);
        ExpectTables(s, false, t);
        ExpectTables(s, true, ExpectedTables(s, true));
    }
}

// Mixed phases and partial Power, both styles, both depths, against the rows worked out above.
TEST_F(PhaseprismTest, TablesAtBothDepths)
{
    const Setting cases[] = {
        {kInverseFlux, 180, 0, 0, 0, 50}, // Power halves the phases
        {kInverseFlux, 30, 200, -135, 359, 100},
        {kInverseFlux, -400, 12.5, 0, 725, 73.2},
        {kInverseFlux, 1000, 1000, 1000, 1000, 100}, // offsets near three full scales fold twice
        {kSpectralFlux, 0, 0, 0, 0, 50},
        {kSpectralFlux, 45, 90, -30, 0, 100},
        {kSpectralFlux, -200, 17, 33.3, 721, 61.5},
    };
    for (const Setting& s : cases) {
        Apply(s);
        for (bool deep : {false, true}) {
            ExpectTables(s, deep, ExpectedTables(Received(), deep));
        }
    }
}

// A 16-bit channel above full scale reads the last entry of its own row.
TEST_F(PhaseprismTest, ChannelsAboveFullScaleReadTheLastEntry)
{
    Apply({kInverseFlux, 180, 0, 0, 0, 100});
    host::Image in(2, 1, true);
    in.At16(0, 0) = PF_Pixel16{40000, 40000, 65535, 32769};
    in.At16(1, 0) = PF_Pixel16{5, 32768, 32768, 32768};
    const host::RenderResult r = test::RenderStill(*fx_, in);
    ASSERT_TRUE(r.ok());
    for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(r.output.At16(x, 0).red, 0);
        EXPECT_EQ(r.output.At16(x, 0).green, 0);
        EXPECT_EQ(r.output.At16(x, 0).blue, 0);
        EXPECT_EQ(r.output.At16(x, 0).alpha, in.At16(x, 0).alpha);
    }
}

TEST_F(PhaseprismTest, ProgressCountsTheOutputExtent)
{
    Apply({kInverseFlux, 180, 0, 0, 0, 100});
    for (bool deep : {false, true}) {
        host::RenderRequest req;
        req.extentHint = PF_Rect{2, 0, 7, 256};
        test::TestHost().ClearRecord();
        test::TestHost().Record(true);
        const host::RenderResult r = test::RenderStill(*fx_, Ramp(deep), req);
        test::TestHost().Record(false);
        ASSERT_TRUE(r.ok());
        int iterates = 0;
        for (const host::HostCall& call : test::TestHost().Calls()) {
            if (call.service == (deep ? "iterate16" : "iterate")) {
                ++iterates;
                ASSERT_GE(call.args.size(), 3u);
                EXPECT_EQ(call.args[0], 0);
                EXPECT_EQ(call.args[1], 5);
                EXPECT_EQ(call.args[2], 0); // the whole output, no area
            }
        }
        EXPECT_EQ(iterates, 1);
    }
}

TEST_F(PhaseprismTest, AddParamFailureStopsTheTable)
{
    for (int n = 1; n <= 6; ++n) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect fx(test::TestHost(), *plugin_);
        test::TestHost().ClearFaults();
        EXPECT_EQ(fx.setupError(), PF_Err_OUT_OF_MEMORY) << n;
    }
}

TEST_F(PhaseprismTest, HostErrorsAreReturned)
{
    for (bool deep : {false, true}) {
        // The pass-through copy.
        Apply({kInverseFlux, 0, 0, 0, 0, 100});
        test::TestHost().FailNth(host::Service::kCopy, 1, PF_Err_INTERNAL_STRUCT_DAMAGED);
        host::RenderResult r = test::RenderStill(*fx_, Ramp(deep));
        test::TestHost().ClearFaults();
        EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_TRUE(r.leaks.empty());

        // The iterate pass, in each style.
        for (int style : {kInverseFlux, kSpectralFlux}) {
            Apply({style, 90, 0, 0, 0, 100});
            test::TestHost().FailNth(host::Service::kIterate, 1, PF_Interrupt_CANCEL);
            r = test::RenderStill(*fx_, Ramp(deep));
            test::TestHost().ClearFaults();
            EXPECT_EQ(r.err, PF_Interrupt_CANCEL);
            EXPECT_TRUE(r.leaks.empty());
        }
    }
}

} // namespace
