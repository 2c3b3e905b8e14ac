// Scanning speed and memory on large archives, beside a plain read of the
// same file with 1 MiB blocks (what `dd bs=1M` does).
#include "BenchArchives.h"

#include "platform/FileStream.h"
#include "reading/Archive.h"
#include "reading/Probe.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace krevan;
using namespace krevan::bench;

namespace {

constexpr int64_t GiB = int64_t{1} << 30;
constexpr int64_t MiB = int64_t{1} << 20;

int64_t FileSize(const std::string& path) {
    TFileStream f(path, TFileMode::OpenRead);
    return f.Size();
}

double HeapMiB() {
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd) / MiB;
}

double PeakRssMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void ReadWithBlocks(benchmark::State& state, const std::string& path) {
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t n;
        int64_t total = 0;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

void Scan(benchmark::State& state, const std::string& path, bool plain = false) {
    size_t entries = 0;
    double heap = 0;
    for (auto _ : state) {
        const double before = HeapMiB();
        TFileStream file(path, TFileMode::OpenRead);
        TEntryList list;
        if (plain) {
            file.SetPosition(FindScanStart(file));
            ScanArchivePlain(file, file.Size(), list);
        } else {
            ReadArchive(file, list);
        }
        entries = list.size();
        heap = HeapMiB() - before;
        benchmark::DoNotOptimize(list.data());
        state.PauseTiming();
        list.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["list_MiB"] = heap;
    state.counters["bytes_per_entry"] = entries ? heap * MiB / static_cast<double>(entries) : 0;
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void Prefilter(benchmark::State& state, TProbePath path) {
    std::vector<uint8_t> data(64 * MiB + 16, 0x5A);
    for (auto _ : state) {
        size_t i = 0, found = 0;
        const size_t count = data.size() - 11;
        while (i < count) {
            i += FindProbeCandidateWith(path, data.data() + i, count - i);
            found += i < count;
            ++i;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

} // namespace

// (a) random bytes with a few sections
BENCHMARK_CAPTURE(ReadWithBlocks, a_random_1GiB, RandomWithSections(GiB))->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(Scan, a_random_1GiB, RandomWithSections(GiB))->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
// (b) a sparse file of zeros, one section at the end
BENCHMARK_CAPTURE(ReadWithBlocks, b_sparse_1GiB, SparseZerosWithSection(GiB))->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(Scan, b_sparse_1GiB, SparseZerosWithSection(GiB))->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
// (c) a whole archive with a million entries
BENCHMARK_CAPTURE(ReadWithBlocks, c_million_items, ManyItems(1000000))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Scan, c_million_items, ManyItems(1000000))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// (d) dense small integers: most positions pass the prefilter
BENCHMARK_CAPTURE(ReadWithBlocks, d_dense_256MiB, DenseSmallInts(256 * MiB))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Scan, d_dense_256MiB, DenseSmallInts(256 * MiB))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// (e) item lists that reach the end of the file, at two sizes: the cost per
// MiB must not grow with the file
BENCHMARK_CAPTURE(Scan, e_lists_64MiB, ListsToTheEnd(64 * MiB))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Scan, e_lists_256MiB, ListsToTheEnd(256 * MiB))->Unit(benchmark::kMillisecond)->UseRealTime();
// (g) as many positions as the probe can pass, at two sizes: the cost per
// MiB must not grow with the file
BENCHMARK_CAPTURE(Scan, g_probes_64MiB, ProbesEverywhere(64 * MiB))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Scan, g_probes_256MiB, ProbesEverywhere(256 * MiB))->Unit(benchmark::kMillisecond)->UseRealTime();
// The plain one-position-at-a-time scan, for comparison, on a smaller file.
BENCHMARK_CAPTURE(Scan, plain_a_random_16MiB, RandomWithSections(16 * MiB), true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Scan, buffered_a_random_16MiB, RandomWithSections(16 * MiB))->Unit(benchmark::kMillisecond)->UseRealTime();
// The prefilter alone, over memory.
BENCHMARK_CAPTURE(Prefilter, scalar, TProbePath::Scalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Prefilter, sse2, TProbePath::Sse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Prefilter, avx2, TProbePath::Avx2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
