// Parameters: definitions kept as added, values a user sets held to their valid range, command 13
// for supervised parameters, points in layer pixels, and the records a render receives.
#include <cmath>

#include "tests/host/probe.h"

namespace {

using probe::Services;

// Indices follow Table's order starting at 1, because the host puts the input layer at 0 and the
// table's entries follow it.
enum { kSlider = 1, kFixed, kAngle, kCheckbox, kColor, kPoint, kPopup, kLayer, kGroup, kGroupEnd, kBounded, kShared };

std::vector<PF_ParamDef> Table()
{
    // The third argument to Def becomes the parameter's id (`uu.id`, compared below). "Map" and
    // "Count" both use 1.
    PF_ParamDef slider = probe::Def(PF_Param_SLIDER, "Roughness", 0);
    slider.u.sd.valid_min = 0;
    slider.u.sd.valid_max = 3;
    // The definition keeps a default above `valid_max`. defaultOutsideValidRange reports it, and a
    // render receives 4 until a user value replaces it.
    slider.u.sd.dephault = 4; // above its valid maximum: kept as given
    slider.u.sd.value = 4;
    slider.flags = PF_ParamFlag_CANNOT_TIME_VARY;
    slider.ui_flags = PF_PUI_DISABLED;
    PF_ParamDef fixed = probe::Def(PF_Param_FIX_SLIDER, "Amount", 7);
    // 16.16 fixed point: -(5 << 16) is -5.0, 100 << 16 is 100.0 and 75 << 16 is 75.0. Refusal
    // messages show these in user units, as -5 to 100.
    fixed.u.fd.valid_min = -(5 << 16);
    fixed.u.fd.valid_max = 100 << 16;
    fixed.u.fd.value = 75 << 16;
    PF_ParamDef angle = probe::Def(PF_Param_ANGLE, "Angle", 3);
    PF_ParamDef checkbox = probe::Def(PF_Param_CHECKBOX, "Invert", 4);
    checkbox.u.bd.nameptr = "Upside down";
    PF_ParamDef color = probe::Def(PF_Param_COLOR, "Tint", 5);
    color.u.cd.value = PF_Pixel{255, 10, 20, 30};
    PF_ParamDef point = probe::Def(PF_Param_POINT, "Center", 6);
    // A render receives this point in layer pixels. On a 200x100 layer, 50 % and 25 % become 100
    // and 25.
    point.u.td.x_dephault = 50 << 16; // per cent
    point.u.td.y_dephault = 25 << 16;
    point.u.td.x_value = point.u.td.x_dephault;
    point.u.td.y_value = point.u.td.y_dephault;
    PF_ParamDef popup = probe::Def(PF_Param_POPUP, "Shape", 7);
    popup.u.pd.num_choices = 3;
    popup.u.pd.dephault = 2;
    popup.u.pd.value = 2;
    // The host splits the names at '|' into popupItems. Popup values are 1-based, so 1 to 3 are
    // valid here.
    popup.u.pd.namesptr = "Square|Circle|Star";
    // Only this parameter is supervised, so only setting it calls the `changed` handler below.
    popup.flags = PF_ParamFlag_SUPERVISE;
    PF_ParamDef layer = probe::Def(PF_Param_LAYER, "Map", 1);
    PF_ParamDef group = probe::Def(PF_Param_GROUP_START, "More", 9);
    group.flags = PF_ParamFlag_START_COLLAPSED;
    PF_ParamDef groupEnd = probe::Def(PF_Param_GROUP_END, "", 10);
    PF_ParamDef bounded = probe::Def(PF_Param_POINT, "Origin", 11);
    // The host keeps this point inside the layer at render time. On a 200x100 layer, a value of
    // (-10, 500) reaches the render as (0, 100).
    bounded.u.td.restrict_bounds = 1;
    // Labels are matched byte for byte, so ParamsLabelled must find this raw byte as written.
    PF_ParamDef shared = probe::Def(PF_Param_SLIDER, "Count \xFB", 1); // repeated id, raw byte in the label
    shared.u.sd.valid_max = 1000000;
    return {slider, fixed, angle, checkbox, color, point, popup, layer, group, groupEnd, bounded, shared};
}

class Params : public ::testing::Test {
protected:
    void SetUp() override
    {
        script_.params = probe::Params(Table());
        script_.changed = [this](PF_InData* in, PF_OutData* out, PF_ParamDef** params,
                                 PF_UserChangedParamExtra* extra) -> PF_Err {
            // The handler reads `u.pd`, the popup's part of the record, because the popup is the
            // only supervised parameter.
            changes_.push_back(extra->param_index);
            changedValue_ = params[extra->param_index]->u.pd.value;
            // The host hands this flag back as lastChangeOutFlags.
            out->out_flags |= PF_OutFlag_FORCE_RERENDER;
            // Rename and enable another control through the suite, as an effect updating its UI does.
            const PF_ParamUtilsSuite1* suite = nullptr;
            if (in->pica_basicP->AcquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1,
                                              reinterpret_cast<const void**>(&suite)) != PF_Err_NONE) {
                return PF_Err_BAD_CALLBACK_PARAM;
            }
            // A copy of the slider's record is edited and sent through PF_UpdateParamUI. Clearing
            // `ui_flags` removes PF_PUI_DISABLED, and the test then checks that the name and flags
            // took effect while the value stayed the user's.
            PF_ParamDef def = *params[kSlider];
            std::strcpy(def.name, "Points");
            def.ui_flags = 0;
            def.flags = PF_ParamFlag_START_COLLAPSED;
            suite->PF_UpdateParamUI(in->effect_ref, kSlider, &def);
            in->pica_basicP->ReleaseSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1);
            // The second change returns 42 and the first returns 0, so lastChangeError can be seen
            // to report whatever the handler returned.
            return static_cast<PF_Err>(changes_.size() == 2 ? 42 : 0);
        };
        probe_ = std::make_unique<probe::Probe>(script_);
        // Every test starts with parameter setup complete; a setup error stops it here.
        ASSERT_EQ((*probe_)->setupError(), PF_Err_NONE);
    }

    host::Effect& fx() { return probe_->fx(); }

    probe::Script script_;
    std::unique_ptr<probe::Probe> probe_;
    std::vector<int32_t> changes_;
    int32_t changedValue_ = 0;
};

