/*
 * Defines an effect's parameters row by row through the host's add_param. A ParamList from
 * BeginParams carries the host's in_data, the first error and the count of rows defined. Each Add
 * helper fills a zeroed PF_ParamDef for its type and passes it to Add. EndParams then turns the
 * count into num_params. Calls must run Begin, then the Add helpers in display order, then End,
 * because add_param is called with index -1.
 */
#include "framework/params.h"

#include <cstring>

#include "framework/numeric.h"

namespace {

// Fields that a helper does not set stay zero. AddFixedSlider depends on this: it ORs
// row.displayFlags into a display_flags that starts at 0.
PF_ParamDef Cleared(PF_ParamType type, int32_t id, PF_ParamFlags flags, PF_ParamUIFlags uiFlags)
{
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    def.param_type = type;
    def.uu.id = id;
    def.flags = flags;
    def.ui_flags = uiFlags;
    return def;
}

// Once list.err holds an error, every later row is skipped, so the first failure is the one
// EndParams reports.
void Add(ParamList& list, PF_ParamDef& def, const char* name)
{
    if (list.err != PF_Err_NONE) {
        return;
    }
    // A null name leaves def.name zeroed, which is how AddGroupEnd passes no name.
    if (name != nullptr) {
        list.inData->utils->ansi.strcpy(def.name, name);
    }
    list.err = list.inData->inter.add_param(list.inData->effect_ref, -1, &def);
    // count grows only on success, so it always equals the number of rows the host accepted.
    if (list.err == PF_Err_NONE) {
        list.count++;
    }
}

} // namespace

ParamList BeginParams(PF_InData* in_data) { return ParamList{in_data, PF_Err_NONE, 0}; }

void AddFixedSlider(ParamList& list, const FixedSliderRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_FIX_SLIDER, row.id, row.flags, row.uiFlags);
    PF_FixedSliderDef& fd = def.u.fd;
    // Every bound and the default go through the same FixedRoundedNearest conversion from the
    // row's doubles. The starting value is the converted default, not a second conversion.
    fd.valid_min = FixedRoundedNearest(row.validMin);
    fd.valid_max = FixedRoundedNearest(row.validMax);
    fd.slider_min = FixedRoundedNearest(row.sliderMin);
    fd.slider_max = FixedRoundedNearest(row.sliderMax);
    fd.dephault = FixedRoundedNearest(row.dephault);
    fd.value = fd.dephault;
    fd.precision = row.precision;
    fd.display_flags = static_cast<int16_t>(fd.display_flags | row.displayFlags);
    Add(list, def, row.name);
}

void AddPercentSlider(ParamList& list, const PercentSliderRow& row)
{
    // Only name, id, default and flags come from the row. For example, dephault 75 defines a fixed
    // slider valid and shown over 0..100, starting at 75, with one decimal and per cent display.
    AddFixedSlider(list, {.name = row.name,
                          .id = row.id,
                          .validMin = 0,
                          .validMax = 100,
                          .sliderMin = 0,
                          .sliderMax = 100,
                          .dephault = row.dephault,
                          .precision = 1,
                          .displayFlags = PF_ValueDisplayFlag_PERCENT,
                          .flags = row.flags,
                          .uiFlags = row.uiFlags});
}

void AddSlider(ParamList& list, const SliderRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_SLIDER, row.id, row.flags, row.uiFlags);
    PF_SliderDef& sd = def.u.sd;
    // Integer slider values are passed through unconverted, unlike the fixed slider's doubles.
    sd.valid_min = row.validMin;
    sd.valid_max = row.validMax;
    sd.slider_min = row.sliderMin;
    sd.slider_max = row.sliderMax;
    sd.dephault = row.dephault;
    sd.value = row.dephault;
    Add(list, def, row.name);
}

void AddAngle(ParamList& list, const AngleRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_ANGLE, row.id, row.flags, row.uiFlags);
    // The angle's default in degrees goes through the same fixed conversion, and the value starts
    // there.
    def.u.ad.dephault = FixedRoundedNearest(row.dephault);
    def.u.ad.value = def.u.ad.dephault;
    Add(list, def, row.name);
}

void AddCheckbox(ParamList& list, const CheckboxRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_CHECKBOX, row.id, row.flags, row.uiFlags);
    def.u.bd.nameptr = row.text;
    // Any true bool becomes 1 and false becomes 0, for both the value and the default.
    def.u.bd.value = row.dephault ? 1 : 0;
    def.u.bd.dephault = row.dephault ? 1 : 0;
    Add(list, def, row.name);
}

void AddColor(ParamList& list, const ColorRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_COLOR, row.id, row.flags, row.uiFlags);
    // Alpha is fixed at 255, so every colour default is opaque. Only red, green and blue come from
    // the row.
    def.u.cd.value = PF_Pixel{255, row.red, row.green, row.blue};
    def.u.cd.dephault = def.u.cd.value;
    Add(list, def, row.name);
}

void AddPoint(ParamList& list, const PointRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_POINT, row.id, row.flags, row.uiFlags);
    def.u.td.restrict_bounds = row.restrictBounds ? 1 : 0;
    // The defaults are the row's percentages converted to fixed, and the current values start
    // equal to them.
    def.u.td.x_dephault = FixedRoundedNearest(row.xPercent);
    def.u.td.y_dephault = FixedRoundedNearest(row.yPercent);
    def.u.td.x_value = def.u.td.x_dephault;
    def.u.td.y_value = def.u.td.y_dephault;
    Add(list, def, row.name);
}

void AddPopup(ParamList& list, const PopupRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_POPUP, row.id, row.flags, row.uiFlags);
    def.u.pd.num_choices = row.numChoices;
    def.u.pd.dephault = row.dephault;
    def.u.pd.value = row.dephault;
    // items is stored as the pointer the row holds, so the string must outlive the add_param call.
    // The value starts at the 1-based default.
    def.u.pd.namesptr = row.items;
    Add(list, def, row.name);
}

void AddLayer(ParamList& list, const LayerRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_LAYER, row.id, row.flags, row.uiFlags);
    // Only the default layer is set. The row's kLayerNone or kLayerOwn value goes through as
    // given.
    def.u.ld.dephault = row.dephault;
    Add(list, def, row.name);
}

void AddGroupStart(ParamList& list, const GroupStartRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_GROUP_START, row.id, row.flags, row.uiFlags);
    Add(list, def, row.name);
}

void AddGroupEnd(ParamList& list, const GroupEndRow& row)
{
    PF_ParamDef def = Cleared(PF_Param_GROUP_END, row.id, row.flags, row.uiFlags);
    // A group end passes no name.
    Add(list, def, nullptr);
}

PF_Err EndParams(const ParamList& list, PF_OutData* out_data)
{
    // On an earlier failure, out_data is left untouched and that first error is returned.
    if (list.err != PF_Err_NONE) {
        return list.err;
    }
    // The +1 counts the input layer, which is parameter 0 ahead of the defined rows. For example,
    // three accepted rows give num_params 4.
    out_data->num_params = list.count + 1;
    return PF_Err_NONE;
}
