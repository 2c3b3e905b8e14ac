#pragma once
// Large archives for the benchmarks, written once into a cache folder
// ($KREVAN_BENCH_DIR, default /tmp/krevan-bench) by our own writer.

#include <cstdint>
#include <string>

namespace krevan::bench {

std::string BenchDir();

// Each returns the path of the file, writing it first when it is missing.
std::string RandomWithSections(int64_t Size);   // (a) random bytes, a few sections at odd offsets
std::string SparseZerosWithSection(int64_t Size); // (b) a hole, one section at the end
std::string ManyItems(int64_t Items);            // (c) a whole archive, ~3000 items a section, one FOLDERS
std::string DenseSmallInts(int64_t Size);        // (d) little-endian integers below 4096
std::string ListsToTheEnd(int64_t Size);         // (e) every section's item list reaches the end
std::string OneBigPayload(int64_t PayloadSize);  // (f) one item, 100 KiB chunks of mail-like text
std::string ProbesEverywhere(int64_t Size);      // (g) half of all positions pass the probe

// Offset and length of the single item's payload in OneBigPayload's file.
struct TPayloadPlace {
    int64_t Offset;
    int64_t Length;
};
TPayloadPlace OneBigPayloadPlace(const std::string& Path);

} // namespace krevan::bench
