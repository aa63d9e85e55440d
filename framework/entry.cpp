#include "framework/entry.h"

namespace {

PF_Err StoreSetup(PF_OutData* out_data, int32_t flags)
{
    out_data->my_version = kPluginVersion;
    out_data->out_flags = flags;
    return PF_Err_NONE;
}

} // namespace

PF_Err About(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s, v%d.%d.%d\r%s", kAboutName, 4, 0, 0,
                                 kAboutDescription);
    return PF_Err_NONE;
}

PF_Err AboutShort(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s, v%d.%d\r%s", kAboutName, 4, 0, kAboutDescription);
    return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return StoreSetup(out_data, PF_OutFlag_DEEP_COLOR_AWARE);
}

PF_Err GlobalSetupParamsUi(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return StoreSetup(out_data, PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI);
}

PF_Err GlobalSetupTimeVarying(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return StoreSetup(out_data, PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_NON_PARAM_VARY);
}

PF_Err GlobalSetupWideTime(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return StoreSetup(out_data, PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_WIDE_TIME_INPUT);
}

PF_Err GlobalSetup8Bit(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    out_data->my_version = kPluginVersion;
    return PF_Err_NONE;
}
