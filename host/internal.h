// What the host's own sources share: the thread pool, the state behind Host and Effect, the ledger
// of what a command has taken, and the service functions the callback tables point at.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "host/host.h"

namespace host::detail {

// ---- threads ----------------------------------------------------------------------------------------

// Threads that live as long as the pool. Run hands out numbered tasks from a shared counter; the
// calling thread takes part. One thread, a call from inside a task, or a call while another thread
// uses the pool run the tasks in order on the calling thread.
class ThreadPool {
public:
    using TaskFn = void (*)(void* ctx, int64_t task);
    using PollFn = void (*)(void* ctx);

    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const { return threads_; }
    // `poll` (optional) runs on the calling thread between its tasks and while it waits for the others.
    void Run(int64_t count, TaskFn fn, void* ctx, PollFn poll = nullptr);

private:
    void WorkerLoop();

    int threads_;
    std::vector<std::thread> workers_;
    std::mutex runMutex_; // one Run at a time uses the workers
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t generation_ = 0;
    bool stop_ = false;
    TaskFn fn_ = nullptr;
    void* ctx_ = nullptr;
    int64_t count_ = 0;
    std::atomic<int64_t> next_{0};
    size_t active_ = 0; // workers not yet done with the current job
};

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
    std::map<uint64_t, std::unique_ptr<Image>> worlds;            // by the id in host_ref
    std::map<uint64_t, std::unique_ptr<Image>> layerCheckouts;    // by the id in host_ref; null: a view
    int otherCheckouts = 0;                                        // non-layer parameters
    std::set<HandleRec*> handles;
    std::map<std::string, int> suites;                             // held, by name
    std::vector<std::string> misuse;                               // calls the host refused as wrong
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
    std::unique_ptr<Image> owned;          // holds the picture when the host made it
    int32_t fullWidth = 0, fullHeight = 0; // the picture before down-sampling
};

