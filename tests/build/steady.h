// A module without a handler for command 13, for the check of the dispatch forms.
#pragma once

#include "sdk/pf_interface.h"

namespace Steady {
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
} // namespace Steady
