// Parameter values as written on the command line, checked by what QM Probe's render was handed.
#include "tests/nimbra/nimbra_test.h"

namespace nimbra_test {
namespace {

// Fixed-point expectations below are built from it: Mix=12.5 expects 12 * 65536 + 32768 = 819200.
constexpr int32_t kOne = 65536; // 1.0 in 16.16

// Each test gets its own TempDir holding the input and map images, and every render runs in that
// directory.
class Values : public testing::Test {
protected:
    void SetUp() override
    {
        // The percentage cases depend on this layer being 24 x 16: Center=50%,50% expects 12 and 8
        // pixels.
        WriteImage(dir_ / "in.png", Pattern8(kProbeWidth, kProbeHeight));
        // Every channel has a different value (alpha 1, red 2, green 3, blue 4), so the depth test
        // can tell each channel apart in the report.
        WriteImage(dir_ / "map.png", Solid8(5, 3, PF_Pixel{1, 2, 3, 4}));
    }

    // Renders QM Probe with `settings` (each passed as -p) and reads its report.
    RunResult Render(const std::vector<std::string>& settings, const std::vector<std::string>& extra = {})
    {
        // Probe writes its report into out.png, which Report reads back; a refused setting must
        // leave no out.png at all.
        std::vector<std::string> args = {"render", "probe", "-i", dir_ / "in.png", "-o", dir_ / "out.png"};
        // Each setting becomes its own -p pair, in the order given, which SettingsApplyInOrder
        // relies on.
        for (const std::string& s : settings) {
            args.push_back("-p");
            args.push_back(s);
        }
        // Extra arguments such as --depth or --layer go after all the settings.
        args.insert(args.end(), extra.begin(), extra.end());
        return RunNimbra(dir_, args);
    }

