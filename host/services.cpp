// The rest of the services: memory handles, the ANSI block, the colour callbacks, the interaction
// callbacks (parameters and checkouts), the suites acquired by name; the callback tables and the
// ledger sweep.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "host/pixels.h"
#include "host/render_inputs.h"
#include "host/services.h"
#include "host/platform.h"

namespace host::detail {

// Physical memory is read once, on first use, with 2^34 as the fallback when the platform reports
// 0. NewHandle refuses any request larger than this.
uint64_t MemoryLimit()
{
    static const uint64_t limit = [] {
        const uint64_t memory = platform::PhysicalMemory();
        return memory > 0 ? memory : uint64_t{1} << 34;
    }();
    return limit;
}

namespace {

// ---- memory handles ---------------------------------------------------------------------------------

// The live handle behind `handle`, or null; the caller holds accountMutex.
HandleRec* FindHandle(HostState* h, PF_Handle handle)
{
    // NewHandle hands out &rec->memory, the record's first member, so that address is the record.
    // The pointer is trusted only after it is found in the live set, so foreign or already
    // disposed handles give null.
    HandleRec* rec = reinterpret_cast<HandleRec*>(handle);
    return handle != nullptr && h->handles.count(rec) != 0 ? rec : nullptr;
}

// The size is recorded clamped to INT64_MAX. An injected fault or an oversized request gives null.
// A size of 0 still allocates 1 zeroed byte, so every handle has non-null memory. The record goes
// into both the host set and the effect's ledger, so SweepLedger can free leftovers.
PF_Handle NewHandle(uint64_t size)
{
    EffectState* e = CurrentEffect();
    if (e == nullptr) {
        return nullptr; // asked outside any command of an effect
    }
    HostState* h = e->host;
    h->RecordCall(ServiceName(Service::kNewHandle), {static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX))});
    if (h->TakeFault(Service::kNewHandle) != PF_Err_NONE || size > MemoryLimit()) {
        return nullptr;
    }
    void* memory = std::calloc(static_cast<size_t>(std::max<uint64_t>(size, 1)), 1);
    if (memory == nullptr) {
        return nullptr;
    }
    // Memory is allocated before the lock is taken; the lock guards only the sets.
    HandleRec* rec = new HandleRec{memory, 0, e};
    std::lock_guard<std::mutex> lock(h->accountMutex);
    h->handles.insert(rec);
    e->ledger.handles.insert(rec);
    return &rec->memory;
}

// Locking only counts. The memory never moves, so each lock returns the same pointer. An unknown
// handle is logged as misuse.
void* LockHandle(PF_Handle handle)
{
    EffectState* e = CurrentEffect();
    if (e == nullptr) {
        return nullptr;
    }
    HostState* h = e->host;
    h->RecordCall(ServiceName(Service::kLockHandle), {});
    if (h->TakeFault(Service::kLockHandle) != PF_Err_NONE) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(h->accountMutex);
    HandleRec* rec = FindHandle(h, handle);
    if (rec == nullptr) {
        e->ledger.misuse.push_back("host_lock_handle of an unknown handle");
        return nullptr;
    }
    ++rec->locks;
    return rec->memory;
}

// No injected fault applies here. The count stops at 0, so an extra unlock is silently ignored.
void UnlockHandle(PF_Handle handle)
{
    EffectState* e = CurrentEffect();
    if (e == nullptr) {
        return;
    }
    HostState* h = e->host;
    h->RecordCall("host_unlock_handle", {});
    std::lock_guard<std::mutex> lock(h->accountMutex);
    HandleRec* rec = FindHandle(h, handle);
    if (rec == nullptr) {
        e->ledger.misuse.push_back("host_unlock_handle of an unknown handle");
        return;
    }
    if (rec->locks > 0) {
        --rec->locks;
    }
}

// A null handle returns early and is not recorded. The record leaves both sets under the lock, and
// its memory is freed after the lock is released. Disposing a handle that is still locked frees it
// anyway and logs misuse.
void DisposeHandle(PF_Handle handle)
{
    EffectState* e = CurrentEffect();
    if (e == nullptr || handle == nullptr) {
        return;
    }
    HostState* h = e->host;
    h->RecordCall("host_dispose_handle", {});
    HandleRec* rec;
    {
        std::lock_guard<std::mutex> lock(h->accountMutex);
        rec = FindHandle(h, handle);
        if (rec == nullptr) {
            e->ledger.misuse.push_back("host_dispose_handle of an unknown handle");
            return;
        }
        if (rec->locks > 0) {
            e->ledger.misuse.push_back("1 handle disposed while locked");
        }
        h->handles.erase(rec);
        if (rec->owner != nullptr) {
            rec->owner->ledger.handles.erase(rec);
        }
    }
    std::free(rec->memory);
    delete rec;
}

