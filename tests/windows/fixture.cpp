// A stand-in deliverable for the checker's tests: the entry point and the framework's start-up, with the
// one fault its build asks for.
#include <string>

#include "framework/entry.h"

#if defined(FIXTURE_NOT_MAIN)
extern "C" __declspec(dllexport) PF_Err
    EffectMain(PF_Cmd cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*)
{
    return cmd;
}
#else
NIMBRA_ENTRY_POINT
{
    (void)in_data, (void)out_data, (void)params, (void)output, (void)extra;
#if defined(FIXTURE_USES_RUNTIME)
    static std::string last;
    last = std::to_string(cmd);
    return static_cast<PF_Err>(last.size());
#else
    return cmd;
#endif
}
#endif

#if defined(FIXTURE_EXTRA_EXPORT)
extern "C" __declspec(dllexport) int Helper() { return 1; }
#endif
