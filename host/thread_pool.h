// The host's threads and how a pixel pass spreads over them: the pool that lives as long as the host,
// the one band policy every pass follows, and a parallel loop over rows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace host::detail {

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

// Rows per band of a pass over `rows` rows of `width` pixels on `threads` threads: bands of at least
// 2048 pixels, so that handing one out costs little beside its work, and at least 8 a thread (32 in
// all), so that every thread stays busy when pixels cost unevenly, and one thread still reaches
// progress and cancellation points.
int64_t BandRows(int64_t rows, int64_t width, int threads);

// Runs f(rowBegin, rowEnd) over rows [y0, y1) of `width` pixels on the pool, band by band. Once
// `(*stop)()` (when given) is true, the bands not yet begun are skipped: a band is a small share of the pass.
template <class F, class Stop = bool()>
void ParallelRows(ThreadPool* pool, int32_t y0, int32_t y1, int64_t width, F& f, Stop* stop = nullptr)
{
    const int64_t rows = static_cast<int64_t>(y1) - y0;
    if (rows <= 0) {
        return;
    }
    struct Ctx {
        F* f;
        int32_t y0, y1;
        int64_t bandRows;
        Stop* stop;
    } ctx{&f, y0, y1, BandRows(rows, width, pool->threads()), stop};
    const int64_t bands = (rows + ctx.bandRows - 1) / ctx.bandRows;
    pool->Run(
        bands,
        [](void* c, int64_t band) {
            Ctx& x = *static_cast<Ctx*>(c);
            if (x.stop != nullptr && (*x.stop)()) {
                return;
            }
            const int64_t a = x.y0 + band * x.bandRows;
            const int64_t b = a + x.bandRows < x.y1 ? a + x.bandRows : x.y1;
            (*x.f)(static_cast<int32_t>(a), static_cast<int32_t>(b));
        },
        &ctx);
}

} // namespace host::detail