TEST_F(Params, DefinitionsAreKeptAsAdded)
{
    const std::vector<host::Param>& params = fx().params();
    const std::vector<PF_ParamDef> table = Table();
    // One more than the table, because of the input layer at index 0.
    ASSERT_EQ(params.size(), table.size() + 1);
    EXPECT_EQ(fx().numParams(), static_cast<int32_t>(table.size() + 1));
    EXPECT_EQ(params[0].def.param_type, PF_Param_LAYER);
    for (size_t i = 0; i < table.size(); ++i) {
        const PF_ParamDef& d = params[i + 1].def;
        EXPECT_STREQ(d.name, table[i].name);
        EXPECT_EQ(d.param_type, table[i].param_type);
        EXPECT_EQ(d.uu.id, table[i].uu.id);
        EXPECT_EQ(d.flags, table[i].flags);
        EXPECT_EQ(d.ui_flags, table[i].ui_flags);
    }
    EXPECT_EQ(params[kSlider].def.u.sd.value, 4);
    EXPECT_EQ(params[kPopup].popupItems, (std::vector<std::string>{"Square", "Circle", "Star"}));
    EXPECT_STREQ(params[kPopup].def.u.pd.namesptr, "Square|Circle|Star");
    EXPECT_EQ(params[kCheckbox].checkboxText, "Upside down");
    // A layer parameter with no source set reports kind kNone.
    EXPECT_EQ(params[kLayer].layer.kind, host::LayerSource::Kind::kNone);
    EXPECT_EQ(params[kGroupEnd].name(), "");
    EXPECT_EQ(fx().ParamsLabelled("Shape"), std::vector<int>{kPopup});
    // Label lookup ignores case, as "shape" and "SHAPE" both find "Shape".
    EXPECT_EQ(fx().ParamsLabelled("shape"), std::vector<int>{kPopup});
    EXPECT_EQ(fx().ParamsLabelled("Count \xFB"), std::vector<int>{kShared});
    EXPECT_TRUE(fx().ParamsLabelled("Nothing").empty());
    // A group end's empty name is no label.
    EXPECT_TRUE(fx().ParamsLabelled("").empty());
    EXPECT_EQ(fx().ParamsLabelled("SHAPE"), std::vector<int>{kPopup});
    EXPECT_TRUE(fx().warnings().empty());
}

