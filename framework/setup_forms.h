// The global setup forms and the capability flags each stores in out_flags. A deliverable's PiPL
// declares the same flags: the PiPL compiler reads them from this table, and the handlers in
// entry.cpp store them from it.
#pragma once

#include <cstdint>
#include <string_view>

#include "sdk/pf_interface.h"

struct GlobalSetupForm {
    const char* name; // the handler, as an identity file names it
    int32_t outFlags; // what it stores, and what the PiPL declares
    bool writesFlags; // false: out_flags is left as the host passed it (the PiPL declares 0)
};

inline constexpr GlobalSetupForm kGlobalSetupForms[] = {
    {"GlobalSetup", PF_OutFlag_DEEP_COLOR_AWARE, true},
    {"GlobalSetupParamsUi", PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI, true},
    {"GlobalSetupTimeVarying", PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_NON_PARAM_VARY, true},
    {"GlobalSetupWideTime", PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_WIDE_TIME_INPUT, true},
    {"GlobalSetup8Bit", 0, false},
};

// The form of that name; null when there is none.
constexpr const GlobalSetupForm* FindGlobalSetupForm(std::string_view name)
{
    for (const GlobalSetupForm& form : kGlobalSetupForms) {
        if (name == form.name) {
            return &form;
        }
    }
    return nullptr;
}
