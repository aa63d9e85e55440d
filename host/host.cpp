// The host object: its thread pool, fault hooks, recording, cancellation and progress.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/state.h"

namespace host {

namespace detail {

namespace {

thread_local EffectState* tl_effect = nullptr;
thread_local CurrentPixel tl_pixel;

} // namespace

// Hands back a reference to this thread's slot, so a caller can set it as well as read it, and
// code running on other threads at the same time never sees that value.
EffectState*& CurrentEffect() { return tl_effect; }
CurrentPixel& ThisPixel() { return tl_pixel; }

// ---- faults and recording -----------------------------------------------------------------------------

PF_Err HostState::TakeFault(Service service)
{
    // When no fault or withheld suite is registered, this returns without taking the lock. FailNth
    // and WithholdSuite set the flag while holding faultMutex.
    if (!anyFaults.load(std::memory_order_relaxed)) {
        return PF_Err_NONE;
    }
    std::lock_guard<std::mutex> lock(faultMutex);
    PF_Err code = PF_Err_NONE;
    // Each call counts down every fault registered for this service, and a fault that reaches zero
    // is removed. If two fall due on the same call, the one registered first gives the code.
    // Example: with FailNth(kFill, 2, X), the first fill goes 2→1 and returns NONE; the second
    // goes 1→0 and returns X.
    for (auto it = faults.begin(); it != faults.end();) {
        if (it->service == service && --it->remaining == 0) {
            if (code == PF_Err_NONE) {
                code = it->code;
            }
            it = faults.erase(it);
        } else {
            ++it;
        }
    }
    // The flag is recomputed under the lock, so the fast path comes back once nothing is left. A
    // withheld suite alone keeps the flag set.
    anyFaults.store(!faults.empty() || !withheld.empty(), std::memory_order_relaxed);
    return code;
}

bool HostState::Withheld(const std::string& name)
{
    // Names stay withheld until ClearFaults. The flag can also be set by pending faults, which is
    // why the set is checked under the lock.
    if (!anyFaults.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(faultMutex);
    return withheld.count(name) != 0;
}

void HostState::RecordCall(std::string service, std::vector<int64_t> args, std::string text)
{
    // While recording is off, each call costs one atomic load, and calls made during that time are
    // not kept.
    if (!recording.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard<std::mutex> lock(recordMutex);
    calls.push_back(HostCall{std::move(service), std::move(args), std::move(text)});
}

void HostState::RecordSample(const SampleCall& call)
{
    // This does not test the recording flag; it appends every time it is called.
    std::lock_guard<std::mutex> lock(recordMutex);
    samples.push_back(call);
}

} // namespace detail

// ---- Host -----------------------------------------------------------------------------------------

Host::Host(int threads) : impl_(std::make_unique<Impl>())
{
    impl_->pool = std::make_unique<detail::ThreadPool>(threads);
}

Host::~Host()
{
    // Handles taken outside any command (or by effects already gone) are freed with the host.
    for (detail::HandleRec* h : impl_->handles) {
        // Each registered handle owns both its malloc'd memory (released with free) and its record
        // (released with delete).
        std::free(h->memory);
        delete h;
    }
}

void Host::SetThreads(int threads)
{
    // The old pool is destroyed before the new one is created, so the two never exist at once.
    impl_->pool.reset();
    impl_->pool = std::make_unique<detail::ThreadPool>(threads);
}

int Host::threads() const { return impl_->pool->threads(); }

void Host::FailNth(Service service, int n, PF_Err code)
{
    std::lock_guard<std::mutex> lock(impl_->faultMutex);
    // An n below 1 counts as 1, so FailNth(s, 0, code) fails the very next call.
    impl_->faults.push_back(detail::Fault{service, std::max(n, 1), code});
    // The flag is set while the fault is added under the lock, so TakeFault's unlocked check
    // cannot miss a registered fault.
    impl_->anyFaults.store(true);
}

void Host::WithholdSuite(const std::string& name)
{
    std::lock_guard<std::mutex> lock(impl_->faultMutex);
    impl_->withheld.insert(name);
    impl_->anyFaults.store(true);
}

void Host::ClearFaults()
{
    std::lock_guard<std::mutex> lock(impl_->faultMutex);
    impl_->faults.clear();
    impl_->withheld.clear();
    impl_->anyFaults.store(false);
}

// Turning recording off keeps what is already recorded; only ClearRecord empties it.
void Host::Record(bool on) { impl_->recording.store(on); }

std::vector<HostCall> Host::Calls() const
{
    std::lock_guard<std::mutex> lock(impl_->recordMutex);
    // This returns a copy made under the lock, so other threads can keep recording while the
    // caller reads.
    return impl_->calls;
}

std::vector<SampleCall> Host::Samples() const
{
    std::lock_guard<std::mutex> lock(impl_->recordMutex);
    return impl_->samples;
}

void Host::ClearRecord()
{
    std::lock_guard<std::mutex> lock(impl_->recordMutex);
    impl_->calls.clear();
    impl_->samples.clear();
}

// Only the flag changes here; the passes and checkouts that read it decide when to stop.
void Host::Cancel() { impl_->cancelled.store(true); }
void Host::ClearCancel() { impl_->cancelled.store(false); }
bool Host::cancelled() const { return impl_->cancelled.load(); }

void Host::SetProgress(std::function<void(int64_t done, int64_t total)> progress)
{
    // The callback is replaced without taking a lock.
    impl_->progress = std::move(progress);
}

std::string ServiceName(Service service)
{
    switch (service) {
    case Service::kAddParam: return "add_param";
    case Service::kCheckoutParam: return "checkout_param";
    case Service::kCheckinParam: return "checkin_param";
    case Service::kNewHandle: return "host_new_handle";
    case Service::kLockHandle: return "host_lock_handle";
    case Service::kNewWorld: return "new_world";
    case Service::kIterate: return "iterate";
    case Service::kAcquireSuite: return "acquire_suite";
    case Service::kCopy: return "copy";
    case Service::kFill: return "fill";
    case Service::kTransferRect: return "transfer_rect";
    }
    // Reached only for a value outside the enumerators, since the switch returns for each named
    // one.
    return "service";
}

namespace {

struct ParamType {
    PF_ParamType type;
    const char* key;
    const char* noun;
};

constexpr ParamType kParamTypes[] = {
    {PF_Param_LAYER, "layer", "a layer"},
    {PF_Param_SLIDER, "slider", "a slider"},
    {PF_Param_FIX_SLIDER, "fixed_slider", "a fixed slider"},
    {PF_Param_ANGLE, "angle", "an angle"},
    {PF_Param_CHECKBOX, "checkbox", "a checkbox"},
    {PF_Param_COLOR, "color", "a colour"},
    {PF_Param_POINT, "point", "a point"},
    {PF_Param_POPUP, "popup", "a popup"},
    {PF_Param_GROUP_START, "group_start", "a group start"},
    {PF_Param_GROUP_END, "group_end", "a group end"},
};

// A linear search of kParamTypes that returns nullptr for types not in the table.
const ParamType* FindType(PF_ParamType type)
{
    for (const ParamType& t : kParamTypes) {
        if (t.type == type) {
            return &t;
        }
    }
    return nullptr;
}

} // namespace

std::string ParamTypeKey(PF_ParamType type)
{
    const ParamType* t = FindType(type);
    // An unknown type, for example 99, gives "type 99" here and "of type 99" from ParamTypeNoun.
    return t != nullptr ? t->key : "type " + std::to_string(type);
}

std::string ParamTypeNoun(PF_ParamType type)
{
    const ParamType* t = FindType(type);
    return t != nullptr ? t->noun : "of type " + std::to_string(type);
}

std::string FormatFixed(PF_Fixed value, int precision)
{
    // Precision is clamped to 0..6 before formatting. The value is 16.16 fixed point: 98304 /
    // 65536 = 1.5, which at precision 2 gives "1.50".
    precision = std::clamp(precision, 0, 6);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", precision, value / 65536.0);
    std::string s = buf;
    // "-0.0" reads as zero.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) {
        s.erase(0, 1);
    }
    return s;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string ErrorName(PF_Err err)
{
    switch (err) {
    case PF_Err_NONE: return "PF_Err_NONE";
    case PF_Err_OUT_OF_MEMORY: return "PF_Err_OUT_OF_MEMORY";
    case PF_Err_INTERNAL_STRUCT_DAMAGED: return "PF_Err_INTERNAL_STRUCT_DAMAGED";
    case PF_Err_INVALID_INDEX: return "PF_Err_INVALID_INDEX";
    case PF_Err_UNRECOGNIZED_PARAM_TYPE: return "PF_Err_UNRECOGNIZED_PARAM_TYPE";
    case PF_Err_INVALID_CALLBACK: return "PF_Err_INVALID_CALLBACK";
    case PF_Err_BAD_CALLBACK_PARAM: return "PF_Err_BAD_CALLBACK_PARAM";
    case PF_Interrupt_CANCEL: return "PF_Interrupt_CANCEL";
    // Codes not named here are shown as their decimal number.
    default: return std::to_string(err);
    }
}

} // namespace host
