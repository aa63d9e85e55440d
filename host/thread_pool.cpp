// The thread pool and the band policy of pixel passes.
#include "host/thread_pool.h"

#include <algorithm>
#include <chrono>

namespace host::detail {

namespace {

// Set for life on worker threads, and on the Run caller only while it takes tasks, so a Run
// reached from inside a task runs inline.
thread_local bool tl_inPool = false;

// Zero or negative asks for the core count; hardware_concurrency may report 0, which becomes 1.
int ResolveThreads(int threads)
{
    if (threads > 0) {
        return threads;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

} // namespace

ThreadPool::ThreadPool(int threads) : threads_(ResolveThreads(threads))
{
    // threads_ counts the calling thread, so one thread means no workers and every Run goes
    // inline.
    workers_.reserve(static_cast<size_t>(threads_ - 1));
    for (int i = 1; i < threads_; ++i) {
        workers_.emplace_back([this] { WorkerLoop(); });
    }
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) {
        t.join();
    }
}

void ThreadPool::WorkerLoop()
{
    tl_inPool = true;
    uint64_t seen = 0;
    for (;;) {
        TaskFn fn;
        void* ctx;
        int64_t count;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waiting on generation_ rather than a flag means a worker takes each job once, even
            // when it wakes spuriously or finishes before the next Run.
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) {
                return;
            }
            seen = generation_;
            fn = fn_;
            ctx = ctx_;
            count = count_;
        }
        for (int64_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next_.fetch_add(1, std::memory_order_relaxed)) {
            fn(ctx, i);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Each worker decrements once per job, even when the shared counter had no task left for
        // it.
        if (--active_ == 0) {
            done_.notify_one();
        }
    }
}

void ThreadPool::Run(int64_t count, TaskFn fn, void* ctx, PollFn poll)
{
    if (count <= 0) {
        return;
    }
    // tl_inPool first: a task calling Run again must not try the mutex its own Run holds.
    if (workers_.empty() || count == 1 || tl_inPool || !runMutex_.try_lock()) {
        for (int64_t i = 0; i < count; ++i) {
            fn(ctx, i);
            if (poll != nullptr) {
                poll(ctx);
            }
        }
        return;
    }
    // Adopts the lock that try_lock already took.
    std::lock_guard<std::mutex> runLock(runMutex_, std::adopt_lock);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = fn;
        ctx_ = ctx;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        active_ = workers_.size();
        ++generation_;
    }
    wake_.notify_all();

    tl_inPool = true;
    for (int64_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next_.fetch_add(1, std::memory_order_relaxed)) {
        fn(ctx, i);
        if (poll != nullptr) {
            poll(ctx);
        }
    }
    tl_inPool = false;

    // Every worker must be out of the job before `ctx` (on the caller's stack) goes away.
    std::unique_lock<std::mutex> lock(mutex_);
    while (active_ != 0) {
        if (poll == nullptr) {
            done_.wait(lock);
            continue;
        }
        // With a poll, the wait runs in 20 ms slices and releases mutex_ while polling, so workers
        // can still finish.
        done_.wait_for(lock, std::chrono::milliseconds(20));
        lock.unlock();
        poll(ctx);
        lock.lock();
    }
}

int64_t BandRows(int64_t rows, int64_t width, int threads)
{
    // Example: width 1920, 1080 rows, 4 threads: minRows 2, bands 32, ceil(1080/32) = 34 rows.
    // Width 100, 10 rows: minRows 21 wins over 1.
    const int64_t minRows = (2048 + std::max<int64_t>(width, 1) - 1) / std::max<int64_t>(width, 1);
    const int64_t bands = std::max<int64_t>(int64_t{threads} * 8, 32);
    return std::max<int64_t>({minRows, (rows + bands - 1) / bands, 1});
}

} // namespace host::detail
