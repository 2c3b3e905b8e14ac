#pragma once
// Runs independent jobs on several threads and hands their results back in
// job order, so the output reads exactly as a one-thread run would.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace krevan::cli {

// The number of threads to use: Requested when positive, else one a core.
inline int JobThreads(int Requested) {
    if (Requested > 0)
        return Requested;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Calls Job(index, worker) for index 0, 1, 2, ... while Exists(index) says
// there is such an index (it may block until it knows), on Threads threads
// (worker is 0..Threads-1, for per-thread state such as an open file), and
// Emit(index, result) on the calling thread in index order as results come
// in. Work is handed out in batches of BatchSize consecutive indices, so the
// threads meet rarely even when jobs are tiny; at most Threads * 8 batches
// are ahead of the next one to emit, so memory stays bounded. An exception
// from a job is raised here when its turn to be emitted comes.
template <typename R>
void RunInOrderWhile(const std::function<bool(size_t)>& Exists, size_t BatchSize, int Threads,
                     const std::function<R(size_t, int)>& Job,
                     const std::function<void(size_t, R&&)>& Emit) {
    if (Threads <= 1) {
        for (size_t i = 0; Exists(i); ++i)
            Emit(i, Job(i, 0));
        return;
    }
    struct TBatch {
        std::vector<R> Results;
        std::exception_ptr Error; // raised after the results before it
        bool Ready = false;
    };
    const size_t batchSize = std::max<size_t>(BatchSize, 1);
    const size_t window = static_cast<size_t>(Threads) * 8;
    std::vector<TBatch> slots(window);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;       // next batch to hand to a worker
    size_t emitted = 0;    // next batch to emit
    size_t end = SIZE_MAX; // the first index that does not exist, once known
    bool stop = false;

    auto worker = [&](int id) {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stop || next * batchSize >= end || next < emitted + window; });
            if (stop || next * batchSize >= end)
                return;
            const size_t b = next++;
            lock.unlock();
            TBatch batch;
            size_t i = b * batchSize;
            try {
                for (; i < (b + 1) * batchSize; ++i) {
                    if (!Exists(i))
                        break;
                    batch.Results.push_back(Job(i, id));
                }
            } catch (...) {
                batch.Error = std::current_exception();
                i = (b + 1) * batchSize; // the error ends nothing but this batch's run
            }
            batch.Ready = true;
            lock.lock();
            if (i < (b + 1) * batchSize)
                end = std::min(end, i);
            slots[b % window] = std::move(batch);
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(worker, t);
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (emitted * batchSize < end && !failure) {
            changed.wait(lock, [&] { return slots[emitted % window].Ready || emitted * batchSize >= end; });
            if (emitted * batchSize >= end)
                break;
            TBatch batch = std::move(slots[emitted % window]);
            slots[emitted % window] = TBatch();
            const size_t first = emitted++ * batchSize;
            changed.notify_all();
            lock.unlock();
            try {
                for (size_t k = 0; k < batch.Results.size(); ++k)
                    Emit(first + k, std::move(batch.Results[k]));
                if (batch.Error)
                    std::rethrow_exception(batch.Error);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
        }
        stop = true;
        changed.notify_all();
    }
    for (auto& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

// The same over [0, Count).
template <typename R>
void RunInOrder(size_t Count, int Threads, const std::function<R(size_t, int)>& Job,
                const std::function<void(size_t, R&&)>& Emit) {
    const size_t batchSize = std::clamp<size_t>(Count / (static_cast<size_t>(std::max(Threads, 1)) * 64), 1, 256);
    RunInOrderWhile<R>([Count](size_t i) { return i < Count; }, batchSize, Threads, Job, Emit);
}

} // namespace krevan::cli
