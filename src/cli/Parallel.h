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
// in. Jobs run at most a window of Threads * 64 ahead of the next result to
// emit, so memory stays bounded. An exception from a job is raised here when
// its turn to be emitted comes.
template <typename R>
void RunInOrder(size_t Count, int Threads, const std::function<R(size_t, int)>& Job,
                const std::function<void(size_t, R&&)>& Emit) {
    if (Threads <= 1 || Count <= 1) {
        for (size_t i = 0; i < Count; ++i)
            Emit(i, Job(i, 0));
        return;
    }
    const size_t window = static_cast<size_t>(Threads) * 64;
    std::vector<std::optional<R>> results(window);
    std::vector<std::exception_ptr> errors(window);
    std::vector<char> ready(window, 0);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;    // next index to hand to a worker
    size_t emitted = 0; // next index to emit
    bool stop = false;

    auto worker = [&](int id) {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stop || next >= Count || next < emitted + window; });
            if (stop || next >= Count)
                return;
            const size_t i = next++;
            lock.unlock();
            std::optional<R> result;
            std::exception_ptr error;
            try {
                result.emplace(Job(i, id));
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            results[i % window] = std::move(result);
            errors[i % window] = error;
            ready[i % window] = 1;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(worker, t);
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (emitted < Count) {
            changed.wait(lock, [&] { return ready[emitted % window] != 0; });
            const size_t slot = emitted % window;
            std::optional<R> result = std::move(results[slot]);
            const std::exception_ptr error = errors[slot];
            ready[slot] = 0;
            const size_t index = emitted++;
            changed.notify_all();
            lock.unlock();
            try {
                if (error)
                    std::rethrow_exception(error);
                Emit(index, std::move(*result));
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                stop = true;
                changed.notify_all();
                break;
            }
        }
    }
    for (auto& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace krevan::cli