TEST_F(Params, UserValuesAreHeldToTheirValidRange)
{
    std::string error;
    struct Case {
        const char* what;
        std::function<bool(std::string*)> set;
        bool ok;
    };
    host::Effect& e = fx();
    const Case cases[] = {
        {"slider in range", [&](std::string* err) { return e.SetSlider(kSlider, 3, err); }, true},
        {"slider above", [&](std::string* err) { return e.SetSlider(kSlider, 4, err); }, false},
        {"slider below", [&](std::string* err) { return e.SetSlider(kSlider, -1, err); }, false},
        {"fixed at its minimum", [&](std::string* err) { return e.SetFixed(kFixed, -5, err); }, true},
        {"fixed below", [&](std::string* err) { return e.SetFixed(kFixed, -5.01, err); }, false},
        {"fixed above", [&](std::string* err) { return e.SetFixed(kFixed, 100.5, err); }, false},
        {"fixed not a number", [&](std::string* err) { return e.SetFixed(kFixed, std::nan(""), err); }, false},
        {"angle", [&](std::string* err) { return e.SetAngle(kAngle, -725.5, err); }, true},
        {"angle beyond 16.16", [&](std::string* err) { return e.SetAngle(kAngle, 40000, err); }, false},
        {"popup first", [&](std::string* err) { return e.SetPopup(kPopup, 1, err); }, true},
        {"popup zero", [&](std::string* err) { return e.SetPopup(kPopup, 0, err); }, false},
        {"popup past the items", [&](std::string* err) { return e.SetPopup(kPopup, 4, err); }, false},
        {"point", [&](std::string* err) { return e.SetPoint(kPoint, -20.5, 3000, err); }, true},
        {"point beyond 16.16", [&](std::string* err) { return e.SetPoint(kPoint, 40000, 0, err); }, false},
        {"checkbox", [&](std::string* err) { return e.SetCheckbox(kCheckbox, true, err); }, true},
        {"colour",
         [&](std::string* err) {
             return e.SetColor(kColor, PF_Pixel{0, 1, 2, 3}, err);
         },
         true},
        {"layer", [&](std::string* err) { return e.SetLayer(kLayer, host::LayerSource::Self(), err); }, true},
        {"wrong type", [&](std::string* err) { return e.SetPopup(kSlider, 1, err); }, false},
        {"the input layer", [&](std::string* err) { return e.SetLayer(0, host::LayerSource::None(), err); }, false},
        {"past the last", [&](std::string* err) { return e.SetSlider(99, 1, err); }, false},
        {"a group", [&](std::string* err) { return e.SetSlider(kGroup, 1, err); }, false},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_EQ(c.set(&error), c.ok) << c.what;
        EXPECT_EQ(error.empty(), c.ok) << c.what << ": " << error;
    }
    const std::vector<host::Param>& p = e.params();
    EXPECT_EQ(p[kSlider].def.u.sd.value, 3);
    EXPECT_EQ(p[kFixed].def.u.fd.value, -(5 << 16));
    // -725.5 in 16.16 is -725 x 65536 - 32768 = -47546368.
    EXPECT_EQ(p[kAngle].def.u.ad.value, -725 * 65536 - 32768);
    EXPECT_EQ(p[kPopup].def.u.pd.value, 1);
    EXPECT_EQ(p[kCheckbox].def.u.bd.value, 1);
    // The colour was set with alpha 0 but still reads 255, while red, green and blue (1, 2, 3) are
    // taken as given.
    EXPECT_EQ(p[kColor].def.u.cd.value.alpha, 255);
    EXPECT_EQ(p[kColor].def.u.cd.value.blue, 3);
    EXPECT_EQ(p[kLayer].layer.kind, host::LayerSource::Kind::kSelf);
    // The refusal names the parameter and its range.
    EXPECT_FALSE(e.SetFixed(kFixed, 101, &error));
    // The range is shown in user units, -5 to 100, not as raw 16.16 values.
    EXPECT_EQ(error, "\"Amount\": 101 is outside the valid range -5 to 100");
}

