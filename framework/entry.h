// Entry point, command dispatch, About and global setup: the part of every deliverable that is the
// same in all of them. A deliverable's generated identity file supplies the About texts and picks
// the forms; its effect module supplies ParamsSetup, Render and, in two effects, UserChangedParam.
#pragma once

#include <type_traits>

#include "sdk/pf_interface.h"

// The About texts of the deliverable being built (defined by its generated identity file).
extern const char kAboutName[];
extern const char kAboutDescription[];

// 4.0.0, release stage, build 1.
inline constexpr uint32_t kPluginVersion = PF_VERSION(4, 0, 0, PF_Stage_RELEASE, 1);

using CommandHandler = PF_Err (*)(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*);
using ChangedParamHandler = PF_Err (*)(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

// "%s, v4.0.0\r%s" with the About name and description.
PF_Err About(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
// "%s, v4.0\r%s".
PF_Err AboutShort(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

// The global setup forms; each stores the flags framework/setup_forms.h gives it.
PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err GlobalSetupParamsUi(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err GlobalSetupTimeVarying(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err GlobalSetupWideTime(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
// 8-bit only: stores the version and leaves out_flags as the host passed it.
PF_Err GlobalSetup8Bit(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

// Commands 0, 1, 4 and 11; every other code returns 0 and touches nothing.
template <CommandHandler AboutHandler, CommandHandler SetupHandler, CommandHandler ParamsHandler,
          CommandHandler RenderHandler>
PF_Err Dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                void* /*extra*/)
{
    switch (cmd) {
    case PF_Cmd_ABOUT: return AboutHandler(in_data, out_data, params, output);
    case PF_Cmd_GLOBAL_SETUP: return SetupHandler(in_data, out_data, params, output);
    case PF_Cmd_PARAMS_SETUP: return ParamsHandler(in_data, out_data, params, output);
    case PF_Cmd_RENDER: return RenderHandler(in_data, out_data, params, output);
    default: return PF_Err_NONE;
    }
}

// The same, and command 13 with `extra` (the changed parameter) to the effect's UserChangedParam.
template <CommandHandler AboutHandler, CommandHandler SetupHandler, CommandHandler ParamsHandler,
          CommandHandler RenderHandler, ChangedParamHandler ChangedHandler>
PF_Err DispatchWithParamChange(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                               PF_LayerDef* output, void* extra)
{
    if (cmd == PF_Cmd_USER_CHANGED_PARAM) {
        return ChangedHandler(in_data, out_data, params, output, extra);
    }
    return Dispatch<AboutHandler, SetupHandler, ParamsHandler, RenderHandler>(cmd, in_data, out_data, params, output,
                                                                              extra);
}

// Dispatch never calls an effect's UserChangedParam: a module that has one must be dispatched by
// DispatchWithParamChange, or command 13 would be dropped without a word. NIMBRA_NO_PARAM_CHANGE(Word),
// in the file that dispatches a module with Dispatch, fails to compile when namespace Word has a
// UserChangedParam. The name is looked up through Word and a fallback at once; Word's own handler, when
// there is one, is the better match.
namespace nimbra_dispatch_check {
struct NoHandler { };
NoHandler UserChangedParam(...);
} // namespace nimbra_dispatch_check

#define NIMBRA_NO_PARAM_CHANGE(Word)                                                                                   \
    namespace nimbra_dispatch_check_##Word                                                                             \
    {                                                                                                                  \
        using namespace ::nimbra_dispatch_check;                                                                       \
        using namespace ::Word;                                                                                        \
        static_assert(std::is_same_v<decltype(UserChangedParam(nullptr, nullptr, nullptr, nullptr, nullptr)),          \
                                     ::nimbra_dispatch_check::NoHandler>,                                              \
                      #Word " has a UserChangedParam, which the dispatch form Dispatch never calls: its "              \
                            "identity must name the form DispatchWithParamChange");                                    \
    }

// The exported entry point. Its C++ name is not `main` (the compiler treats a function of that name
// specially); only its symbol is.
#define NIMBRA_STRINGIFY2(x) #x
#define NIMBRA_STRINGIFY(x) NIMBRA_STRINGIFY2(x)
#if defined(_WIN32)
// Exported by the build's module-definition file (cmake/exports.def): a dllexport would name the
// prefixed symbol ("_main" on 32-bit x86), which the linker then looks for as "__main".
#define NIMBRA_EXPORT
#else
#define NIMBRA_EXPORT __attribute__((visibility("default")))
#endif
#define NIMBRA_ENTRY_POINT                                                                                             \
    extern "C" NIMBRA_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,                   \
                                               PF_ParamDef* params[], PF_LayerDef* output,                             \
                                               void* extra) __asm__(NIMBRA_STRINGIFY(__USER_LABEL_PREFIX__) "main");   \
    extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],          \
                                 PF_LayerDef* output, void* extra)