// The state of one render, reachable from the services while it runs.
struct RenderState {
    const RenderRequest* request = nullptr;
    bool deep = false;
    uint32_t dsx = 1, dsy = 1; // the factors the layers are scaled down by
    int frame = 0;
    LayerFrame input;          // the input at the render's frame, depth and scale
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

// Fills the callback tables of an effect.
void InstallServices(EffectState* e);

// Gives back what a command left in the ledger and describes it ("1 world", "2 checkouts").
std::vector<std::string> SweepLedger(EffectState* e);

// ---- small helpers ----------------------------------------------------------------------------------

inline int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Runs a service body; an allocation that fails inside the host becomes the host's error code
// instead of an exception unwinding through the plug-in.
template <class F>
PF_Err Guarded(F&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

// What the host allocates at most in one piece: the machine's memory. Larger asks fail as a real
// host's would, instead of aborting a sanitizer build.
uint64_t MemoryLimit();

inline PF_Rect WholeRect(int32_t width, int32_t height)
{
    return PF_Rect{0, 0, static_cast<int16_t>(height < 32767 ? height : 32767),
                   static_cast<int16_t>(width < 32767 ? width : 32767)};
}
inline PF_Rect WholeRect(const PF_EffectWorld* w) { return WholeRect(w->width, w->height); }

// A rectangle as recorded: given (0/1), top, left, bottom, right.
inline std::vector<int64_t> RectArgs(const PF_Rect* r)
{
    if (r == nullptr) {
        return {0, 0, 0, 0, 0};
    }
    return {1, r->top, r->left, r->bottom, r->right};
}

// ---- the service entry points (iterate.cpp, sampling.cpp, worlds.cpp, services.cpp) -------------------

PF_Err Iterate8(PF_InData* in_data, int32_t progress_base, int32_t progress_final, PF_EffectWorld* src,
                const PF_Rect* area, void* refcon, PF_IteratePixel8Func fn, PF_EffectWorld* dst);
PF_Err Iterate16(PF_InData* in_data, int32_t progress_base, int32_t progress_final, PF_EffectWorld* src,
                 const PF_Rect* area, void* refcon, PF_IteratePixel16Func fn, PF_EffectWorld* dst);
PF_Err SubpixelSample8(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* out);
PF_Err SubpixelSample16(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* out);
PF_Err AreaSample8(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* out);
PF_Err AreaSample16(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* out);
PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
PF_Err TransformCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
PF_Err TransformCopyHq(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
PF_Err Fill(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect, PF_EffectWorld* world);
PF_Err NewWorld(PF_ProgPtr effect_ref, int32_t width, int32_t height, int32_t flags, PF_EffectWorld* world);
PF_Err DisposeWorld(PF_ProgPtr effect_ref, PF_EffectWorld* world);
PF_Err TransferRectService(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags, PF_Field field,
                           const PF_Rect* src_rect, const PF_EffectWorld* src_world, const PF_CompositeMode* comp_mode,
                           const void* mask_world, int32_t dest_x, int32_t dest_y, PF_EffectWorld* dst_world);

// ---- image helpers ----------------------------------------------------------------------------------

// A world is usable as a source or destination: data, sane size and row stride.
bool ValidWorld(const PF_EffectWorld* w);
inline bool IsDeepWorld(const PF_EffectWorld* w) { return (w->world_flags & PF_WorldFlag_DEEP) != 0; }

// The two worlds share memory; a copy between them must read from a snapshot of the source.
bool Overlap(const PF_EffectWorld* a, const PF_EffectWorld* b);
Image Snapshot(const PF_EffectWorld* w);

template <class P>
P* Row(const PF_EffectWorld* w, int64_t y)
{
    return reinterpret_cast<P*>(reinterpret_cast<char*>(w->data) + y * static_cast<int64_t>(w->rowbytes));
}

// Calls f.template operator()<S, D>(source) with the pixel types of the two worlds, for a copy from
// `src` to `dst`; a source that shares memory with the destination is read from a snapshot.
template <class F>
void ForPixelTypes(const PF_EffectWorld* src, const PF_EffectWorld* dst, F&& f)
{
    Image snapshot;
    PF_EffectWorld snapWorld;
    if (Overlap(src, dst)) {
        snapshot = Snapshot(src);
        snapWorld = snapshot.World();
        src = &snapWorld;
    }
    const bool sd = IsDeepWorld(src), dd = IsDeepWorld(dst);
    if (!sd && !dd) {
        f.template operator()<PF_Pixel, PF_Pixel>(src);
    } else if (!sd && dd) {
        f.template operator()<PF_Pixel, PF_Pixel16>(src);
    } else if (sd && !dd) {
        f.template operator()<PF_Pixel16, PF_Pixel>(src);
    } else {
        f.template operator()<PF_Pixel16, PF_Pixel16>(src);
    }
}

// Bilinear between four pixels (p10 right of p00, p01 below it) at the fractions fx, fy (1/65536):
// each channel (alpha included) on its own, rounded to nearest.
template <class Pixel>
Pixel BilinearMix(const Pixel& p00, const Pixel& p10, const Pixel& p01, const Pixel& p11, uint64_t fx, uint64_t fy)
{
    const uint64_t w00 = (65536 - fx) * (65536 - fy), w10 = fx * (65536 - fy);
    const uint64_t w01 = (65536 - fx) * fy, w11 = fx * fy;
    using C = decltype(Pixel{}.alpha);
    auto mix = [&](C a, C b, C c, C d) {
        return static_cast<C>((w00 * a + w10 * b + w01 * c + w11 * d + (uint64_t{1} << 31)) >> 32);
    };
    Pixel out;
    out.alpha = mix(p00.alpha, p10.alpha, p01.alpha, p11.alpha);
    out.red = mix(p00.red, p10.red, p01.red, p11.red);
    out.green = mix(p00.green, p10.green, p01.green, p11.green);
    out.blue = mix(p00.blue, p10.blue, p01.blue, p11.blue);
    return out;
}

// Runs f(rowBegin, rowEnd) over rows [y0, y1) on the pool, in bands of at least 16K pixels.
template <class F>
void ParallelRows(ThreadPool* pool, int32_t y0, int32_t y1, int64_t width, F& f)
{
    const int64_t rows = static_cast<int64_t>(y1) - y0;
    if (rows <= 0) {
        return;
    }
    const int64_t w = width > 0 ? width : 1;
    const int64_t minRows = (16384 + w - 1) / w;
    const int64_t spread = (rows + pool->threads() * 4 - 1) / (pool->threads() * 4);
    struct Ctx {
        F* f;
        int32_t y0, y1;
        int64_t bandRows;
    } ctx{&f, y0, y1, minRows > spread ? minRows : spread};
    const int64_t bands = (rows + ctx.bandRows - 1) / ctx.bandRows;
    pool->Run(bands,
              [](void* c, int64_t band) {
                  Ctx& x = *static_cast<Ctx*>(c);
                  const int64_t a = x.y0 + band * x.bandRows;
                  const int64_t b = a + x.bandRows < x.y1 ? a + x.bandRows : x.y1;
                  (*x.f)(static_cast<int32_t>(a), static_cast<int32_t>(b));
              },
              &ctx);
}

// Parameter `index`'s record as a render sees it: points in layer pixels (effect.cpp).
PF_ParamDef RenderValue(EffectState* e, int index);
// What `source` shows at `frame`, at depth `deep`, scaled down by (dsx, dsy) with a box filter:
// nothing for no image, a frame outside a sequence or an empty image; a still that needs no change
// itself, anything else made into `owned`. False with a reason when a frame could not be read.
bool ResolveLayer(const LayerSource& source, int frame, bool deep, uint32_t dsx, uint32_t dsy, LayerFrame* out,
                  std::string* error);
// What layer parameter `index` (0: the input) shows at `frame`, at the render's depth and scale.
bool LayerPicture(EffectState* e, int index, int frame, LayerFrame* out, std::string* error);

// transfer_rect itself (transfer.cpp).
PF_Err TransferRect(const PF_Rect* src_rect, const PF_EffectWorld* src, const PF_CompositeMode* mode,
                    int32_t dest_x, int32_t dest_y, PF_EffectWorld* dst, ThreadPool* pool);
bool KnownTransferMode(PF_XferMode mode);

} // namespace host::detail

namespace host {
struct Host::Impl : detail::HostState {};
struct Effect::Impl : detail::EffectState {};
} // namespace host