// A value outside the range is refused in one wording for every kind: the parameter by the label the
// user reads, the value as the caller says the user wrote it (or as the host reads it), the range.
TEST_F(Params, RangeRefusalsNameTheLabelAndShowTheValueAsWritten)
{
    host::Effect& e = fx();
    const std::string count = "\"Count \xCB\x9A\": "; // the raw byte 0xFB read as the ring
    const std::string point = " is outside the valid range: X and Y each above -32768 and below 32768 pixels";
    const struct {
        const char* what;
        std::function<bool(std::string*)> set;
        std::string refusal;
    } cases[] = {
        {"slider past 32 bits", [&](std::string* err) { return e.SetSlider(kShared, int64_t{1} << 32, err); },
         count + "4294967296 is outside the valid range 0 to 1000000"},
        {"slider as typed", [&](std::string* err) { return e.SetSlider(kShared, -1, err, "-1.0e0"); },
         count + "-1.0e0 is outside the valid range 0 to 1000000"},
        {"angle", [&](std::string* err) { return e.SetAngle(kAngle, 40000, err); },
         "\"Angle\": 40000 is outside the valid range -32767 to 32767 degrees"},
        {"angle as typed", [&](std::string* err) { return e.SetAngle(kAngle, -40000, err, "-4e4"); },
         "\"Angle\": -4e4 is outside the valid range -32767 to 32767 degrees"},
        {"point", [&](std::string* err) { return e.SetPoint(kPoint, 0, -40000, err); }, "\"Center\": -40000" + point},
        {"point as typed", [&](std::string* err) { return e.SetPoint(kPoint, 0, -40000, err, "\"0,-40000\""); },
         "\"Center\": \"0,-40000\"" + point},
        {"popup", [&](std::string* err) { return e.SetPopup(kPopup, 4, err); },
         "\"Shape\": 4 is outside the valid range 1 to 3"},
        {"popup past 32 bits as typed",
         [&](std::string* err) { return e.SetPopup(kPopup, int64_t{1} << 40, err, "1e12"); },
         "\"Shape\": 1e12 is outside the valid range 1 to 3"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.set(&error)) << c.what;
        EXPECT_EQ(error, c.refusal) << c.what;
    }
    // Refused values leave the stored values unchanged: the shared slider keeps 0 and the popup
    // keeps its default 2. A refused supervised popup never reaches the handler.
    EXPECT_EQ(e.params()[kShared].def.u.sd.value, 0);
    EXPECT_EQ(e.params()[kPopup].def.u.pd.value, 2);
    EXPECT_TRUE(changes_.empty());
}

TEST_F(Params, SettingASupervisedParameterSendsUserChangedParam)
{
    std::string error;
    ASSERT_TRUE(fx().SetSlider(kSlider, 2, &error));
    EXPECT_TRUE(changes_.empty()); // not supervised
    ASSERT_TRUE(fx().SetPopup(kPopup, 3, &error)) << error;
    EXPECT_EQ(changes_, (std::vector<int32_t>{kPopup}));
    // The new value is stored before the handler runs, so the handler reads 3.
    EXPECT_EQ(changedValue_, 3); // the handler sees the new value
    EXPECT_EQ(fx().lastChangeError(), PF_Err_NONE);
    EXPECT_EQ(fx().lastChangeOutFlags(), PF_OutFlag_FORCE_RERENDER);
    const PF_ParamDef& slider = fx().params()[kSlider].def;
    EXPECT_STREQ(slider.name, "Points");
    EXPECT_EQ(slider.ui_flags, 0);
    EXPECT_EQ(slider.flags, PF_ParamFlag_START_COLLAPSED);
    EXPECT_EQ(slider.u.sd.value, 2); // the value is the user's, not the record's
    ASSERT_TRUE(fx().SetPopup(kPopup, 1, &error));
    // This is the second supervised change, so the handler returned 42.
    EXPECT_EQ(fx().lastChangeError(), 42);
}

