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

// Calls Job(index, worker) for every index in [0, Count) on Threads threads
// (worker is 0..Threads-1, for per-thread state such as an open file), and
// Emit(index, result) on the calling thread in index order as results come
// in. Work is handed out in batches of consecutive indices, so the threads
// meet rarely even when jobs are tiny; at most Threads * 8 batches are ahead
// of the next one to emit, so memory stays bounded. An exception from a job
// is raised here when its turn to be emitted comes.
template <typename R>
void RunInOrder(size_t Count, int Threads, const std::function<R(size_t, int)>& Job,
                const std::function<void(size_t, R&&)>& Emit) {
    if (Threads <= 1 || Count <= 1) {
        for (size_t i = 0; i < Count; ++i)
            Emit(i, Job(i, 0));
        return;
    }
    struct TBatch {
        std::vector<R> Results;
        std::exception_ptr Error; // raised after the results before it
        bool Ready = false;
    };
    const size_t batchSize = std::clamp<size_t>(Count / (static_cast<size_t>(Threads) * 64), 1, 256);
    const size_t batches = (Count + batchSize - 1) / batchSize;
    const size_t window = static_cast<size_t>(Threads) * 8;
    std::vector<TBatch> slots(window);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;    // next batch to hand to a worker
    size_t emitted = 0; // next batch to emit
    bool stop = false;

    auto worker = [&](int id) {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stop || next >= batches || next < emitted + window; });
            if (stop || next >= batches)
                return;
            const size_t b = next++;
            lock.unlock();
            TBatch batch;
            const size_t end = std::min(Count, (b + 1) * batchSize);
            batch.Results.reserve(end - b * batchSize);
            try {
                for (size_t i = b * batchSize; i < end; ++i)
                    batch.Results.push_back(Job(i, id));
            } catch (...) {
                batch.Error = std::current_exception();
            }
            batch.Ready = true;
            lock.lock();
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
        while (emitted < batches && !failure) {
            changed.wait(lock, [&] { return slots[emitted % window].Ready; });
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

} // namespace krevan::cli
