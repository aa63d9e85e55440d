// QM Phaseprism through the built plug-in: its identity and parameters, the pass-through settings, the
// fold and spectral tables at both depths against values worked out from the phases, and every error
// the host can hand it.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "effects/color/phaseprism/phaseprism.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Phaseprism;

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

class PhaseprismTest : public test::EffectTest {
protected:
    PhaseprismTest() : EffectTest("Phaseprism") { }

    void Apply(const Setting& s)
    {
        SetPopup(kStyle, s.style);
        SetAngle(kMasterPhase, s.master);
        SetAngle(kRedPhase, s.red);
        SetAngle(kGreenPhase, s.green);
        SetAngle(kBluePhase, s.blue);
        SetFixed(kPower, s.power);
    }

    // The setting as the effect receives it: every value rounded to 16.16.
    Setting Received() const
    {
        return {PopupValue(kStyle),      AngleValue(kMasterPhase), AngleValue(kRedPhase),
                AngleValue(kGreenPhase), AngleValue(kBluePhase),   FixedValue(kPower)};
    }

    // Renders the ramp and checks every colour channel against its row, alpha against the input.
    void ExpectTables(const Setting& s, bool deep, const Tables& t)
    {
        const host::Image in = test::ChannelRamp(deep);
        const host::RenderResult r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_TRUE(test::EachChannelMaps(in, r.output,
                                          [&](int c, int32_t v) { return c == test::kAlphaChannel ? v : t[c - 1][v]; }))
            << "style " << s.style << " deep " << deep;
    }
};

TEST_F(PhaseprismTest, IdentityAndAbout)
{
    ExpectIdentity({"QM Phaseprism", "QM Phaseprism", "QM Phaseprism, v4.0.0\rComplex Inversion & Spectrum Effects"});
}

TEST_F(PhaseprismTest, ParameterTable)
{
    ExpectParams({
        test::Popup("Style", 1, {"Inverse Flux", "Spectral Flux"}, 1),
        test::Angle("Master Phase", 2),
        test::Angle("Red Phase", 3),
        test::Angle("Green Phase", 4),
        test::Angle("Blue Phase", 5),
        test::PercentSlider("Power", 6, 100),
    });
}

// No phase in Inverse Flux, or Power 0 in either style, copies the input and iterates nothing.
TEST_F(PhaseprismTest, PassThroughCopiesTheInput)
{
    const Setting cases[] = {
        {kInverseFlux, 0, 0, 0, 0, 100},      // the defaults
        {kInverseFlux, 360, -720, 0, 0, 100}, // whole turns fold to 0
        {kInverseFlux, 90, 45, 0, 10, 0},     // Power 0
        {kSpectralFlux, 90, 45, 0, 10, 0},
    };
    for (bool deep : {false, true}) {
        for (const Setting& s : cases) {
            Apply(s);
            const host::Image in = test::ChannelRamp(deep);
            const host::RenderResult r = Recorded(in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(r.output == in) << "master " << s.master << " power " << s.power;
            EXPECT_EQ(Count("copy"), 1);
            EXPECT_EQ(Count("iterate") + Count("iterate16"), 0);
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
    const host::RenderResult r = test::RenderStill(*fx, in);
    ASSERT_TRUE(r.ok());
    for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(test::PixelAt(r.output, x, 0), (test::Px{in.At16(x, 0).alpha, 0, 0, 0})) << x;
    }
}

TEST_F(PhaseprismTest, ProgressCountsTheOutputExtent)
{
    Apply({kInverseFlux, 180, 0, 0, 0, 100});
    for (bool deep : {false, true}) {
        host::RenderRequest req;
        req.extentHint = PF_Rect{2, 0, 7, 256};
        const host::RenderResult r = Recorded(test::ChannelRamp(deep), req);
        ASSERT_TRUE(r.ok());
        const std::vector<host::HostCall> passes = CallsOf(deep ? "iterate16" : "iterate");
        EXPECT_EQ(passes.size(), 1u);
        for (const host::HostCall& pass : passes) {
            ASSERT_GE(pass.args.size(), 3u);
            EXPECT_EQ(pass.args[0], 0);
            EXPECT_EQ(pass.args[1], 5);
            EXPECT_EQ(pass.args[2], 0); // the whole output, no area
        }
    }
}

TEST_F(PhaseprismTest, AddParamFailureStopsTheTable) { ExpectAddParamFailuresStop(test::Range(1, 6)); }

TEST_F(PhaseprismTest, HostErrorsAreReturned)
{
    for (bool deep : {false, true}) {
        // The pass-through copy.
        Apply({kInverseFlux, 0, 0, 0, 0, 100});
        ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_INTERNAL_STRUCT_DAMAGED}, test::ChannelRamp(deep));

        // The iterate pass, in each style.
        for (int style : {kInverseFlux, kSpectralFlux}) {
            Apply({style, 90, 0, 0, 0, 100});
            ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::ChannelRamp(deep));
        }
    }
}

TEST_F(PhaseprismTest, TheContextLivesInMemoryFromTheHost)
{
    for (int style : {kInverseFlux, kSpectralFlux}) {
        Apply({style, 90, 0, 0, 0, 100});
        for (bool deep : {false, true}) {
            ExpectContextInRenderMemory(test::ChannelRamp(deep), sizeof(Context));
        }
    }
    // A pass-through takes no memory.
    Apply({kInverseFlux, 0, 0, 0, 0, 100});
    ASSERT_TRUE(Recorded(test::ChannelRamp(false)).ok());
    EXPECT_EQ(Services(), std::vector<std::string>{"copy"});
}

} // namespace