// A default outside the valid range ("Roughness" 4 of 0 to 3) is the value until the user sets one: a
// render receives it, the user cannot set it, and a value the user sets replaces it.
TEST_F(Params, ADefaultOutsideItsRangeIsKeptUntilTheUserSetsAValue)
{
    const std::vector<host::Param>& params = fx().params();
    // Only the slider's default lies outside its range. The other ranged parameters are checked
    // case by case below.
    EXPECT_TRUE(params[kSlider].defaultOutsideValidRange());
    for (int i : {kFixed, kAngle, kPopup, kShared}) {
        EXPECT_FALSE(params[i].defaultOutsideValidRange()) << "parameter " << i;
    }
    int32_t seen = -1;
    script_.render = probe::Render([&](const Services& sv) {
        // The render reads the value the host hands it, so the test sees what a render would
        // receive.
        seen = sv.params[kSlider]->u.sd.value;
        return PF_Err_NONE;
    });
    const host::Image input(4, 3, false);
    ASSERT_TRUE(test::RenderStill(fx(), input).ok());
    // With no user value set, the render receives the out-of-range default 4.
    EXPECT_EQ(seen, 4);

    std::string error;
    EXPECT_FALSE(fx().SetSlider(kSlider, 4, &error));
    EXPECT_EQ(error, "\"Roughness\": 4 is outside the valid range 0 to 3");
    // The in-range value 3 replaces the default for later renders.
    ASSERT_TRUE(fx().SetSlider(kSlider, 3, &error)) << error;
    ASSERT_TRUE(test::RenderStill(fx(), input).ok());
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(params[kSlider].defaultOutsideValidRange()) << "a fact of the definition, not of the value";
}

TEST_F(Params, PointsReachARenderInLayerPixels)
{
    std::vector<PF_Fixed> seen;
    script_.render = probe::Render([&](const Services& sv) {
        seen.assign({sv.params[kPoint]->u.td.x_value, sv.params[kPoint]->u.td.y_value,
                     sv.params[kBounded]->u.td.x_value, sv.params[kBounded]->u.td.y_value});
        return PF_Err_NONE;
    });
    const host::Image input(200, 100, false);
    ASSERT_TRUE(test::RenderStill(fx(), input).ok());
    // The bounded point's default reaches the render as (0, 0).
    EXPECT_EQ(seen, (std::vector<PF_Fixed>{100 << 16, 25 << 16, 0, 0})); // 50 %, 25 % of 200 x 100

    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 4;
    ASSERT_TRUE(test::RenderStill(fx(), input, half).ok());
    // With down-sampling by 2 in X and 4 in Y, 100 becomes 50 and 25 becomes 6.25, which is
    // exactly (25 << 16) / 4.
    EXPECT_EQ(seen, (std::vector<PF_Fixed>{50 << 16, (25 << 16) / 4, 0, 0}));

    std::string error;
    // SetPoint takes layer pixels, not per cent: 30.5 is 61 << 15 in 16.16.
    ASSERT_TRUE(fx().SetPoint(kPoint, 30.5, -7, &error));
    // On the 200x100 layer, -10 is raised to 0 and 500 is lowered to 100, the layer's height.
    ASSERT_TRUE(fx().SetPoint(kBounded, -10, 500, &error));
    ASSERT_TRUE(test::RenderStill(fx(), input).ok());
    // A point restricted to the layer stays within it.
    EXPECT_EQ(seen, (std::vector<PF_Fixed>{61 << 15, -7 << 16, 0, 100 << 16}));
    ASSERT_TRUE(test::RenderStill(fx(), input, half).ok());
    // At half size, 30.5 / 2 = 15.25 (61 << 14) and -7 / 4. The bounded Y of 100 becomes 25 after
    // its clamp.
    EXPECT_EQ(seen, (std::vector<PF_Fixed>{61 << 14, (-7 << 16) / 4, 0, 25 << 16}));
}

