// The state behind Host and Effect, and how a service reaches it: the fault hooks and the record, the
// ledger of what a command has taken, the render in progress, and the effect (and pixel) whose code
// runs on this thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/host.h"
#include "host/platform.h"
#include "host/thread_pool.h"

namespace host::detail {

// ---- accounting -------------------------------------------------------------------------------------

struct EffectState;

// A memory handle: `memory` first, so that the PF_Handle (void**) is the record's address.
struct HandleRec {
    void* memory = nullptr;
    int locks = 0;
    EffectState* owner = nullptr;
};

// What one command of an effect has taken and not yet given back, and what it did wrong.
struct Ledger {
    std::map<uint64_t, std::unique_ptr<Image>> worlds;               // by the id in host_ref
    std::map<uint64_t, std::shared_ptr<const Image>> layerCheckouts; // by the id in host_ref; null: a view
    int otherCheckouts = 0;                                          // non-layer parameters
    std::set<HandleRec*> handles;
    std::map<std::string, int> suites; // held, by name
    std::vector<std::string> misuse;   // calls the host refused as wrong
};

// ---- the host ---------------------------------------------------------------------------------------

struct Fault {
    Service service;
    int remaining;
    PF_Err code;
};

struct HostState {
    std::unique_ptr<ThreadPool> pool;

    std::mutex faultMutex;
    std::atomic<bool> anyFaults{false};
    std::vector<Fault> faults;
    std::set<std::string> withheld;

    std::atomic<bool> recording{false};
    mutable std::mutex recordMutex;
    std::vector<HostCall> calls;
    std::vector<SampleCall> samples;

    std::atomic<bool> cancelled{false};
    // Cancel was called, or the process was interrupted (platform::Interrupt, which a signal handler
    // calls with no host at hand): what every pass and checkout asks.
    bool Cancelled() const { return cancelled.load(std::memory_order_relaxed) || platform::Interrupted(); }
    std::function<void(int64_t, int64_t)> progress;

    // Every ledger and the registry of live handles.
    std::mutex accountMutex;
    std::unordered_set<HandleRec*> handles;
    std::atomic<uint64_t> nextId{1};

    // The code injected into this call of `service`, or 0.
    PF_Err TakeFault(Service service);
    bool Withheld(const std::string& name);
    void RecordCall(std::string service, std::vector<int64_t> args, std::string text = {});
    void RecordSample(const SampleCall& call);
};

// ---- one effect ---------------------------------------------------------------------------------------

// What a layer shows at one frame, at a render's depth and scale.
struct LayerFrame {
    const Image* picture = nullptr;        // null: nothing (an empty layer)
    std::shared_ptr<const Image> owned;    // holds the picture when the host made or shares it
    int32_t fullWidth = 0, fullHeight = 0; // the picture before down-sampling
};

// The state of one render, reachable from the services while it runs.
struct RenderState {
    const RenderRequest* request = nullptr;
    bool deep = false;
    uint32_t dsx = 1, dsy = 1; // the factors the layers are scaled down by
    int frame = 0;
    LayerFrame input; // the input at the render's frame, depth and scale
    Image output;
    PF_EffectWorld outputWorld{};
    std::string hostError; // the first thing the host failed to provide
};

inline constexpr uint32_t kEffectMagic = 0x51464658; // guards effect_ref against foreign pointers

struct EffectState {
    uint32_t magic = kEffectMagic;
    HostState* host = nullptr;
    const Plugin* plugin = nullptr;

    PF_UtilCallbacks utils{};
    SPBasicSuite basic{};
    PF_InData inData{};
    PF_OutData outData{};

    std::vector<Param> params;
    std::vector<std::unique_ptr<std::string>> strings; // popup items and checkbox texts as added
    bool inParamsSetup = false;

    std::string about;
    uint32_t version = 0;
    int32_t globalFlags = 0;
    int32_t numParams = 0;
    PF_Err setupError = PF_Err_NONE;
    std::vector<std::string> warnings;
    int32_t lastWidth = 0, lastHeight = 0; // the input of the last render, for points outside renders
    PF_Err lastChangeError = PF_Err_NONE;
    int32_t lastChangeOutFlags = 0;

    RenderState* render = nullptr;
    Ledger ledger; // guarded by host->accountMutex
};

// The effect behind an effect_ref, or null for a pointer that is not one.
inline EffectState* FromRef(PF_ProgPtr ref)
{
    EffectState* e = reinterpret_cast<EffectState*>(ref);
    return e != nullptr && e->magic == kEffectMagic ? e : nullptr;
}

// The effect whose command runs on this thread (set around every command and inside iterate's
// tasks): services without an effect_ref (handles, suites, sprintf) find their effect through it.
EffectState*& CurrentEffect();

// Sets the current effect for a scope.
class EffectScope {
public:
    explicit EffectScope(EffectState* e) : saved_(CurrentEffect()) { CurrentEffect() = e; }
    ~EffectScope() { CurrentEffect() = saved_; }
    EffectScope(const EffectScope&) = delete;
    EffectScope& operator=(const EffectScope&) = delete;

private:
    EffectState* saved_;
};

// The output pixel whose pixel function runs on this thread, (-1, -1) outside a pass; kept only
// while recording.
struct CurrentPixel {
    int32_t x = -1, y = -1;
};
CurrentPixel& ThisPixel();

// A rectangle as recorded: given (0/1), top, left, bottom, right.
inline std::vector<int64_t> RectArgs(const PF_Rect* r)
{
    if (r == nullptr) {
        return {0, 0, 0, 0, 0};
    }
    return {1, r->top, r->left, r->bottom, r->right};
}

} // namespace host::detail

namespace host {
struct Host::Impl : detail::HostState { };
struct Effect::Impl : detail::EffectState { };
} // namespace host
