// iterate and iterate16: rows in bands on the host's threads, areas, errors in row order, progress
// and cancellation (asked before every pixel).
#include <algorithm>
#include <limits>

#include "host/pixels.h"
#include "host/services.h"

namespace host::detail {

namespace {

// ---- iterate ----------------------------------------------------------------------------------------

struct IterJob {
    // One iterate call, shared by every band task and by IterPoll through the ctx pointer. Iterate
    // fills the fields up to `record` before the pool runs, and after that they are only read.
    // rowsDone, errBand, err and reported change during the run.
    EffectState* effect;
    HostState* host;
    const PF_EffectWorld* src; // null: every `in` is transparent black
    const PF_EffectWorld* dst;
    int32_t left, top, right, bottom;
    // Band b covers rows top + b * bandRows up to bandRows more, cut at bottom.
    int64_t bandRows;
    void* refcon;
    // Kept untyped so one job serves both pixel depths; RunRows casts it back to the Fn it was
    // made from.
    void* fn;
    bool record;
    std::atomic<int64_t> rowsDone{0};
    // The lowest band index that has failed, with the maximum meaning none; tasks of later bands
    // return at once.
    std::atomic<int64_t> errBand{std::numeric_limits<int64_t>::max()};
    std::mutex errMutex;
    PF_Err err = PF_Err_NONE;
    int64_t reported = -1; // progress, touched by the calling thread only

