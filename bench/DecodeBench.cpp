// Decode speed of DecodeChunks on a large chunk stream, against a bare loop
// over the same chunks with libdeflate and with zlib's uncompress.
#include "ArchiveWriter.h"
#include "payload/BckZIP.h"
#include "platform/MemoryStream.h"
#include "platform/NullStream.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <libdeflate.h>
#include <random>
#include <zlib.h>

using namespace krevan;
using testing::Bytes;

namespace {

// Runs Run five times and keeps the shortest wall time on the steady clock, so one slow pass (cold
// cache, a context switch) does not set the figure; starting at 1e9 lets any real run replace it.
double BestSeconds(const std::function<void()>& Run) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main() {
    // 64 MiB of text cut into 100 KiB chunks: 65536 / 100 = 655.36, so 656 chunks, the last one
    // smaller.
    constexpr size_t kSize = 64u << 20, kChunk = 100 * 1024;
    // Mail-like text: words from a small vocabulary, so it compresses about
    // as real messages do.
    const char* words[] = {"the ", "message ", "from ", "Subject: ", "Hello ", "regards ", "\r\n", "mail ", "and ", "to "};
    std::mt19937 rng(1);
    Bytes data;
    data.reserve(kSize);
    while (data.size() < kSize)
        for (const char* c = words[rng() % 10]; *c; ++c)
            data.push_back(static_cast<uint8_t>(*c));
    // The last word usually overshoots kSize; trimming makes the input exactly 64 MiB.
    data.resize(kSize);
    const Bytes stream = testing::ChunkStream(data, kChunk);

    // The chunks' zlib streams, for the bare loops.
    std::vector<std::pair<const uint8_t*, size_t>> packed;
    // Walks the chunk headers: 12 bytes each, raw size at 0, packed size at 4, the zlib stream
    // right after. Both sizes zero is the end marker. The pointers stay valid because stream is
    // const and never reallocates.
    for (size_t at = 0; at + 12 <= stream.size();) {
        const int32_t raw = GetLE32(&stream[at]), size = GetLE32(&stream[at + 4]);
        if (raw == 0 && size == 0)
            break;
        packed.emplace_back(&stream[at + 12], static_cast<size_t>(size));
        at += 12 + static_cast<size_t>(size);
    }
    // One chunk's output buffer, kChunk bytes, the chunk size passed to ChunkStream.
    std::vector<uint8_t> out(kChunk);

    // Reads from memory and writes into a null sink, so only decoding is timed. Any code but dcOk
    // aborts, so a broken decode cannot pass as a fast one.
    const double decode = BestSeconds([&] {
        TMemoryStream source(stream);
        TNullStream sink;
        if (DecodeChunks(source, sink) != dcOk)
            std::abort();
    });
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const double bare = BestSeconds([&] {
        for (const auto& [p, n] : packed) {
            size_t got = 0;
            if (libdeflate_zlib_decompress(d, p, n, out.data(), out.size(), &got) != LIBDEFLATE_SUCCESS)
                std::abort();
            // The volatile store keeps the checksum from being dropped, so each bare loop also
            // pays for a CRC-32 of every chunk's output.
            volatile uint32_t crc = libdeflate_crc32(0, out.data(), got);
            (void)crc;
        }
    });
    libdeflate_free_decompressor(d);
    const double zlib = BestSeconds([&] {
        for (const auto& [p, n] : packed) {
            // got starts as the room in out; uncompress rejects output that does not fit.
            uLongf got = out.size();
            if (uncompress(out.data(), &got, p, n) != Z_OK)
                std::abort();
            volatile uLong crc = crc32(0, out.data(), static_cast<uInt>(got));
            (void)crc;
        }
    });
    // Rates are decoded MiB per best second: 64 MiB in 0.1 s prints 640 MiB/s.
    const double mib = static_cast<double>(kSize) / (1 << 20);
    std::printf("%zu chunks of %zu KiB, %.0f MiB decoded, %.1f MiB packed\n", packed.size(), kChunk / 1024, mib,
                static_cast<double>(stream.size()) / (1 << 20));
    std::printf("DecodeChunks (memory source):   %7.1f MiB/s\n", mib / decode);
    std::printf("bare libdeflate loop + CRC-32:  %7.1f MiB/s\n", mib / bare);
    std::printf("bare zlib uncompress + CRC-32:  %7.1f MiB/s\n", mib / zlib);
    return 0;
}