    TempDir dir_;
};

// With no settings, each parameter reaches the render at its default in the host's units, so
// Turn's 45 degrees arrives as 45 * 65536 = 2949120.
TEST_F(Values, DefaultsReachTheRenderInTheHostsUnits)
{
    const RunResult r = Render({});
    ASSERT_EQ(r.status, 0) << r.err;
    const Report report(dir_ / "out.png");
    EXPECT_EQ(report.Param(Probe::kMode), 1);
    EXPECT_EQ(report.Param(Probe::kCount), 10);
    EXPECT_EQ(report.Param(Probe::kMix), 50 * kOne);
    EXPECT_EQ(report.Param(Probe::kScale), kOne);
    EXPECT_EQ(report.Param(Probe::kTurn), 45 * kOne);
    EXPECT_EQ(report.Param(Probe::kEnabled), 0);
    // The colour is packed as alpha, red, green, blue from the high byte down, so the default is
    // opaque with red 10, green 20 and blue 30.
    EXPECT_EQ(report.At(1, Probe::kTint), 0xFF0A141Eu);
    // 50 % and 25 % of the 24 x 16 layer.
    EXPECT_EQ(report.Param(Probe::kCenter, 1), 12 * kOne);
    // Column 2 of Center is Y: 25 % of the height 16 is 4 pixels.
    EXPECT_EQ(report.Param(Probe::kCenter, 2), 4 * kOne);
    EXPECT_EQ(report.Param(Probe::kShape), 2);
    EXPECT_EQ(report.Param(Probe::kCount2), 2);
    // Map starts with no layer, while Back starts with one that has data.
    EXPECT_EQ(report.Param(Probe::kMap, Probe::kLayerHasData), 0);
    EXPECT_EQ(report.Param(Probe::kBack, Probe::kLayerHasData), 1);
}

// Each case renders on its own and checks one column of one parameter in the report; a label
// matches in any case, and #N picks a parameter by index.
TEST_F(Values, EachTypeParsesInTheUnitsTheUserSees)
{
    struct Case {
        std::string setting;
        int index;
        int column;
        int32_t expected;
    };
    // "#13" reaches the second "Count" by index, because the label alone is refused as shared;
    // percentages of Center scale by the layer size, so 25% of X is 6 and 100% of Y is 16.
    const Case cases[] = {
        {"#2=25", Probe::kCount, 1, 25},
        {"#2=+7", Probe::kCount, 1, 7},
        {"#2=1000", Probe::kCount, 1, 1000}, // the top of the range
        {"#2=0", Probe::kCount, 1, 0},       // by index; the bottom of the range
        {"#13=-3", Probe::kCount2, 1, -3},   // the second "Count"
        {"Mix=12.5", Probe::kMix, 1, 12 * kOne + kOne / 2},
        {"mIX=3", Probe::kMix, 1, 3 * kOne}, // any case
        {"Mix=12.5%", Probe::kMix, 1, 12 * kOne + kOne / 2},
        {"Mix=100", Probe::kMix, 1, 100 * kOne},
        {"Scale=-2.25", Probe::kScale, 1, -2 * kOne - kOne / 4},
        {"Scale=10", Probe::kScale, 1, 10 * kOne}, // beyond the slider, within the valid range
        {"Turn=-90", Probe::kTurn, 1, -90 * kOne},
        {"Turn=720.5", Probe::kTurn, 1, 720 * kOne + kOne / 2},
        {"Turn=32767", Probe::kTurn, 1, 32767 * kOne}, // the ends of the host's range
        {"Turn=-32767", Probe::kTurn, 1, -32767 * kOne},
        {"Enabled=on", Probe::kEnabled, 1, 1},
        {"Enabled=TRUE", Probe::kEnabled, 1, 1},
        {"Enabled=1", Probe::kEnabled, 1, 1},
        {"Enabled=off", Probe::kEnabled, 1, 0},
        {"Enabled=false", Probe::kEnabled, 1, 0},
        {"Enabled=0", Probe::kEnabled, 1, 0},
        {"Tint=#FF8000", Probe::kTint, 1, static_cast<int32_t>(0xFFFF8000u)},
        {"Tint=#0a0b0c", Probe::kTint, 1, static_cast<int32_t>(0xFF0A0B0Cu)},
        {"Tint=1,2,3", Probe::kTint, 1, static_cast<int32_t>(0xFF010203u)},
        {"Tint= 255, 0 ,128", Probe::kTint, 1, static_cast<int32_t>(0xFFFF0080u)},
        {"Center=10,20", Probe::kCenter, 1, 10 * kOne},
        {"Center=10,20", Probe::kCenter, 2, 20 * kOne},
        {"Center=50%,50%", Probe::kCenter, 1, 12 * kOne},
        {"Center=50%,50%", Probe::kCenter, 2, 8 * kOne},
        {"Center=25%,4.5", Probe::kCenter, 1, 6 * kOne},
        {"Center=25%,4.5", Probe::kCenter, 2, 4 * kOne + kOne / 2},
        {"Center=-3,100%", Probe::kCenter, 1, -3 * kOne},
        {"Center=-3,100%", Probe::kCenter, 2, 16 * kOne},
        {"Center=32767,-32767", Probe::kCenter, 1, 32767 * kOne}, // the ends of the host's range
        {"Center=32767,-32767", Probe::kCenter, 2, -32767 * kOne},
        {"Shape=Star", Probe::kShape, 1, 3},
        {"Shape=circle", Probe::kShape, 1, 1},
        {"Shape=3", Probe::kShape, 1, 3},
        {"Mode=REPORT", Probe::kMode, 1, 1},
        {"Map=none", Probe::kMap, Probe::kLayerHasData, 0},
        {"Map=self", Probe::kMap, Probe::kLayerWidth, kProbeWidth},
        {"Back=none", Probe::kBack, Probe::kLayerHasData, 0},
    };
    // Every case is a separate run, so no setting carries over from an earlier case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const RunResult r = Render({c.setting});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Report(dir_ / "out.png").Param(c.index, c.column), c.expected);
    }
}

// The layer file is read at the render's depth: at 16 bits each 8-bit channel arrives as
// host::To16 converts it.
TEST_F(Values, LayersAreFilesAtTheRendersDepth)
{
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const RunResult r = Render({"Map=" + dir_ / "map.png"}, {"--depth", deep ? "16" : "8"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Report report(dir_ / "out.png");
        EXPECT_EQ(report.Param(Probe::kMap, Probe::kLayerHasData), 1);
        EXPECT_EQ(report.Param(Probe::kMap, Probe::kLayerWidth), 5);
        EXPECT_EQ(report.Param(Probe::kMap, Probe::kLayerHeight), 3);
        // Two channels share one 32-bit report cell, the first in the high 16 bits: at 8 bits
        // alpha and red give 1 << 16 | 2 = 65538.
        const uint32_t a = deep ? host::To16(1) : 1, red = deep ? host::To16(2) : 2;
        const uint32_t g = deep ? host::To16(3) : 3, b = deep ? host::To16(4) : 4;
        EXPECT_EQ(report.At(Probe::kLayerAlphaRed, Probe::kMap), a << 16 | red);
        EXPECT_EQ(report.At(Probe::kLayerGreenBlue, Probe::kMap), g << 16 | b);
    }
    // --layer is the same as -p.
    const RunResult r = RunNimbra(
        dir_, {"render", "probe", "-i", dir_ / "in.png", "-o", dir_ / "out.png", "--layer", "Map=" + dir_ / "map.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Map's width being 5 shows the file was loaded through --layer as well.
    EXPECT_EQ(Report(dir_ / "out.png").Param(Probe::kMap, Probe::kLayerWidth), 5);
}

// The later #2=6 replaces #2=5, and the Mix setting in between does not disturb it.
TEST_F(Values, SettingsApplyInOrder)
{
    const RunResult r = Render({"#2=5", "Mix=1", "#2=6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Report(dir_ / "out.png").Param(Probe::kCount), 6);
}

// Every refusal exits with status 2 and writes exactly one stderr line under 300 characters, which
// holds every expected fragment, and no output file.
TEST_F(Values, BadValuesAreRefusedWithTheReason)
{
    struct Case {
        std::string setting;
        std::vector<std::string> expected; // all in the one line on stderr
    };
    // A long value is echoed as its first 24 characters, then "..." and its length, so a 309-digit
    // number stays within the 300-character limit; a short value is echoed exactly as typed, as
    // with 1e308 and +4e4.
    const Case cases[] = {
        {"#2=1001", {"\"Count\"", "1001", "valid range 0 to 1000"}},
        {"#13=6", {"\"Count\"", "valid range -5 to 5"}},
        {"#2=2.5", {"\"Count\"", "whole number"}},
        {"#2=ten", {"\"Count\"", "whole number"}},
        {"Mix=150", {"\"Mix\"", "150%", "valid range 0.0% to 100.0%"}},
        {"Mix=-0.1", {"\"Mix\"", "valid range 0.0% to 100.0%"}},
        {"Scale=10.5", {"\"Scale\"", "valid range -10.00 to 10.00"}},
        {"Scale=1e400", {"\"Scale\"", "not a number"}},
        {"Scale=nan", {"\"Scale\"", "not a number"}},
        {"Scale=0x10", {"\"Scale\"", "not a number"}},
        {"Turn=forty", {"\"Turn\"", "degrees"}},
        {"Turn=32768", {"\"Turn\"", "32768", "valid range -32767 to 32767"}},
        {"Enabled=maybe", {"\"Enabled\"", "on, off, true, false, 1 or 0"}},
        {"Tint=#12345", {"\"Tint\"", "#RRGGBB"}},
        {"Tint=#GG0000", {"\"Tint\"", "#RRGGBB"}},
        {"Tint=1,2", {"\"Tint\"", "R,G,B"}},
        {"Tint=1,2,300", {"\"Tint\"", "300", "valid range 0 to 255"}},
        {"Center=5", {"\"Center\"", "X,Y"}},
        {"Center=a,b", {"\"Center\"", "X,Y"}},
        {"Center=40000,0", {"\"Center\"", "valid range"}},
        {"Center=0,32768", {"\"Center\"", "\"0,32768\"", "above -32768 and below 32768 pixels"}},
        {"Shape=Hexagon", {"\"Shape\"", "unknown item \"Hexagon\"", "\"Circle\", \"Square\", \"Star\""}},
        {"Shape=Sqare", {"\"Shape\"", "did you mean \"Square\""}},
        {"Shape=4", {"\"Shape\"", "valid range 1 to 3"}},
        {"Shape=0", {"\"Shape\"", "valid range 1 to 3"}},
        {"Count=3", {"\"Count\" is shared by parameters #2 and #13", "#INDEX"}},
        {"Nope=1", {"unknown parameter \"Nope\""}},
        {"Mx=1", {"unknown parameter \"Mx\"", "did you mean \"Mix\""}},
        {"#99=1", {"#1 to #14"}},
        {"#0=1", {"#1 to #14"}},
        {"Extra=1", {"\"Extra\"", "group"}},
        {"Map=" + dir_ / "missing.png", {"missing.png", "cannot read"}},
        {"Map=" + dir_ / "missing_%04d.png", {"missing_%04d.png", "no file matches"}},
        {"Map=", {"\"Map\"", "\"none\" or \"self\""}},
        {"Count", {"\"Count\"", "Label=value"}},
        // What was typed, and what is wanted: not a reformatted number, not a 309-digit echo.
        {"#2=1e308", {"\"Count\"", "1e308 is outside the valid range 0 to 1000"}},
        {"#2=" + std::string(309, '9'), {"\"Count\": 999999999999999999999999... (309 characters) is outside"}},
        {"Mix=1" + std::string(308, '0'), {"\"Mix\"", "(309 characters)%", "valid range 0.0% to 100.0%"}},
        {"Turn=+4e4", {"\"Turn\"", "+4e4 is outside the valid range -32767 to 32767 degrees"}},
        {"Center=200000%,0", {"\"Center\"", "\"200000%,0\" is outside the valid range"}},
        {"Shape=" + std::string(50, '4'), {"\"Shape\"", "444444444444444444444444... (50 characters) is outside"}},
        {"Center=40000,0", {"\"Center\"", "\"40000,0\" is outside the valid range: X and Y each above -32768"}},
        {"Shape=1.5", {"\"Shape\"", "\"1.5\" is not a whole number", "1 to 3"}},
        {"Shape=7", {"\"Shape\"", "7 is outside the valid range 1 to 3"}},
        {"=1", {"\"=1\": no label before '='"}},
        {" = 1", {"no label before '='"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const RunResult r = Render({c.setting});
        EXPECT_EQ(r.status, 2);
        // Exactly one line, so a refusal cannot spill over into further messages.
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_LT(r.err.size(), 300u) << r.err;
        for (const std::string& e : c.expected) {
            EXPECT_NE(r.err.find(e), std::string::npos) << "missing " << e << " in: " << r.err;
        }
        // A refused setting stops the run before anything is written.
        EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    }
}

// The host decides a value's range and says so: the parameter named once, and the range worded one
// way for every kind of value.
TEST_F(Values, OutOfRangeValuesNameTheParameterOnce)
{
    // Each kind of value appears once here: whole number, percentage, angle, point, list item and
    // colour.
    const std::pair<std::string, std::string> cases[] = {{"#2=1001", "\"Count\""},   {"Mix=150", "\"Mix\""},
                                                         {"Turn=32768", "\"Turn\""}, {"Center=32768,0", "\"Center\""},
                                                         {"Shape=4", "\"Shape\""},   {"Tint=1,2,300", "\"Tint\""}};
    for (const auto& [setting, label] : cases) {
        SCOPED_TRACE(setting);
        const RunResult r = Render({setting});
        EXPECT_EQ(r.status, 2);
        // After the first match, the search restarts just past it, so a second mention of the
        // label anywhere fails the test.
        const size_t at = r.err.find(label);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(label, at + 1), std::string::npos) << r.err;
        // Every kind shares this one wording for the range.
        EXPECT_NE(r.err.find(" is outside the valid range"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace nimbra_test
