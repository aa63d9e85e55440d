// Parameter definition: one helper per parameter type turns one row of an effect's parameter table
// into one add_param call, so that an effect's ParamsSetup reads like its table:
//
//     ParamList list = BeginParams(in_data);
//     AddFixedSlider(list, {.name = "Amount", .id = 1, .validMax = 100, .sliderMax = 100, .dephault = 75,
//                           .precision = 1, .displayFlags = PF_ValueDisplayFlag_PERCENT});
//     return EndParams(list, out_data);
//
// The first failing add_param stops the table: later rows are not defined and num_params is not
// written. Identifiers are passed exactly as given (repeats and 0 included).
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

struct ParamList {
    PF_InData* inData;
    PF_Err err;
    int32_t count; // rows defined so far
};

struct FixedSliderRow {
    const char* name = nullptr;
    int32_t id = 0;
    double validMin = 0, validMax = 0;
    double sliderMin = 0, sliderMax = 0;
    double dephault = 0;
    int16_t precision = 0;
    int16_t displayFlags = 0;
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

// The most common fixed slider: valid and slider range 0..100, precision 1, per cent display.
struct PercentSliderRow {
    const char* name = nullptr;
    int32_t id = 0;
    double dephault = 0;
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

struct SliderRow {
    const char* name = nullptr;
    int32_t id = 0;
    int32_t validMin = 0, validMax = 0;
    int32_t sliderMin = 0, sliderMax = 0;
    int32_t dephault = 0;
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

struct AngleRow {
    const char* name = nullptr;
    int32_t id = 0;
    double dephault = 0; // degrees
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

struct CheckboxRow {
    const char* name = nullptr;
    int32_t id = 0;
    const char* text = nullptr; // beside the box
    bool dephault = false;
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

struct ColorRow {
    const char* name = nullptr;
    int32_t id = 0;
    uint8_t red = 0, green = 0, blue = 0;
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

struct PointRow {
    const char* name = nullptr;
    int32_t id = 0;
    double xPercent = 0, yPercent = 0; // of the layer's width and height
    bool restrictBounds = false;
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

struct PopupRow {
    const char* name = nullptr;
    int32_t id = 0;
    int16_t numChoices = 0;
    int16_t dephault = 0;        // 1-based
    const char* items = nullptr; // "A|B|C"
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

struct LayerRow {
    const char* name = nullptr;
    int32_t id = 0;
    int32_t dephault = 0; // 0 no layer, -1 the effect's own layer
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

struct GroupStartRow {
    const char* name = nullptr;
    int32_t id = 0;
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

struct GroupEndRow {
    int32_t id = 0;
    PF_ParamFlags flags = 0;
    PF_ParamUIFlags uiFlags = 0;
};

inline constexpr int32_t kLayerNone = 0;
inline constexpr int32_t kLayerOwn = -1;

ParamList BeginParams(PF_InData* in_data);
void AddFixedSlider(ParamList& list, const FixedSliderRow& row);
void AddPercentSlider(ParamList& list, const PercentSliderRow& row);
void AddSlider(ParamList& list, const SliderRow& row);
void AddAngle(ParamList& list, const AngleRow& row);
void AddCheckbox(ParamList& list, const CheckboxRow& row);
void AddColor(ParamList& list, const ColorRow& row);
void AddPoint(ParamList& list, const PointRow& row);
void AddPopup(ParamList& list, const PopupRow& row);
void AddLayer(ParamList& list, const LayerRow& row);
void AddGroupStart(ParamList& list, const GroupStartRow& row);
void AddGroupEnd(ParamList& list, const GroupEndRow& row);
// On success sets num_params to the rows plus the input layer and returns 0; else the first error.
PF_Err EndParams(const ParamList& list, PF_OutData* out_data);
