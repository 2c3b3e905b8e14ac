// Crafted archives that make the scanner work hardest: as many positions as
// the probe can pass, and sections whose item lists each claim the rest of
// the file. Listing them must take memory in proportion to the entries found,
// never to the lengths claimed. (Time is measured in bench/ScanBench, never
// asserted here.)

#include "ArchiveWriter.h"
#include "platform/FileStream.h"
#include "reading/Archive.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace krevan {
namespace {

namespace fs = std::filesystem;
using namespace krevan::testing;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// "00 01 00 00" repeated: every position 4k reads used = capacity = 256 and
// every position 4k+1 reads used = capacity = 1, so half of all positions
// pass the probe, the densest the probe allows (bytes 2, 3, 6 and 7 of a
// passing position must be zero, so its neighbour at +2 cannot pass).
Bytes DenseProbes(size_t Size) {
    Bytes out(Size);
    for (size_t i = 0; i < Size; ++i)
        out[i] = i % 4 == 1 ? 1 : 0;
    return out;
}

// Small sections back to back, each declaring that its item list runs to
// the end of the file; the padding keeps the sections themselves few.
Bytes ListsToTheEnd(size_t Size) {
    const Bytes record = RecordForm({{1, "Greedy"}});
    Bytes out = Le32(0); // no magic: the scan starts at 0
    const size_t sectionSize = record.size() + 4 + 2000;
    while (out.size() + sectionSize <= Size) {
        const auto rest = static_cast<int32_t>(Size - (out.size() + record.size() + 4));
        Append(out, Concat({record, Le32(rest), Bytes(2000, 0xEE)}));
    }
    out.resize(Size, 0xEE);
    return out;
}

int64_t VirtualMemoryBytes() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return static_cast<int64_t>(pages) * sysconf(_SC_PAGESIZE);
}

struct TListed {
    size_t Entries = 0;
    int64_t RecordBytes = 0;
};

TListed List(const std::string& Path) {
    TFileStream file(Path, TFileMode::OpenRead);
    TEntryList entries;
    ReadArchive(file, entries);
    TListed out{entries.size(), 0};
    for (const auto& e : entries)
        out.RecordBytes += e->Capacity();
    return out;
}

class BoundedWork : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/krevan-bounded-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
    }
    void TearDown() override { fs::remove_all(FDir); }
    fs::path FDir;
};

constexpr size_t kSize = 48u << 20;

TEST_P(BoundedWork, MemoryFollowsTheEntriesFoundNotTheLengthsClaimed) {
    const std::string path = (FDir / "crafted.qsk").string();
    WriteFile(path, GetParam() == 0 ? DenseProbes(kSize) : ListsToTheEnd(kSize));

    // The entries themselves: never more than one per 12-byte header, and no
    // record bigger than the file could give.
    const TListed listed = List(path);
    EXPECT_GT(listed.Entries, 0u);
    EXPECT_LE(listed.Entries, kSize / 12);
    EXPECT_LE(listed.RecordBytes, static_cast<int64_t>(listed.Entries) * 4112); // probe: < 4096 used, rounded

    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space cap and the address sanitizer do not mix";
    // The same listing in a child whose address space may grow by what the
    // entries hold plus 512 bytes of bookkeeping each and 16 MiB of working
    // room. Where the lists claim the whole file that is far below the
    // file's size, so holding a claimed list, or the file, fails there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int64_t budget = (16 << 20) + listed.RecordBytes + static_cast<int64_t>(listed.Entries) * 512;
    if (GetParam() == 1) {
        ASSERT_LT(budget, static_cast<int64_t>(kSize / 2));
    }
    const auto listInCappedChild = [&] {
        const auto cap = static_cast<rlim_t>(VirtualMemoryBytes() + budget);
        const rlimit limit{cap, cap};
        setrlimit(RLIMIT_AS, &limit);
        try {
            std::exit(List(path).Entries == listed.Entries ? 0 : 1);
        } catch (...) {
            std::exit(2);
        }
    };
    EXPECT_EXIT(listInCappedChild(),
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Crafted, BoundedWork, ::testing::Values(0, 1), [](const auto& Info) {
    return std::string(Info.param == 0 ? "HalfOfAllPositionsPassTheProbe" : "EveryListClaimsTheRestOfTheFile");
});

} // namespace
} // namespace krevan
