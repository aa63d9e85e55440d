/*
 * Fills the host's About message with this deliverable's texts, and answers each global setup
 * command with the plug-in version and the out flags of a form looked up by name while compiling.
 * Each GlobalSetup handler finds its form through SetupForm, then StoreSetup writes it into
 * out_data.
 */
#include "framework/entry.h"

#include <string_view>

#include "framework/setup_forms.h"

namespace {

// The form of that name, found while compiling: a name missing from the table does not build.
consteval GlobalSetupForm SetupForm(std::string_view name)
{
    for (const GlobalSetupForm& form : kGlobalSetupForms) {
        if (name == form.name) {
            return form;
        }
    }
    // Reaching a throw during constant evaluation is what stops the build; this line never runs in
    // the plug-in.
    throw "no such global setup form";
}

PF_Err StoreSetup(PF_OutData* out_data, GlobalSetupForm form)
{
    out_data->my_version = kPluginVersion;
    // A form with writesFlags false leaves out_flags exactly as the host passed it in.
    if (form.writesFlags) {
        out_data->out_flags = form.outFlags;
    }
    return PF_Err_NONE;
}

} // namespace

PF_Err About(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    // The digits 4, 0, 0 are written here rather than taken from kPluginVersion, and "\r" starts
    // the description on its own line.
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s, v%d.%d.%d\r%s", kAboutName, 4, 0, 0, kAboutDescription);
    return PF_Err_NONE;
}

PF_Err AboutShort(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    // Same as About, but without the third version number.
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s, v%d.%d\r%s", kAboutName, 4, 0, kAboutDescription);
    return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return StoreSetup(out_data, SetupForm("GlobalSetup"));
}

PF_Err GlobalSetupParamsUi(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return StoreSetup(out_data, SetupForm("GlobalSetupParamsUi"));
}

PF_Err GlobalSetupTimeVarying(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return StoreSetup(out_data, SetupForm("GlobalSetupTimeVarying"));
}

PF_Err GlobalSetupWideTime(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return StoreSetup(out_data, SetupForm("GlobalSetupWideTime"));
}

PF_Err GlobalSetup8Bit(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return StoreSetup(out_data, SetupForm("GlobalSetup8Bit"));
}
