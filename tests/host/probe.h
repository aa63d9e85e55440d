// A probe effect for tests of the host: an entry point in this program whose parameter setup, render
// and user-changed-parameter handlers are functions a test supplies, run through host::Effect exactly
// as a loaded deliverable is (same commands, callback tables and accounting).
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tests/support/effect_test.h"

namespace probe {

struct Script {
    uint32_t globalFlags = PF_OutFlag_DEEP_COLOR_AWARE; // what global setup stores
    uint32_t piplFlags = PF_OutFlag_DEEP_COLOR_AWARE;   // what the PiPL declares
    std::function<PF_Err(PF_InData*, PF_OutData*)> params;
    std::function<PF_Err(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*)> render;
    std::function<PF_Err(PF_InData*, PF_OutData*, PF_ParamDef**, PF_UserChangedParamExtra*)> changed;
};

namespace internal {

inline std::map<PF_ProgPtr, Script*>& Scripts()
{
    static std::map<PF_ProgPtr, Script*> scripts;
    return scripts;
}

inline Script*& Pending()
{
    static Script* pending = nullptr;
    return pending;
}

inline PF_Err Entry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                    void* extra)
{
    auto it = Scripts().find(in_data->effect_ref);
    if (it == Scripts().end()) {
        it = Scripts().emplace(in_data->effect_ref, Pending()).first;
    }
    Script& s = *it->second;
    switch (cmd) {
    case PF_Cmd_ABOUT:
        in_data->utils->ansi.sprintf(out_data->return_msg, "%s, v%d.%d.%d\r%s", "QM Probe", 4, 0, 0, "\nA probe.");
        return PF_Err_NONE;
    case PF_Cmd_GLOBAL_SETUP:
        out_data->my_version = 0x00200601;
        out_data->out_flags = static_cast<int32_t>(s.globalFlags);
        return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP: {
        const PF_Err err = s.params ? s.params(in_data, out_data) : PF_Err_NONE;
        if (err == PF_Err_NONE && !s.params) {
            out_data->num_params = 1;
        }
        return err;
    }
    case PF_Cmd_RENDER: return s.render ? s.render(in_data, out_data, params, output) : PF_Err_NONE;
    case PF_Cmd_USER_CHANGED_PARAM:
        return s.changed ? s.changed(in_data, out_data, params, static_cast<PF_UserChangedParamExtra*>(extra))
                         : PF_Err_NONE;
    default: return PF_Err_NONE;
    }
}

} // namespace internal

// A probe effect on a host; the script must outlive it.
class Probe {
public:
    explicit Probe(Script& script, host::Host& host = test::TestHost()) : script_(&script)
    {
        host::PiPLInfo info;
        info.kind = "eFKT";
        info.name = "QM Probe";
        info.category = "Quillmoor NIMBRA";
        info.entryPoint = "main";
        info.globalFlags = script.piplFlags;
        info.matchName = "QM Probe";
        plugin_ = host::Plugin::InProcess(internal::Entry, info);
        internal::Pending() = &script;
        effect_ = std::make_unique<host::Effect>(host, *plugin_);
        internal::Pending() = nullptr;
    }
    ~Probe()
    {
        effect_.reset();
        // A later effect may get this one's effect_ref.
        for (auto it = internal::Scripts().begin(); it != internal::Scripts().end();) {
            it = it->second == script_ ? internal::Scripts().erase(it) : std::next(it);
        }
    }
    host::Effect& fx() { return *effect_; }
    host::Effect* operator->() { return effect_.get(); }

private:
    std::unique_ptr<host::Plugin> plugin_;
    std::unique_ptr<host::Effect> effect_;
    Script* script_;
};

// A render handler that runs `body` with the services at hand and returns its result.
struct Services {
    PF_InData* in;
    PF_OutData* out;
    PF_ParamDef** params;
    PF_LayerDef* output;
    PF_UtilCallbacks* u() const { return in->utils; }
    PF_ProgPtr ref() const { return in->effect_ref; }
    PF_EffectWorld* input() const { return &params[0]->u.ld; }
};

inline std::function<PF_Err(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*)> Render(
    std::function<PF_Err(const Services&)> body)
{
    return [body](PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output) {
        return body(Services{in, out, params, output});
    };
}

// Runs `body` inside a render of `input` (at its depth) on `host` and returns the render's result.
inline host::RenderResult WithServices(const host::Image& input, std::function<void(const Services&)> body,
                                       host::Host& host = test::TestHost(), host::RenderRequest request = {})
{
    Script script;
    script.render = Render([&](const Services& sv) {
        body(sv);
        return PF_Err_NONE;
    });
    Probe p(script, host);
    return test::RenderStill(p.fx(), input, request);
}

// Parameter setup from a list of records, each added with index -1; num_params = count + 1.
inline std::function<PF_Err(PF_InData*, PF_OutData*)> Params(std::vector<PF_ParamDef> defs)
{
    return [defs](PF_InData* in, PF_OutData* out) -> PF_Err {
        for (PF_ParamDef d : defs) {
            if (const PF_Err err = in->inter.add_param(in->effect_ref, -1, &d)) {
                return err;
            }
        }
        out->num_params = static_cast<int32_t>(defs.size()) + 1;
        return PF_Err_NONE;
    };
}

inline PF_ParamDef Def(PF_ParamType type, const char* name, int32_t id = 0)
{
    PF_ParamDef d;
    std::memset(&d, 0, sizeof d);
    d.param_type = type;
    std::strncpy(d.name, name, sizeof d.name - 1);
    d.uu.id = id;
    return d;
}

} // namespace probe
