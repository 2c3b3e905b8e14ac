/*
 * Checks krevan::cli::RunInOrder, which runs count jobs on the given number of threads and passes
 * each result to an emit callback. Results are emitted in index order, and worker ids stay below
 * the thread count. A job's exception reaches the caller once every earlier result has been
 * emitted, and a count of zero runs nothing.
 */
#include "cli/Parallel.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <stdexcept>

using krevan::cli::RunInOrder;

// Jobs that finish in scrambled order still come out in index order, each
// exactly once, whatever the thread count.
TEST(RunInOrder, EmitsEveryResultInIndexOrder) {
    for (const int threads : {1, 2, 3, 8}) {
        std::vector<size_t> emitted;
        std::set<int> workers;
        // The mutex guards only workers; emitted is filled without it, so emit calls must never
        // overlap.
        std::mutex m;
        RunInOrder<size_t>(
            1000, threads,
            [&](size_t i, int worker) {
                {
                    std::lock_guard<std::mutex> lock(m);
                    workers.insert(worker);
                }
                if (i % 7 == 0) // some jobs take longer, so later ones overtake them
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                return i * 3;
            },
            [&](size_t i, size_t&& r) {
                // Returning i * 3 ties each result to its index, so a result given to the wrong
                // index fails here.
                EXPECT_EQ(r, i * 3);
                emitted.push_back(i);
            });
        ASSERT_EQ(emitted.size(), 1000u) << threads;
        for (size_t i = 0; i < emitted.size(); ++i)
            ASSERT_EQ(emitted[i], i) << threads;
        for (const int w : workers)
            EXPECT_TRUE(w >= 0 && w < threads);
    }
}

TEST(RunInOrder, JobErrorRisesAfterEarlierResultsWereEmitted) {
    std::vector<size_t> emitted;
    EXPECT_THROW(RunInOrder<int>(
                     500, 2,
                     [](size_t i, int) {
                         if (i == 123)
                             throw std::runtime_error("bad entry");
                         return 1;
                     },
                     [&](size_t i, int&&) { emitted.push_back(i); }),
                 std::runtime_error);
    // Job 123 throws, so only indexes 0 to 122 are emitted, even if later jobs already finished on
    // the other thread.
    ASSERT_EQ(emitted.size(), 123u);
    EXPECT_EQ(emitted.back(), 122u);
}

TEST(RunInOrder, NothingToDo) {
    int calls = 0;
    // With a count of 0 and 4 threads, neither the job nor the emit callback may run.
    RunInOrder<int>(0, 4, [&](size_t, int) { return ++calls; }, [&](size_t, int&&) { ++calls; });
    EXPECT_EQ(calls, 0);
}
