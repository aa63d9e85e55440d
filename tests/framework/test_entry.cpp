// Dispatch, About, the global setup forms, the parameter helpers and the render steps, driven through a
// small fake of the host's records.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/entry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

// extern gives these const arrays external linkage, which a namespace-scope const would otherwise
// lack, so the framework's About can refer to them by name; the About tests below expect this name
// and description in its text.
extern const char kAboutName[] = "QM Testbed";
extern const char kAboutDescription[] = "\nA test description.";

namespace {

// Bounds every write at PF_MAX_EFFECT_MSG_LEN + 1 bytes whatever the buffer really is, and returns
// vsnprintf's count, which is the length the full text would need, not the truncated length.
int FakeSprintf(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    return n;
}

char* FakeStrcpy(char* dest, const char* src) { return std::strcpy(dest, src); }

// Stands in for the host's records: utils carries the ansi callbacks, in points at utils, and
// added keeps a copy of every definition passed to add_param, in call order.
struct FakeHost {
    PF_UtilCallbacks utils{};
    PF_InData in{};
    std::vector<PF_ParamDef> added;
    // The default 0 never matches, since added.size() + 1 is at least 1, so no call fails.
    int failAt = 0; // 1-based add_param call that fails
    PF_Err failCode = PF_Err_OUT_OF_MEMORY;

    FakeHost()
    {
        utils.ansi.sprintf = FakeSprintf;
        utils.ansi.strcpy = FakeStrcpy;
        in.utils = &utils;
        // AddParam is static and gets only this reference back, so the host's own address is
        // stored here and cast back there.
        in.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
        in.inter.add_param = AddParam;
        in.appl_id = kAfterEffectsApplId;
    }

    // The failing definition is recorded too before failCode is returned, so after a failure
    // added.size() equals failAt, which the failure test relies on.
    static PF_Err AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def)
    {
        FakeHost* host = reinterpret_cast<FakeHost*>(ref);
        // The parameter helpers are expected to always append, passing index -1.
        EXPECT_EQ(index, -1);
        if (static_cast<int>(host->added.size()) + 1 == host->failAt) {
            host->added.push_back(*def);
            return host->failCode;
        }
        host->added.push_back(*def);
        return PF_Err_NONE;
    }
};

// Fills every byte, padding included, with 0xA5, so a later memcmp against another such record
// shows whether any byte was written.
PF_OutData Untouched()
{
    PF_OutData out;
    std::memset(&out, 0xA5, sizeof out);
    return out;
}

// Counts handler calls: [0] params setup, [1] render, [2] user-changed-param.
int calls[3];
// The comma operator returns 7 after counting; 7 and 9 are unlike any PF_Err the dispatcher could
// make up, so matching them shows the handler's result passes through unchanged.
PF_Err CountParams(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*) { return ++calls[0], 7; }
PF_Err CountRender(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*) { return ++calls[1], 9; }
PF_Err CountChanged(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void* extra)
{
    ++calls[2];
    // Returns the index from the extra record, so the test sees 5 only if extra reaches the
    // handler as given.
    return static_cast<PF_UserChangedParamExtra*>(extra)->param_index;
}

constexpr auto Plain = Dispatch<About, GlobalSetup, CountParams, CountRender>;
constexpr auto WithChange = DispatchWithParamChange<About, GlobalSetup, CountParams, CountRender, CountChanged>;

