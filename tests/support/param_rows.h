// A deliverable's parameter table as the tests expect it: one row per parameter, compared field by field
// with what the effect added.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "tests/support/effect_test.h"

namespace test {

// One parameter as the effect must add it. Every field of the row's type is compared; the builders below
// fill them, leaving the rest zero. A fresh effect holds its defaults, so each value field is compared
// with the default too.
struct ParamRow {
    std::string label;
    PF_ParamType type = PF_Param_LAYER;
    int32_t id = 0;
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
    // Sliders: whole numbers for plain ones, 16.16 for fixed ones. Angles: the default, 16.16 degrees.
    // Pop-ups: the default item (1-based). Checkboxes: the default, 0 or 1. Layers: 0 none, -1 its own.
    int32_t validMin = 0, validMax = 0, sliderMin = 0, sliderMax = 0, dephault = 0;
    int16_t precision = 0, displayFlags = 0; // fixed sliders
    std::vector<std::string> items;          // pop-ups
    std::string checkboxText;                // checkboxes
    PF_Fixed xDefault = 0, yDefault = 0;     // points: per cent of the layer, 16.16
    bool restrictBounds = false;             // points
    PF_Pixel color{};                        // colours: the default, alpha included
    int32_t layerDefault = 0;                // layers: 0 no layer, -1 the effect's own
};

// The part every row has; the builders below add their type's fields.
inline ParamRow Row(std::string label, PF_ParamType type, int32_t id)
{
    ParamRow row;
    row.label = std::move(label);
    row.type = type;
    row.id = id;
    return row;
}

// A fixed slider with its numbers in its own units, each rounded to 16.16 (FixedRoundedNearest); a number
// stored another way (0.1 cut to 6553) is written FixedToDouble(6553).
inline ParamRow FixedSlider(std::string label, int32_t id, double validMin, double validMax, double sliderMin,
                            double sliderMax, double dephault, int16_t precision,
                            int16_t displayFlags = PF_ValueDisplayFlag_NONE)
{
    ParamRow row = Row(std::move(label), PF_Param_FIX_SLIDER, id);
    row.validMin = FixedRoundedNearest(validMin);
    row.validMax = FixedRoundedNearest(validMax);
    row.sliderMin = FixedRoundedNearest(sliderMin);
    row.sliderMax = FixedRoundedNearest(sliderMax);
    row.dephault = FixedRoundedNearest(dephault);
    row.precision = precision;
    row.displayFlags = displayFlags;
    return row;
}

// The per-cent slider most effects have: 0 to 100 both ways, one decimal, shown as per cent.
inline ParamRow PercentSlider(std::string label, int32_t id, double dephault)
{
    return FixedSlider(std::move(label), id, 0, 100, 0, 100, dephault, 1, PF_ValueDisplayFlag_PERCENT);
}

inline ParamRow Slider(std::string label, int32_t id, int32_t validMin, int32_t validMax, int32_t sliderMin,
                       int32_t sliderMax, int32_t dephault)
{
    ParamRow row = Row(std::move(label), PF_Param_SLIDER, id);
    row.validMin = validMin;
    row.validMax = validMax;
    row.sliderMin = sliderMin;
    row.sliderMax = sliderMax;
    row.dephault = dephault;
    return row;
}

inline ParamRow Angle(std::string label, int32_t id, double degrees = 0)
{
    ParamRow row = Row(std::move(label), PF_Param_ANGLE, id);
    row.dephault = FixedRoundedNearest(degrees);
    return row;
}

// A pop-up: its items in order (their count is num_choices) and the default item, 1-based.
inline ParamRow Popup(std::string label, int32_t id, std::vector<std::string> items, int32_t dephault)
{
    ParamRow row = Row(std::move(label), PF_Param_POPUP, id);
    row.items = std::move(items);
    row.dephault = dephault;
    return row;
}

inline ParamRow Checkbox(std::string label, int32_t id, std::string text, bool dephault = false)
{
    ParamRow row = Row(std::move(label), PF_Param_CHECKBOX, id);
    row.checkboxText = std::move(text);
    row.dephault = dephault ? 1 : 0;
    return row;
}

// A point whose default is in per cent of the layer.
inline ParamRow Point(std::string label, int32_t id, double xPercent, double yPercent, bool restrictBounds)
{
    ParamRow row = Row(std::move(label), PF_Param_POINT, id);
    row.xDefault = FixedRoundedNearest(xPercent);
    row.yDefault = FixedRoundedNearest(yPercent);
    row.restrictBounds = restrictBounds;
    return row;
}

// A colour whose default is opaque (red, green, blue).
inline ParamRow Color(std::string label, int32_t id, uint8_t red, uint8_t green, uint8_t blue)
{
    ParamRow row = Row(std::move(label), PF_Param_COLOR, id);
    row.color = PF_Pixel{255, red, green, blue};
    return row;
}

// A layer parameter: its default, 0 (no layer) or -1 (the effect's own layer).
inline ParamRow Layer(std::string label, int32_t id, int32_t dephault = 0)
{
    ParamRow row = Row(std::move(label), PF_Param_LAYER, id);
    row.layerDefault = dephault;
    return row;
}

// A group's start (its label) and its end (no label).
inline ParamRow GroupStart(std::string label, int32_t id) { return Row(std::move(label), PF_Param_GROUP_START, id); }
inline ParamRow GroupEnd(int32_t id) { return Row("", PF_Param_GROUP_END, id); }

inline ParamRow WithFlags(ParamRow row, PF_ParamFlags flags)
{
    row.flags = flags;
    return row;
}

inline std::string ParamTypeName(PF_ParamType type)
{
    switch (type) {
    case PF_Param_LAYER: return "layer";
    case PF_Param_SLIDER: return "slider";
    case PF_Param_FIX_SLIDER: return "fixed slider";
    case PF_Param_ANGLE: return "angle";
    case PF_Param_CHECKBOX: return "checkbox";
    case PF_Param_COLOR: return "colour";
    case PF_Param_POINT: return "point";
    case PF_Param_POPUP: return "pop-up";
    case PF_Param_GROUP_START: return "group start";
    case PF_Param_GROUP_END: return "group end";
    default: return "type " + std::to_string(type);
    }
}

// The fields plain and fixed sliders share (PF_SliderDef, PF_FixedSliderDef): the ranges, the default,
// the value, and the strings the host fills, empty as added. `unit` is 65536 for fixed sliders, so that
// failures show the numbers in the slider's own units too.
template <typename SliderDef>
void ExpectSliderFields(const SliderDef& d, const ParamRow& want, const std::string& where, double unit)
{
    const auto field = [&](const char* name, int32_t got, int32_t expected) {
        EXPECT_EQ(got, expected) << where << name << " (" << got / unit << " against " << expected / unit << ")";
    };
    field("valid_min", d.valid_min, want.validMin);
    field("valid_max", d.valid_max, want.validMax);
    field("slider_min", d.slider_min, want.sliderMin);
    field("slider_max", d.slider_max, want.sliderMax);
    field("default", d.dephault, want.dephault);
    field("value", d.value, want.dephault);
    EXPECT_STREQ(d.value_str, "") << where << "value_str";
    EXPECT_STREQ(d.value_desc, "") << where << "value_desc";
}

// One parameter against its row, field by field; failures name the parameter and the field.
inline void ExpectParamRow(const host::Param& param, const ParamRow& want, size_t index)
{
    const PF_ParamDef& d = param.def;
    const std::string where = "parameter " + std::to_string(index) + " \"" + want.label + "\": ";
    EXPECT_EQ(param.name(), want.label) << "parameter " << index << ": label";
    EXPECT_EQ(ParamTypeName(d.param_type), ParamTypeName(want.type)) << where << "type";
    EXPECT_EQ(d.uu.id, want.id) << where << "id";
    EXPECT_EQ(d.flags, want.flags) << where << "flags";
    EXPECT_EQ(d.ui_flags, want.uiFlags) << where << "ui_flags";
    if (d.param_type != want.type) {
        return; // the union holds another type's fields
    }
    switch (want.type) {
    case PF_Param_FIX_SLIDER:
        ExpectSliderFields(d.u.fd, want, where, 65536.0);
        EXPECT_EQ(d.u.fd.precision, want.precision) << where << "precision";
        EXPECT_EQ(d.u.fd.display_flags, want.displayFlags) << where << "display_flags";
        break;
    case PF_Param_SLIDER: ExpectSliderFields(d.u.sd, want, where, 1.0); break;
    case PF_Param_ANGLE:
        EXPECT_EQ(d.u.ad.dephault, want.dephault) << where << "default";
        EXPECT_EQ(d.u.ad.value, want.dephault) << where << "value";
        break;
    case PF_Param_POPUP:
        EXPECT_EQ(param.popupItems, want.items) << where << "items";
        EXPECT_EQ(d.u.pd.num_choices, static_cast<int16_t>(want.items.size())) << where << "num_choices";
        EXPECT_EQ(d.u.pd.dephault, want.dephault) << where << "default";
        EXPECT_EQ(d.u.pd.value, want.dephault) << where << "value";
        break;
    case PF_Param_CHECKBOX:
        EXPECT_EQ(param.checkboxText, want.checkboxText) << where << "text";
        EXPECT_EQ(d.u.bd.dephault, want.dephault) << where << "default";
        EXPECT_EQ(d.u.bd.value, want.dephault) << where << "value";
        break;
    case PF_Param_POINT:
        EXPECT_EQ(d.u.td.x_dephault, want.xDefault) << where << "x default";
        EXPECT_EQ(d.u.td.y_dephault, want.yDefault) << where << "y default";
        EXPECT_EQ(d.u.td.restrict_bounds, want.restrictBounds ? 1 : 0) << where << "restrict_bounds";
        break;
    case PF_Param_COLOR: {
        const auto argb = [](const PF_Pixel& p) { return std::vector<int>{p.alpha, p.red, p.green, p.blue}; };
        EXPECT_EQ(argb(d.u.cd.dephault), argb(want.color)) << where << "default";
        EXPECT_EQ(argb(d.u.cd.value), argb(want.color)) << where << "value";
        break;
    }
    case PF_Param_LAYER: EXPECT_EQ(d.u.ld.dephault, want.layerDefault) << where << "default"; break;
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END: break; // the label and the identifier only
    default: ADD_FAILURE() << where << "no row type for " << ParamTypeName(want.type);
    }
}

// The effect's whole table, the input layer (index 0) aside: as many rows as expected, num_params
// counting the input too, and each row as given.
inline void ExpectParamTable(const host::Effect& fx, const std::vector<ParamRow>& rows)
{
    const std::vector<host::Param>& params = fx.params();
    ASSERT_EQ(params.size(), rows.size() + 1) << "parameters, the input layer included";
    EXPECT_EQ(fx.numParams(), static_cast<int32_t>(rows.size() + 1)) << "num_params";
    for (size_t i = 0; i < rows.size(); ++i) {
        ExpectParamRow(params[i + 1], rows[i], i + 1);
    }
}

} // namespace test
