// Scanning and decoding speed and memory on large archives, beside a plain
// read of the same file with 1 MiB blocks (what `dd bs=1M` does) and a bare
// inflate loop over the same chunks.
#include "BenchArchives.h"

#include "platform/FileStream.h"
#include "reading/Archive.h"
#include "reading/Probe.h"
#include "payload/Extract.h"
#include "platform/MemoryStream.h"
#include "platform/NullStream.h"
#include "records/Keys.h"
#include "records/Numbers.h"

#include <libdeflate.h>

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

// (f): the one big item decoded through the archive file, as extraction does.
void DecodeBigEntry(benchmark::State& state, bool fromMemory) {
    const std::string path = OneBigPayload(256 * MiB);
    const TPayloadPlace place = OneBigPayloadPlace(path);
    TFileStream file(path, TFileMode::OpenRead);
    TStringContainer entry;
    entry.SetValue(fkOffset, IntToStr(place.Offset));
    entry.SetValue(fkLength, IntToStr(place.Length));
    std::vector<uint8_t> payload(static_cast<size_t>(place.Length));
    file.SetPosition(place.Offset);
    file.ReadBuffer(payload.data(), place.Length);
    TMemoryStream memory(std::move(payload));
    int64_t decoded = 0;
    for (auto _ : state) {
        TNullStream sink;
        TDecodeReport report;
        if (fromMemory)
            DecodeChunks(memory, sink, &report);
        else
            DecodeEntry(file, entry, sink, &report);
        if (report.Code != dcOk)
            state.SkipWithError("decoding failed");
        decoded = report.VerifiedBytes;
    }
    state.SetBytesProcessed(state.iterations() * decoded);
}

// The same chunks, already in memory, through libdeflate and its CRC-32
// and nothing else: the ceiling for the decoder.
void BareInflate(benchmark::State& state) {
    const std::string path = OneBigPayload(256 * MiB);
    const TPayloadPlace place = OneBigPayloadPlace(path);
    TFileStream file(path, TFileMode::OpenRead);
    std::vector<uint8_t> payload(static_cast<size_t>(place.Length));
    file.SetPosition(place.Offset);
    file.ReadBuffer(payload.data(), place.Length);
    std::vector<uint8_t> out(100 * 1024);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    int64_t decoded = 0;
    for (auto _ : state) {
        decoded = 0;
        size_t at = 0;
        uint32_t crc = 0;
        while (at + 12 <= payload.size()) {
            const int32_t raw = GetLE32(&payload[at]);
            const int32_t packed = GetLE32(&payload[at + 4]);
            if (raw == 0 && packed == 0)
                break;
            size_t got = 0;
            libdeflate_zlib_decompress(d, &payload[at + 12], static_cast<size_t>(packed), out.data(),
                                       static_cast<size_t>(raw), &got);
            crc ^= libdeflate_crc32(0, out.data(), got);
            decoded += static_cast<int64_t>(got);
            at += 12 + static_cast<size_t>(packed);
        }
        benchmark::DoNotOptimize(crc);
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(state.iterations() * decoded);
}

} // namespace

// (f) one item with a 256 MiB payload in 100 KiB chunks
BENCHMARK(BareInflate)->Name("f_bare_libdeflate_loop")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeBigEntry, f_decode_from_memory, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeBigEntry, f_decode_entry_from_file, false)->Unit(benchmark::kMillisecond)->UseRealTime();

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