TEST(Dispatch, HandlersReturnUnchangedAndUnknownCommandsTouchNothing)
{
    FakeHost host;
    std::memset(calls, 0, sizeof calls);
    PF_OutData out = Untouched();
    EXPECT_EQ(Plain(PF_Cmd_PARAMS_SETUP, &host.in, &out, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(Plain(PF_Cmd_RENDER, &host.in, &out, nullptr, nullptr, nullptr), 9);
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 1);

    // Commands the dispatcher has no handler for, including negative and out-of-range values,
    // return PF_Err_NONE and leave every byte of out_data as it was.
    for (PF_Cmd cmd : {2, 3, 5, 13, 14, 99, -1}) {
        PF_OutData before = Untouched();
        PF_OutData after = Untouched();
        EXPECT_EQ(Plain(cmd, &host.in, &after, nullptr, nullptr, nullptr), PF_Err_NONE) << cmd;
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << cmd;
    }
    EXPECT_EQ(calls[2], 0);

    PF_UserChangedParamExtra extra{5};
    // Only the WithChange form routes PF_Cmd_USER_CHANGED_PARAM to the change handler; the plain
    // form never called it, as calls[2] was still 0 above.
    EXPECT_EQ(WithChange(PF_Cmd_USER_CHANGED_PARAM, &host.in, &out, nullptr, nullptr, &extra), 5);
    EXPECT_EQ(calls[2], 1);
    PF_OutData before = Untouched();
    PF_OutData after = Untouched();
    EXPECT_EQ(WithChange(PF_Cmd_UPDATE_PARAMS_UI, &host.in, &after, nullptr, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(About, BothFormsByteForByte)
{
    FakeHost host;
    PF_OutData out{};
    EXPECT_EQ(About(&host.in, &out, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(std::string(out.return_msg), "QM Testbed, v4.0.0\r\nA test description.");
    EXPECT_EQ(AboutShort(&host.in, &out, nullptr, nullptr), PF_Err_NONE);
    // The short form differs only in the version, giving v4.0 where About gives v4.0.0.
    EXPECT_EQ(std::string(out.return_msg), "QM Testbed, v4.0\r\nA test description.");
}

TEST(GlobalSetup, EveryFormStoresVersionAndFlags)
{
    struct Case {
        CommandHandler form;
        int32_t flags;
    } cases[] = {
        {GlobalSetup, 0x02000000},
        {GlobalSetupParamsUi, 0x06000000},
        {GlobalSetupTimeVarying, 0x02000004},
        {GlobalSetupWideTime, 0x02000002},
    };
    EXPECT_EQ(kPluginVersion, 0x00200601u);
    for (const Case& c : cases) {
        PF_OutData out = Untouched();
        // The forms are called with null in_data, so any read of in_data would crash here.
        EXPECT_EQ(c.form(nullptr, &out, nullptr, nullptr), PF_Err_NONE);
        EXPECT_EQ(out.my_version, 0x00200601u);
        EXPECT_EQ(out.out_flags, c.flags);
    }
    PF_OutData out = Untouched();
    const int32_t before = out.out_flags;
    // GlobalSetup8Bit sets the version but leaves out_flags at whatever the host put there, here
    // the 0xA5 pattern.
    EXPECT_EQ(GlobalSetup8Bit(nullptr, &out, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(out.my_version, 0x00200601u);
    EXPECT_EQ(out.out_flags, before);
}

// clang-format off
PF_Err DefineTable(PF_InData* in_data, PF_OutData* out_data)
{
    // Ten definitions covering every helper, with a repeated id (0 twice, 7 twice) that must pass
    // unchanged; EndParams then sets num_params to 11, one more than were added.
    ParamList list = BeginParams(in_data);
    AddFixedSlider(list, {.name = "Amount", .id = 0, .validMin = -10, .validMax = 100, .sliderMin = 0, .sliderMax = 50,
                          .dephault = 75, .precision = 1, .displayFlags = PF_ValueDisplayFlag_PERCENT});
    AddSlider(list, {.name = "Tiles", .id = 0, .validMin = 1, .validMax = 64, .sliderMin = 1, .sliderMax = 16,
                     .dephault = 4, .flags = PF_ParamFlag_START_COLLAPSED});
    AddGroupStart(list, {.name = "Group", .id = 7});
    // -45.5 degrees becomes -45 x 65536 - 32768 = -2981888 in 16.16 fixed, checked below as both
    // default and value.
    AddAngle(list, {.name = "Angle", .id = 7, .dephault = -45.5});
    AddCheckbox(list, {.name = "Invert", .id = 3, .text = "On", .dephault = true});
    AddColor(list, {.name = "Color", .id = 4, .red = 10, .green = 20, .blue = 30});
    AddPoint(list, {.name = "Center", .id = 5, .xPercent = 50, .yPercent = 25, .restrictBounds = true});
    AddPopup(list, {.name = "Mode", .id = 6, .numChoices = 3, .dephault = 2, .items = "A|B|C",
                    .flags = PF_ParamFlag_SUPERVISE, .uiFlags = PF_PUI_DISABLED});
    // kLayerOwn reaches the host as a layer default of -1 with null data.
    AddLayer(list, {.name = "Map", .id = 8, .dephault = kLayerOwn});
    AddGroupEnd(list, {.id = 9});
    return EndParams(list, out_data);
}
// clang-format on

TEST(Params, EveryTypeReachesTheHostExactly)
{
    FakeHost host;
    PF_OutData out = Untouched();
    ASSERT_EQ(DefineTable(&host.in, &out), PF_Err_NONE);
    // One more than the definitions added, so the count does not come from host.added.
    EXPECT_EQ(out.num_params, 11);
    ASSERT_EQ(host.added.size(), 10u);
    const auto& d = host.added;

    EXPECT_EQ(d[0].param_type, PF_Param_FIX_SLIDER);
    EXPECT_STREQ(d[0].name, "Amount");
    EXPECT_EQ(d[0].uu.id, 0);
    EXPECT_EQ(d[0].u.fd.valid_min, -10 * 65536);
    EXPECT_EQ(d[0].u.fd.valid_max, 100 * 65536);
    EXPECT_EQ(d[0].u.fd.slider_max, 50 * 65536);
    EXPECT_EQ(d[0].u.fd.dephault, 75 * 65536);
    EXPECT_EQ(d[0].u.fd.value, 75 * 65536);
    EXPECT_EQ(d[0].u.fd.precision, 1);
    EXPECT_EQ(d[0].u.fd.display_flags, PF_ValueDisplayFlag_PERCENT);
    EXPECT_EQ(d[0].u.fd.value_str[0], 0);

    EXPECT_EQ(d[1].param_type, PF_Param_SLIDER);
    EXPECT_EQ(d[1].uu.id, 0); // a repeated id passes unchanged
    EXPECT_EQ(d[1].u.sd.value, 4);
    EXPECT_EQ(d[1].u.sd.valid_max, 64);
    EXPECT_EQ(d[1].flags, PF_ParamFlag_START_COLLAPSED);

    EXPECT_EQ(d[2].param_type, PF_Param_GROUP_START);
    EXPECT_STREQ(d[2].name, "Group");

    // The half degree is -32768, so the fixed value is the exact product, with no rounding toward
    // zero.
    EXPECT_EQ(d[3].u.ad.dephault, -45 * 65536 - 32768);
    EXPECT_EQ(d[3].u.ad.value, d[3].u.ad.dephault);
    EXPECT_EQ(d[3].uu.id, 7);

    EXPECT_EQ(d[4].u.bd.value, 1);
    EXPECT_EQ(d[4].u.bd.dephault, 1);
    EXPECT_STREQ(d[4].u.bd.nameptr, "On");

    EXPECT_EQ(d[5].u.cd.value.alpha, 255);
    EXPECT_EQ(d[5].u.cd.value.blue, 30);
    EXPECT_EQ(d[5].u.cd.dephault.green, 20);

    EXPECT_EQ(d[6].u.td.x_dephault, 50 * 65536);
    EXPECT_EQ(d[6].u.td.y_value, 25 * 65536);
    EXPECT_EQ(d[6].u.td.restrict_bounds, 1);

    EXPECT_EQ(d[7].u.pd.num_choices, 3);
    EXPECT_EQ(d[7].u.pd.dephault, 2);
    EXPECT_EQ(d[7].u.pd.value, 2);
    EXPECT_STREQ(d[7].u.pd.namesptr, "A|B|C");
    EXPECT_EQ(d[7].flags, PF_ParamFlag_SUPERVISE);
    EXPECT_EQ(d[7].ui_flags, PF_PUI_DISABLED);

    EXPECT_EQ(d[8].param_type, PF_Param_LAYER);
    EXPECT_EQ(d[8].u.ld.dephault, -1);
    EXPECT_EQ(d[8].u.ld.data, nullptr);

    EXPECT_EQ(d[9].param_type, PF_Param_GROUP_END);
    // A group end's name is empty even though the helper takes a record that could carry one.
    EXPECT_EQ(d[9].name[0], 0); // a group end carries no name
    EXPECT_EQ(d[9].uu.id, 9);
    EXPECT_EQ(d[9].flags, 0);
}

TEST(Params, FirstFailureStopsTheTableAndLeavesNumParams)
{
    // The first, a middle and the last of the ten add_param calls fail in turn.
    for (int failAt : {1, 4, 10}) {
        FakeHost host;
        host.failAt = failAt;
        host.failCode = 513;
        PF_OutData out = Untouched();
        const int32_t before = out.num_params;
        EXPECT_EQ(DefineTable(&host.in, &out), 513) << failAt;
        EXPECT_EQ(host.added.size(), static_cast<size_t>(failAt)) << "no add_param after the failure";
        // On failure EndParams is never reached, so num_params keeps the 0xA5 pattern.
        EXPECT_EQ(out.num_params, before);
    }
}

TEST(RenderSteps, DownsampleFactorAndHostCheck)
{
    FakeHost host;
    struct Case {
        int32_t appl;
        uint32_t den;
        int32_t factor;
    } cases[] = {
        {kAfterEffectsApplId, 0, 1},         {kAfterEffectsApplId, 1, 1},     {kAfterEffectsApplId, 4, 4},
        {kAfterEffectsApplId, 128, 128},     {kAfterEffectsApplId, 200, 128}, {kAfterEffectsApplId, 0xFFFFFFFFu, 128},
        {0x50524D52 /* other host */, 4, 1},
    };
    for (const Case& c : cases) {
        host.in.appl_id = c.appl;
        host.in.downsample_x = {1, c.den};
        host.in.downsample_y = {1, 1};
        EXPECT_EQ(DownsampleFactor(&host.in, kAxisX), c.factor) << c.den;
        EXPECT_EQ(DownsampleFactor(&host.in, kAxisY), 1);
        EXPECT_EQ(HostIsAfterEffects(&host.in), c.appl == kAfterEffectsApplId);
    }
}

TEST(RenderSteps, PixelAspectTreatsZeroTermsAsOne)
{
    FakeHost host;
    host.in.pixel_aspect_ratio = {2, 1};
    EXPECT_FLOAT_EQ(PixelAspect(&host.in), 2.0f);
    host.in.pixel_aspect_ratio = {10, 11};
    // Compared exactly: the ratio is divided in double and then rounded once to float.
    EXPECT_EQ(PixelAspect(&host.in), static_cast<float>(10.0 / 11.0));
    host.in.pixel_aspect_ratio = {0, 1};
    EXPECT_EQ(PixelAspect(&host.in), 1.0f);
    // A zero in either term makes the ratio 1, so a zero denominator never divides.
    host.in.pixel_aspect_ratio = {3, 0};
    EXPECT_EQ(PixelAspect(&host.in), 1.0f);
}

} // namespace