// ---- ANSI -------------------------------------------------------------------------------------------

double Sin(double v) { return std::sin(v); }
double Cos(double v) { return std::cos(v); }
double Atan2(double y, double x) { return std::atan2(y, x); }
double Fabs(double v) { return std::fabs(v); }
double Floor(double v) { return std::floor(v); }
double Fmod(double a, double b) { return std::fmod(a, b); }
double Hypot(double a, double b) { return std::hypot(a, b); }
double Pow(double a, double b) { return std::pow(a, b); }
double Sqrt(double v) { return std::sqrt(v); }
char* Strcpy(char* dest, const char* src) { return std::strcpy(dest, src); }

// The C library's sprintf; into out_data->return_msg it stops at the end of the message buffer.
__attribute__((format(printf, 2, 3))) int Sprintf(char* buffer, const char* format, ...)
{
    // The output is bounded only when `buffer` lies inside the current effect's return_msg. A
    // buffer 10 bytes in gets sizeof return_msg - 10 bytes, truncated and terminated by vsnprintf.
    // In that case n is the full length the output would have had. Any other buffer is written
    // without a bound.
    size_t room = 0;
    if (EffectState* e = CurrentEffect()) {
        const auto at = reinterpret_cast<uintptr_t>(buffer);
        const auto msg = reinterpret_cast<uintptr_t>(e->outData.return_msg);
        if (at >= msg && at < msg + sizeof e->outData.return_msg) {
            room = msg + sizeof e->outData.return_msg - at;
        }
    }
    va_list args;
    va_start(args, format);
    const int n = room != 0 ? std::vsnprintf(buffer, room, format, args) : std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

// ---- colour -----------------------------------------------------------------------------------------

// 100 x luminance with the Rec. 601 weights: 30 R + 59 G + 11 B, 0..25500.
PF_Err Luminance(PF_ProgPtr, const PF_Pixel* rgb, int32_t* lum100)
{
    if (rgb == nullptr || lum100 == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *lum100 = 30 * rgb->red + 59 * rgb->green + 11 * rgb->blue;
    return PF_Err_NONE;
}

// Hexcone hue as 0..255 for 0..360 degrees: floor(h x 256 / 360), 0 for greys; red 0, yellow 42,
// green 85, cyan 128, blue 170, magenta 213.
PF_Err Hue(PF_ProgPtr, const PF_Pixel* rgb, int32_t* hue)
{
    if (rgb == nullptr || hue == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const int32_t r = rgb->red, g = rgb->green, b = rgb->blue;
    const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int32_t d = mx - mn;
    if (d == 0) {
        *hue = 0;
        return PF_Err_NONE;
    }
    // h in sixths of a turn, as a fraction sector + num / d, kept exact: h x 256 / 6 = (sector x d +
    // num) x 256 / (6 d).
    int32_t sector, num;
    // Ties go to red first, then green. With g < b, sector 6 plus a negative num lands in the last
    // sixth: magenta (255, 0, 255) gives (1530 - 255) x 256 / 1530 = 213. Orange (255, 128, 0)
    // gives 128 x 256 / 1530 = 21. The quotient is never negative, so integer division floors it,
    // and the largest value is below 256.
    if (mx == r) {
        sector = g >= b ? 0 : 6;
        num = g - b;
    } else if (mx == g) {
        sector = 2;
        num = b - r;
    } else {
        sector = 4;
        num = r - g;
    }
    *hue = (sector * d + num) * 256 / (6 * d);
    return PF_Err_NONE;
}

// Hexcone saturation (max - min) / max as 0..255, rounded to nearest; 0 for black.
PF_Err Saturation(PF_ProgPtr, const PF_Pixel* rgb, int32_t* saturation)
{
    if (rgb == nullptr || saturation == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const int32_t mx = std::max({rgb->red, rgb->green, rgb->blue});
    const int32_t mn = std::min({rgb->red, rgb->green, rgb->blue});
    *saturation = mx == 0 ? 0 : ((mx - mn) * 255 + mx / 2) / mx;
    return PF_Err_NONE;
}

// The NTSC matrix in integers (coefficients x 65536, rows of I and Q summing to 0 so that greys give
// I = Q = 0); the results are 16.16 on the 0..255 scale:
//   Y = 19595 R + 38470 G +  7471 B      (0.299, 0.587, 0.114)
//   I = 39059 R - 17957 G - 21102 B      (0.596, -0.274, -0.322)
//   Q = 13828 R - 34275 G + 20447 B      (0.211, -0.523, 0.312)
PF_Err RgbToYiq(PF_ProgPtr, const PF_Pixel* rgb, PF_YIQ_Pixel yiq)
{
    if (rgb == nullptr || yiq == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const int32_t r = rgb->red, g = rgb->green, b = rgb->blue;
    // Each Y row sums to 65536, so white gives Y = 255 << 16, that is 255.0, and I = Q = 0.
    yiq[0] = 19595 * r + 38470 * g + 7471 * b;
    yiq[1] = 39059 * r - 17957 * g - 21102 * b;
    yiq[2] = 13828 * r - 34275 * g + 20447 * b;
    return PF_Err_NONE;
}

// ---- parameters -------------------------------------------------------------------------------------

bool KnownParamType(PF_ParamType t)
{
    // AddParam rejects any other type with PF_Err_UNRECOGNIZED_PARAM_TYPE.
    switch (t) {
    case PF_Param_LAYER:
    case PF_Param_SLIDER:
    case PF_Param_FIX_SLIDER:
    case PF_Param_ANGLE:
    case PF_Param_CHECKBOX:
    case PF_Param_COLOR:
    case PF_Param_POINT:
    case PF_Param_POPUP:
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END: return true;
    default: return false;
    }
}

const char* KeepString(EffectState* e, const char* s)
{
    // The copy belongs to the effect. Each string sits behind its own unique_ptr, so its c_str
    // address survives growth of the vector.
    e->strings.push_back(std::make_unique<std::string>(s));
    return e->strings.back()->c_str();
}

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def)
{
    EffectState* e = FromRef(effect_ref);
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The call is recorded before validation, so rejected calls appear in the log too.
    e->host->RecordCall(ServiceName(Service::kAddParam),
                        {index, def != nullptr ? def->param_type : -1, def != nullptr ? def->uu.id : 0});
    // Parameters may be added only during parameter setup, and only by appending: index -1, or
    // exactly the next index.
    if (def == nullptr || !e->inParamsSetup || (index != -1 && index != static_cast<PF_ParamIndex>(e->params.size()))) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // An injected fault is taken only after the arguments pass.
    if (const PF_Err fault = e->host->TakeFault(Service::kAddParam)) {
        return fault;
    }
    if (!KnownParamType(def->param_type)) {
        return PF_Err_UNRECOGNIZED_PARAM_TYPE;
    }
    Param p;
    p.def = *def;
    const int index1 = static_cast<int>(e->params.size());
    // An unterminated name is cut short in the host's copy and produces a warning.
    if (std::memchr(def->name, 0, sizeof def->name) == nullptr) {
        e->warnings.push_back("parameter " + std::to_string(index1) + ": name not terminated");
        p.def.name[sizeof p.def.name - 1] = 0;
    }
    switch (def->param_type) {
    case PF_Param_POPUP:
        if (def->u.pd.namesptr != nullptr) {
            // The names are copied, so the effect's string need not outlive this call. Splitting
            // on '|' keeps empty items: "a|b|" yields three items, the last one empty. A count
            // that differs from num_choices is only warned about.
            p.def.u.pd.namesptr = KeepString(e, def->u.pd.namesptr);
            std::string items = def->u.pd.namesptr;
            size_t start = 0;
            for (;;) {
                const size_t bar = items.find('|', start);
                p.popupItems.push_back(items.substr(start, bar - start));
                if (bar == std::string::npos) {
                    break;
                }
                start = bar + 1;
            }
        }
        if (static_cast<int>(p.popupItems.size()) != def->u.pd.num_choices) {
            e->warnings.push_back("parameter " + std::to_string(index1) + " \"" + p.name() +
                                  "\": " + std::to_string(def->u.pd.num_choices) + " choices but " +
                                  std::to_string(p.popupItems.size()) + " items");
        }
        break;
    case PF_Param_CHECKBOX:
        if (def->u.bd.nameptr != nullptr) {
            p.def.u.bd.nameptr = KeepString(e, def->u.bd.nameptr);
            p.checkboxText = def->u.bd.nameptr;
        }
        break;
    // A layer parameter whose default is -1 shows the effect's own input; any other starts with no
    // source.
    case PF_Param_LAYER: p.layer = def->u.ld.dephault == -1 ? LayerSource::Self() : LayerSource::None(); break;
    default: break;
    }
    e->params.push_back(std::move(p));
    return PF_Err_NONE;
}

// Why checkout_param cannot hand parameter `index` out now, or 0 when it can.
PF_Err CheckoutRefusal(EffectState* e, PF_ParamIndex index)
{
    HostState* h = e->host;
    // The checks run in this order, so an injected fault wins over cancellation, and both win over
    // a bad index.
    if (const PF_Err fault = h->TakeFault(Service::kCheckoutParam)) {
        return fault;
    }
    // A cancelled render learns it here too: effects that only check layers out and copy them make
    // no iterate pass that would tell them.
    if (h->Cancelled()) {
        return PF_Interrupt_CANCEL;
    }
    if (index < 0 || index >= static_cast<PF_ParamIndex>(e->params.size())) {
        return PF_Err_INVALID_INDEX;
    }
    return PF_Err_NONE;
}

// The frame a layer is checked out at: times are whole frames of time_step units; a step that is not
// positive is the host's own.
int CheckoutFrame(int32_t what_time, int32_t time_step)
{
    // FloorDiv rounds negative times down: time -1 at step 100 is frame -1, not 0. The result is
    // clamped into int range.
    const int64_t step = time_step > 0 ? time_step : 100;
    return static_cast<int>(std::clamp<int64_t>(FloorDiv(what_time, step), INT32_MIN, INT32_MAX));
}

// A parameter other than a layer: its record as a render sees it, counted until it is checked in.
PF_Err CheckoutValue(EffectState* e, PF_ParamIndex index, PF_ParamDef* param)
{
    *param = RenderValue(e, index);
    // The count lets SweepLedger report records that were never checked in. These records hold no
    // memory, so checking one in just decrements it.
    std::lock_guard<std::mutex> lock(e->host->accountMutex);
    ++e->ledger.otherCheckouts;
    return PF_Err_NONE;
}

// Layer parameter `index` at `frame`, kept (with any picture the host made for it) until it is checked
// in. A frame that cannot be read is the render's host error.
PF_Err CheckoutLayer(EffectState* e, PF_ParamIndex index, int frame, PF_ParamDef* param)
{
    HostState* h = e->host;
    LayerFrame layer;
    std::string error;
    bool found = false;
    // A non-zero result from Guarded is returned as is.
    if (const PF_Err err = Guarded([&] {
            found = LayerPicture(e, index, frame, &layer, &error);
            return PF_Err_NONE;
        })) {
        return err;
    }
    if (!found) {
        // Only the first read error is kept for the render; later ones do not overwrite it.
        if (e->render != nullptr && e->render->hostError.empty()) {
            e->render->hostError = error;
        }
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    // The id becomes host_ref, and CheckinParam uses it to find the picture this checkout keeps
    // alive. A still needing no change has no `owned`, but it still gets an entry.
    const uint64_t id = h->nextId.fetch_add(1);
    const Param& p = e->params[index];
    // Only the identifying fields are copied. The rest of the record stays zeroed from
    // CheckoutParam's memset.
    param->param_type = PF_Param_LAYER;
    std::memcpy(param->name, p.def.name, sizeof param->name);
    param->uu.id = p.def.uu.id;
    param->flags = p.def.flags;
    param->ui_flags = p.def.ui_flags;
    // With no picture, LayerRecord gives a dataless record at the render's depth.
    param->u.ld = LayerRecord(layer.picture, e->render != nullptr && e->render->deep, p.def.u.ld.dephault);
    param->u.ld.host_ref = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
    std::lock_guard<std::mutex> lock(h->accountMutex);
    e->ledger.layerCheckouts.emplace(id, std::move(layer.owned));
    return PF_Err_NONE;
}

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t what_time, int32_t time_step,
                     uint32_t time_scale, PF_ParamDef* param)
{
    EffectState* e = FromRef(effect_ref);
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
    if (param != nullptr) {
        // A failed checkout leaves a defined, empty record, which check-in accepts harmlessly.
        std::memset(param, 0, sizeof *param);
        err = CheckoutRefusal(e, index);
        if (err == PF_Err_NONE) {
            err = e->params[index].def.param_type == PF_Param_LAYER
                      ? CheckoutLayer(e, index, CheckoutFrame(what_time, time_step), param)
                      : CheckoutValue(e, index, param);
        }
    }
    e->host->RecordCall(ServiceName(Service::kCheckoutParam), {index, what_time, time_step, time_scale, err});
    return err;
}

PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param)
{
    EffectState* e = FromRef(effect_ref);
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    e->host->RecordCall(ServiceName(Service::kCheckinParam), {});
    if (param == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The check-in goes ahead even when a fault is injected; the fault is only returned.
    const PF_Err fault = e->host->TakeFault(Service::kCheckinParam);
    // `gone` is declared before the lock, so it is destroyed after the lock is released. A picture
    // released by check-in is freed outside the mutex.
    std::shared_ptr<const Image> gone;
    std::lock_guard<std::mutex> lock(e->host->accountMutex);
    if (param->param_type == PF_Param_LAYER) {
        // Records the host does not know (a failed checkout, one checked in already) are ignored.
        const uint64_t id = reinterpret_cast<uintptr_t>(param->u.ld.host_ref);
        auto it = e->ledger.layerCheckouts.find(id);
        if (it != e->ledger.layerCheckouts.end()) {
            gone = std::move(it->second);
            e->ledger.layerCheckouts.erase(it);
            // Data and host_ref are cleared, so a second check-in of the same record finds no
            // entry.
            param->u.ld.data = nullptr;
            param->u.ld.host_ref = nullptr;
        }
    } else if (e->ledger.otherCheckouts > 0) {
        // The count stops at 0.
        --e->ledger.otherCheckouts;
    }
    return fault;
}

// ---- suites -----------------------------------------------------------------------------------------

PF_Err UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef* param_def)
{
    EffectState* e = FromRef(effect_ref);
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    std::string name;
    if (param_def != nullptr) {
        // strnlen reads at most the field's size, so an unterminated name is safe to copy.
        name.assign(param_def->name, strnlen(param_def->name, sizeof param_def->name));
    }
    e->host->RecordCall(
        "update_param_ui",
        {param_index, param_def != nullptr ? param_def->flags : 0, param_def != nullptr ? param_def->ui_flags : 0},
        name);
    if (param_def == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Index 0, the input layer, cannot be changed.
    if (param_index < 1 || param_index >= static_cast<PF_ParamIndex>(e->params.size())) {
        return PF_Err_INVALID_INDEX;
    }
    PF_ParamDef& def = e->params[param_index].def;
    std::memset(def.name, 0, sizeof def.name);
    // Only the name, flags and ui_flags are changed. The name is cut to leave room for its
    // terminator.
    std::memcpy(def.name, name.data(), std::min(name.size(), sizeof def.name - 1));
    def.flags = param_def->flags;
    def.ui_flags = param_def->ui_flags;
    return PF_Err_NONE;
}

// Constant tables handed out by address, so every acquire of a suite gets the same pointer.
const PF_ParamUtilsSuite1 kParamUtilsSuite{UpdateParamUI};
const PF_ANSICallbacksSuite1 kAnsiSuite{Strcpy};
const PF_WorldTransformSuite1 kWorldTransformSuite{TransformCopy, TransformCopyHq};

const void* FindSuite(const std::string& name, int32_t version)
{
    // Only version 1 of each suite is served.
    if (version != 1) {
        return nullptr;
    }
    if (name == kPFParamUtilsSuite) {
        return &kParamUtilsSuite;
    }
    if (name == kPFANSISuite) {
        return &kAnsiSuite;
    }
    if (name == kPFWorldTransformSuite) {
        return &kWorldTransformSuite;
    }
    return nullptr;
}

SPErr AcquireSuite(const char* name, int32_t version, const void** suite)
{
    // `*suite` is cleared first, so any failure leaves it null.
    if (suite != nullptr) {
        *suite = nullptr;
    }
    EffectState* e = CurrentEffect();
    if (e == nullptr || name == nullptr || suite == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    HostState* h = e->host;
    h->RecordCall(ServiceName(Service::kAcquireSuite), {version}, name);
    if (const PF_Err fault = h->TakeFault(Service::kAcquireSuite)) {
        return fault;
    }
    const void* found = FindSuite(name, version);
    // A withheld suite is refused exactly like an unknown one.
    if (found == nullptr || h->Withheld(name)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    std::lock_guard<std::mutex> lock(h->accountMutex);
    // Acquires are counted per name. Each one needs a matching release, or SweepLedger reports it.
    ++e->ledger.suites[name];
    *suite = found;
    return PF_Err_NONE;
}

SPErr ReleaseSuite(const char* name, int32_t version)
{
    EffectState* e = CurrentEffect();
    if (e == nullptr || name == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    e->host->RecordCall("release_suite", {version}, name);
    std::lock_guard<std::mutex> lock(e->host->accountMutex);
    auto it = e->ledger.suites.find(name);
    if (it == e->ledger.suites.end()) {
        e->ledger.misuse.push_back(std::string("ReleaseSuite of ") + name + " that was not acquired");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The entry is erased when its count reaches 0, so a later release is reported as misuse. No
    // injected fault applies here.
    if (--it->second == 0) {
        e->ledger.suites.erase(it);
    }
    return PF_Err_NONE;
}

// For example, Count(1, "handle") is "1 handle" and Count(2, "handle") is "2 handles".
std::string Count(size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

} // namespace

// This must run before the effect receives in_data. The tables point into `e`'s own members, and
// effect_ref is `e` itself, so `e` must stay at its address afterwards.
void InstallServices(EffectState* e)
{
    PF_UtilCallbacks& u = e->utils;
    u.iterate = Iterate8;
    u.iterate16 = Iterate16;
    u.subpixel_sample = SubpixelSample8;
    u.subpixel_sample16 = SubpixelSample16;
    u.area_sample = AreaSample8;
    u.area_sample16 = AreaSample16;
    u.copy = Copy;
    u.fill = Fill;
    u.new_world = NewWorld;
    u.dispose_world = DisposeWorld;
    u.transfer_rect = TransferRectService;
    u.host_new_handle = NewHandle;
    u.host_lock_handle = LockHandle;
    u.host_unlock_handle = UnlockHandle;
    u.host_dispose_handle = DisposeHandle;
    u.ansi = PF_ANSICallbacks{Sin, Cos, Atan2, Fabs, Floor, Fmod, Hypot, Pow, Sqrt, Sprintf, Strcpy};
    u.colorCB = PF_ColorCallbacks{Luminance, Hue, Saturation, RgbToYiq};
    e->basic = SPBasicSuite{AcquireSuite, ReleaseSuite};
    e->inData.inter = PF_InteractCallbacks{AddParam, CheckoutParam, CheckinParam};
    e->inData.utils = &e->utils;
    e->inData.effect_ref = reinterpret_cast<PF_ProgPtr>(e);
    e->inData.pica_basicP = &e->basic;
}

std::vector<std::string> SweepLedger(EffectState* e)
{
    HostState* h = e->host;
    std::vector<std::string> out;
    std::vector<HandleRec*> handles;
    Ledger old;
    {
        std::lock_guard<std::mutex> lock(h->accountMutex);
        // The ledger is swapped out under the lock, so the effect starts with an empty one.
        // Leftover handles leave the host set here, and the report and the frees happen without
        // the lock.
        std::swap(old, e->ledger);
        for (HandleRec* rec : old.handles) {
            h->handles.erase(rec);
            handles.push_back(rec);
        }
    }
    // Report order: worlds, checkouts, handles, locked handles, each suite left acquired, then the
    // misuse messages. Layer and value checkouts are summed: 2 layers and 1 value give "3
    // checkouts".
    if (!old.worlds.empty()) {
        out.push_back(Count(old.worlds.size(), "world"));
    }
    const size_t checkouts = old.layerCheckouts.size() + static_cast<size_t>(old.otherCheckouts);
    if (checkouts != 0) {
        out.push_back(Count(checkouts, "checkout"));
    }
    if (!handles.empty()) {
        out.push_back(Count(handles.size(), "handle"));
        const size_t locked = static_cast<size_t>(
            std::count_if(handles.begin(), handles.end(), [](const HandleRec* r) { return r->locks > 0; }));
        if (locked != 0) {
            out.push_back(Count(locked, "locked handle"));
        }
    }
    for (const auto& [name, n] : old.suites) {
        out.push_back(Count(static_cast<size_t>(n), "suite") + " " + name);
    }
    out.insert(out.end(), old.misuse.begin(), old.misuse.end());
    // Pictures kept by unreturned layer checkouts are released when `old` goes out of scope at
    // return.
    for (HandleRec* rec : handles) {
        std::free(rec->memory);
        delete rec;
    }
    return out;
}

} // namespace host::detail