TEST(ParamSetup, AddParamFailuresAndRefusals)
{
    // The n-th add_param fails: parameter setup stops there.
    host::Host h;
    probe::Script script;
    script.params = probe::Params(Table());
    // The third add_param call fails. The earlier entries stay listed, numParams stays 0, and a
    // render is then refused with PF_Err_BAD_CALLBACK_PARAM.
    h.FailNth(host::Service::kAddParam, 3, PF_Err_OUT_OF_MEMORY);
    {
        probe::Probe p(script, h);
        EXPECT_EQ(p->setupError(), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(p->params().size(), 3u);
        EXPECT_EQ(p->numParams(), 0);
        EXPECT_EQ(test::RenderStill(p.fx(), host::Image(2, 2, false)).err, PF_Err_BAD_CALLBACK_PARAM);
    }
    // Unknown types, and add_param outside parameter setup.
    probe::Script odd;
    // An unknown parameter type (99) makes setup fail with PF_Err_UNRECOGNIZED_PARAM_TYPE.
    odd.params = probe::Params({probe::Def(PF_Param_SLIDER, "A"), probe::Def(99, "B")});
    probe::Probe p(odd, h);
    EXPECT_EQ(p->setupError(), PF_Err_UNRECOGNIZED_PARAM_TYPE);
    probe::Script late;
    late.render = probe::Render([](const Services& sv) -> PF_Err {
        PF_ParamDef d = probe::Def(PF_Param_SLIDER, "Late");
        // add_param called during a render is refused. The refusal fails that render, and only the
        // input layer stays listed.
        return sv.in->inter.add_param(sv.ref(), -1, &d);
    });
    probe::Probe q(late, h);
    EXPECT_EQ(test::RenderStill(q.fx(), host::Image(2, 2, false)).err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(q->params().size(), 1u);
}

TEST(ParamSetup, GlobalFlagsAndParameterCountsAreChecked)
{
    probe::Script eightBit;
    eightBit.globalFlags = 0;
    eightBit.piplFlags = 0;
    probe::Probe a(eightBit);
    // The flags agree with the PiPL, so no warnings are issued.
    EXPECT_EQ(a->globalFlags(), 0);
    EXPECT_TRUE(a->warnings().empty());
    EXPECT_EQ(a->about(), "QM Probe, v4.0.0\r\nA probe.");
    EXPECT_EQ(a->version(), 0x00200601u);

    probe::Script differs;
    // These flags differ from what global setup stores, and the declared count is one too many.
    // Each mismatch gives one warning, but setup goes on.
    differs.piplFlags = 0x02000004;
    differs.params = [](PF_InData* in, PF_OutData* out) {
        PF_ParamDef d = probe::Def(PF_Param_CHECKBOX, "On");
        out->num_params = 3; // one too many
        return in->inter.add_param(in->effect_ref, -1, &d);
    };
    probe::Probe b(differs);
    ASSERT_EQ(b->warnings().size(), 2u);
    EXPECT_EQ(b->warnings()[0], "global setup stores out_flags 0x02000000 but the PiPL declares 0x02000004");
    // Two parameters were added: the input layer plus "On".
    EXPECT_EQ(b->warnings()[1], "num_params is 3 but 2 parameters were added (the input layer included)");
}

TEST(RenderRecords, InDataAndTheOutputAsHandedOver)
{
    PF_InData in{};
    PF_EffectWorld output{};
    PF_Pixel16 firstPixel{};
    probe::Script script;
    script.render = probe::Render([&](const Services& sv) {
        in = *sv.in;
        output = *sv.output;
        firstPixel = *reinterpret_cast<PF_Pixel16*>(sv.output->data);
        return PF_Err_NONE;
    });
    probe::Probe p(script);
    host::RenderRequest request;
    request.input = host::LayerSource::Still(host::Image(40, 30, false));
    // Frame 7 at a time_step of 100 gives current_time 700.
    request.frame = 7;
    // The time scale is the frame rate times the step, rounded: 23.976 x 100 = 2397.6 gives 2398.
    request.fps = 23.976;
    // 50 frames of 100 each give a total_time of 5000.
    request.totalFrames = 50;
    request.quality = PF_Quality_LO;
    request.applId = 0x50524D52; // another host
    request.pixelAspect = PF_RationalScale{10, 11};
    request.downsampleX = 2;
    // Down-sampling is handed over as 1/2 and 1/3, and 40x30 becomes 20x10 (30 / 3 = 10).
    request.downsampleY = 3;
    request.deep = true;
    request.extentHint = PF_Rect{1, 2, 9, 18};
    // The output is filled with this 16-bit pixel before the render, so the effect sees blue 3 in
    // the first pixel it is handed.
    request.outputFill = PF_Pixel16{32768, 1, 2, 3};
    host::RenderResult r = p->Render(request);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(in.current_time, 700);
    EXPECT_EQ(in.time_step, 100);
    EXPECT_EQ(in.time_scale, 2398u);
    EXPECT_EQ(in.total_time, 5000);
    EXPECT_EQ(in.quality, PF_Quality_LO);
    EXPECT_EQ(in.appl_id, 0x50524D52);
    EXPECT_EQ(in.pixel_aspect_ratio.num, 10);
    EXPECT_EQ(in.pixel_aspect_ratio.den, 11u);
    EXPECT_EQ(in.downsample_x.num, 1);
    EXPECT_EQ(in.downsample_x.den, 2u);
    EXPECT_EQ(in.downsample_y.den, 3u);
    EXPECT_EQ(in.width, 20);
    EXPECT_EQ(in.height, 10);
    EXPECT_EQ(in.extent_hint.right, 18);
    EXPECT_EQ(output.extent_hint.bottom, 9);
    EXPECT_EQ(output.width, 20);
    EXPECT_EQ(output.world_flags, PF_WorldFlag_DEEP);
    EXPECT_EQ(firstPixel.blue, 3);
    EXPECT_EQ(r.output.width(), 20);

    // Defaults: 'FXTC', full-frame extents, a still lasting one frame, an explicit time.
    request = host::RenderRequest();
    request.input = host::LayerSource::Still(host::Image(40, 30, false));
    request.currentTime = -250;
    // An explicit current time overrides the frame, and a still with no frame count lasts one
    // frame (100), at the default time scale of 3000.
    request.downsampleX = 0; // counts as 1: the layers are not scaled, and the effect is told so
    request.outputFill = PF_Pixel16{32768, 32768, 16384, 0};
    r = p->Render(request);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(in.appl_id, 0x46585443);
    EXPECT_EQ(in.current_time, -250);
    EXPECT_EQ(in.total_time, 100);
    EXPECT_EQ(in.time_scale, 3000u);
    EXPECT_EQ(in.quality, PF_Quality_HI);
    EXPECT_EQ(in.downsample_x.den, 1u);
    EXPECT_EQ(in.width, 40);
    EXPECT_EQ(in.extent_hint.bottom, 30);
    EXPECT_EQ(in.extent_hint.right, 40);
    // In 16-bit pixels 32768 is full scale, so 32768 reads as 255 in 8 bits and 16384 as 128.
    const PF_Pixel handed = r.output.At8(5, 5);
    EXPECT_TRUE(handed.alpha == 255 && handed.red == 255 && handed.green == 128 && handed.blue == 0);
}

TEST(RenderRecords, TheEffectIsToldTheFactorsTheLayersWereScaledBy)
{
    PF_InData in{};
    PF_EffectWorld input{};
    probe::Script script;
    script.render = probe::Render([&](const Services& sv) {
        in = *sv.in;
        input = sv.params[0]->u.ld;
        return PF_Err_NONE;
    });
    probe::Probe p(script);
    const struct {
        uint32_t x, y; // asked for
        uint32_t factorX, factorY;
    } cases[] = {{1, 1, 1, 1}, {2, 3, 2, 3}, {0, 4, 1, 4}, {0, 0, 1, 1}, {200, 1, 200, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "down-sampling " << c.x << "," << c.y);
        host::RenderRequest request;
        request.input = host::LayerSource::Still(host::Image(40, 30, false));
        request.downsampleX = c.x;
        request.downsampleY = c.y;
        ASSERT_TRUE(p->Render(request).ok());
        EXPECT_EQ(in.downsample_x.den, c.factorX);
        EXPECT_EQ(in.downsample_y.den, c.factorY);
        // The sizes are divided with rounding up: 30 / 4 gives 8, and 40 / 200 gives 1.
        EXPECT_EQ(input.width, static_cast<int32_t>((40 + c.factorX - 1) / c.factorX));
        EXPECT_EQ(input.height, static_cast<int32_t>((30 + c.factorY - 1) / c.factorY));
    }
}

} // namespace