    // Keeps the code of the lowest failing band. Band 5 failing and then band 2 leaves band 2's
    // code, and a band 7 after that changes nothing. The lock makes the compare and both stores
    // one step.
    void SetError(PF_Err code, int64_t band)
    {
        std::lock_guard<std::mutex> lock(errMutex);
        if (band < errBand.load(std::memory_order_relaxed)) {
            errBand.store(band, std::memory_order_relaxed);
            err = code;
        }
    }
};

template <class Pixel, class Fn, bool kRecord>
PF_Err RunRows(IterJob& job, int32_t y0, int32_t y1)
{
    const Fn fn = reinterpret_cast<Fn>(job.fn);
    void* const refcon = job.refcon;
    const int32_t left = job.left;
    const int32_t right = job.right;
    // Asked before every pixel, as an effect asks a host's abort check: a pixel of some settings takes
    // milliseconds (a shadow marched a million steps), so neither a band nor a row is short enough.
    const HostState& host = *job.host;
    for (int32_t y = y0; y < y1; ++y) {
        Pixel* out = Row<Pixel>(job.dst, y) + left;
        int32_t x = left;
        // Rows at or past the source's height, and every row when there is no source, take only
        // the second loop.
        if (job.src != nullptr && y < job.src->height) {
            // Columns with a source pixel; the rest of the row gets transparent black.
            const int32_t inEnd = std::max(left, std::min(right, job.src->width));
            Pixel* in = inEnd > left ? Row<Pixel>(job.src, y) + left : nullptr;
            for (; x < inEnd; ++x, ++in, ++out) {
                if (host.Cancelled()) {
                    return PF_Interrupt_CANCEL;
                }
                if constexpr (kRecord) {
                    ThisPixel() = CurrentPixel{x, y};
                }
                const PF_Err err = fn(refcon, x, y, in, out);
                if (err != PF_Err_NONE) {
                    return err;
                }
            }
        }
        for (; x < right; ++x, ++out) {
            if (host.Cancelled()) {
                return PF_Interrupt_CANCEL;
            }
            // Made afresh for each pixel, so whatever fn writes through `in` is not seen at the
            // next one.
            Pixel outside{};
            if constexpr (kRecord) {
                ThisPixel() = CurrentPixel{x, y};
            }
            const PF_Err err = fn(refcon, x, y, &outside, out);
            if (err != PF_Err_NONE) {
                return err;
            }
        }
    }
    return PF_Err_NONE;
}

template <class Pixel, class Fn>
void IterTask(void* ctx, int64_t band)
{
    IterJob& job = *static_cast<IterJob*>(ctx);
    // Bands before a failing one still run, so that the error returned is the first in row order
    // whatever the threads.
    if (band > job.errBand.load(std::memory_order_relaxed)) {
        return;
    }
    // A cancel is stored against this band's own index, so an error from an earlier band still
    // wins.
    if (job.host->Cancelled()) {
        job.SetError(PF_Interrupt_CANCEL, band);
        return;
    }
    EffectScope scope(job.effect);
    const int64_t y0 = job.top + band * job.bandRows;
    const int64_t y1 = std::min<int64_t>(job.bottom, y0 + job.bandRows);
    PF_Err err;
    if (job.record) {
        err = RunRows<Pixel, Fn, true>(job, static_cast<int32_t>(y0), static_cast<int32_t>(y1));
        // Cleared once the band ends, so the thread keeps no pixel of this call afterwards.
        ThisPixel() = CurrentPixel{};
    } else {
        err = RunRows<Pixel, Fn, false>(job, static_cast<int32_t>(y0), static_cast<int32_t>(y1));
    }
    if (err != PF_Err_NONE) {
        job.SetError(err, band);
    }
    // The whole band is counted even when it stopped early on an error or a cancel.
    job.rowsDone.fetch_add(y1 - y0, std::memory_order_relaxed);
}

// Given to the pool's Run and called again after it. It reports rows done out of bottom - top, and
// only when the count has moved since the last report.
void IterPoll(void* ctx)
{
    IterJob& job = *static_cast<IterJob*>(ctx);
    const auto& progress = job.host->progress;
    const int64_t done = job.rowsDone.load(std::memory_order_relaxed);
    if (progress && done != job.reported) {
        job.reported = done;
        progress(done, static_cast<int64_t>(job.bottom) - job.top);
    }
}

template <class Pixel, class Fn>
PF_Err Iterate(const std::string& name, bool deep, PF_InData* in_data, int32_t progress_base, int32_t progress_final,
               PF_EffectWorld* src, const PF_Rect* area, void* refcon, Fn fn, PF_EffectWorld* dst)
{
    EffectState* e = in_data != nullptr ? FromRef(in_data->effect_ref) : nullptr;
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    HostState* h = e->host;
    // Recorded before any check, so calls that fail below are recorded too: the progress bounds,
    // the area, and whether dst shares its data with the render's output world.
    if (h->recording.load(std::memory_order_relaxed)) {
        std::vector<int64_t> args{progress_base, progress_final};
        const std::vector<int64_t> rect = RectArgs(area);
        args.insert(args.end(), rect.begin(), rect.end());
        args.push_back(e->render != nullptr && dst != nullptr && dst->data != nullptr &&
                       dst->data == e->render->outputWorld.data);
        h->RecordCall(name, std::move(args));
    }
    // A fault taken for the iterate service is returned before the arguments are checked;
    // Iterate16 takes it under the same service.
    if (const PF_Err fault = h->TakeFault(Service::kIterate)) {
        return fault;
    }
    if (fn == nullptr || !ValidWorld(dst) || IsDeepWorld(dst) != deep) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A source whose data is null counts as none, and every `in` is then a zeroed pixel.
    const PF_EffectWorld* source = src != nullptr && src->data != nullptr ? src : nullptr;
    if (source != nullptr && (!ValidWorld(source) || IsDeepWorld(source) != deep)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (h->Cancelled()) {
        return PF_Interrupt_CANCEL;
    }
    // The area is clipped to dst. An area from row -5 to 50 and column 0 to 2000, on a dst 1000
    // wide and 100 high, gives rows 0 to 49 and columns 0 to 999.
    int32_t top = 0, left = 0, bottom = dst->height, right = dst->width;
    if (area != nullptr) {
        top = std::max<int32_t>(top, area->top);
        left = std::max<int32_t>(left, area->left);
        bottom = std::min<int32_t>(bottom, area->bottom);
        right = std::min<int32_t>(right, area->right);
    }
    // An empty or fully clipped area succeeds without calling fn or reporting progress.
    if (bottom <= top || right <= left) {
        return PF_Err_NONE;
    }

    IterJob job;
    job.effect = e;
    job.host = h;
    job.src = source;
    job.dst = dst;
    job.left = left;
    job.top = top;
    job.right = right;
    job.bottom = bottom;
    job.refcon = refcon;
    job.fn = reinterpret_cast<void*>(fn);
    job.record = h->recording.load(std::memory_order_relaxed);
    const int64_t rows = bottom - top;
    job.bandRows = BandRows(rows, right - left, h->pool->threads());
    // Rounded up: 100 rows in bands of 32 make 4 bands, the last of 4 rows.
    const int64_t bands = (rows + job.bandRows - 1) / job.bandRows;

    h->pool->Run(bands, IterTask<Pixel, Fn>, &job, IterPoll);
    // Reports the count after the last band has finished, whatever Run polled before.
    IterPoll(&job);
    return job.err;
}

} // namespace

PF_Err Iterate8(PF_InData* in_data, int32_t progress_base, int32_t progress_final, PF_EffectWorld* src,
                const PF_Rect* area, void* refcon, PF_IteratePixel8Func fn, PF_EffectWorld* dst)
{
    return Iterate<PF_Pixel>(ServiceName(Service::kIterate), false, in_data, progress_base, progress_final, src, area,
                             refcon, fn, dst);
}

PF_Err Iterate16(PF_InData* in_data, int32_t progress_base, int32_t progress_final, PF_EffectWorld* src,
                 const PF_Rect* area, void* refcon, PF_IteratePixel16Func fn, PF_EffectWorld* dst)
{
    // Recorded as iterate16; dst, and src when given, must be deep worlds.
    return Iterate<PF_Pixel16>("iterate16", true, in_data, progress_base, progress_final, src, area, refcon, fn, dst);
}

} // namespace host::detail
