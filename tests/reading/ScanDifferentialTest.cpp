// The buffered scanner against the plain one, position by position, on many
// generated and randomly damaged archives: the entry lists must be the same
// record for record and byte for byte.
#include "ArchiveWriter.h"
#include "platform/MemoryStream.h"
#include "reading/Archive.h"
#include "reading/Probe.h"

#include <gtest/gtest.h>
#include <random>

using namespace krevan;
using namespace krevan::testing;

namespace {

using Rng = std::mt19937;

// Both ends are included.
int Pick(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Each byte keeps the low 8 bits of one generator output.
Bytes RandomBytes(Rng& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Little-endian integers below 4096: most 4-byte-aligned positions pass the
// prefilter and some pass the whole probe.
Bytes DenseSmallInts(Rng& rng, size_t words) {
    Bytes b;
    for (size_t i = 0; i < words; ++i)
        Append(b, Le32(Pick(rng, 0, 4095)));
    return b;
}

std::string RandomName(Rng& rng) {
    // Includes an empty name and three spellings of FOLDERS, so some sections get folder items and
    // some do not.
    static const char* names[] = {"Inbox", "FOLDERS", "folders", "Sent", "", "Drafts", "A&B"};
    return names[Pick(rng, 0, 6)];
}

std::vector<TestSection> RandomSections(Rng& rng) {
    // One to five sections, each with zero to four items; about one item in three gets up to three
    // folder items.
    std::vector<TestSection> sections(static_cast<size_t>(Pick(rng, 1, 5)));
    for (auto& s : sections) {
        s.Name = RandomName(rng);
        s.Account = Pick(rng, 0, 1) ? "ann@example.com" : "";
        const int items = Pick(rng, 0, 4);
        for (int i = 0; i < items; ++i) {
            TestItem item{RandomName(rng), "F" + std::to_string(i) + ".QSB", s.Account,
                          RandomBytes(rng, static_cast<size_t>(Pick(rng, 0, 40))), {}, {}};
            if (Pick(rng, 0, 2) == 0)
                for (int f = Pick(rng, 0, 3); f > 0; --f)
                    item.FolderItems.push_back({RandomName(rng), "G.QSB", "",
                                                StoredChunk(RandomBytes(rng, 9)), {}, {}});
            s.Items.push_back(item);
        }
    }
    return sections;
}

Bytes Damage(Rng& rng, Bytes data) {
    // One to three damage steps. The loop stops once data is empty, because picking a position in
    // an empty buffer would ask for the range 0 to -1.
    const int kinds = Pick(rng, 1, 3);
    for (int k = 0; k < kinds && !data.empty(); ++k) {
        // Always a valid index into the current data, so truncation at it can empty the buffer but
        // never grows it.
        const auto at = static_cast<size_t>(Pick(rng, 0, static_cast<int>(data.size()) - 1));
        switch (Pick(rng, 0, 4)) {
        case 0: // truncation
            data.resize(at);
            break;
        case 1: // bit flips
            for (int f = Pick(rng, 1, 8); f > 0; --f)
                data[static_cast<size_t>(Pick(rng, 0, static_cast<int>(data.size()) - 1))] ^=
                    static_cast<uint8_t>(1u << Pick(rng, 0, 7));
            break;
        case 2: { // an inserted run, random or dense
            const Bytes run = Pick(rng, 0, 1) ? RandomBytes(rng, static_cast<size_t>(Pick(rng, 1, 200)))
                                              : DenseSmallInts(rng, static_cast<size_t>(Pick(rng, 1, 60)));
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        case 3: { // a deleted run
            // Capped at the bytes remaining after at, so the erased run stays inside the buffer.
            const auto n = std::min(data.size() - at, static_cast<size_t>(Pick(rng, 1, 64)));
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        case 4: { // a run overwritten with small integers
            const Bytes run = DenseSmallInts(rng, static_cast<size_t>(Pick(rng, 1, 30)));
            // The overwrite stops at the end and never makes the buffer longer.
            for (size_t i = 0; i < run.size() && at + i < data.size(); ++i)
                data[at + i] = run[i];
            break;
        }
        }
    }
    return data;
}

// Each record as its used bytes: the same keys, values and order.
std::vector<Bytes> Records(const TEntryList& entries) {
    std::vector<Bytes> out;
    for (const auto& e : entries)
        out.emplace_back(e->Data(), e->Data() + e->Size());
    return out;
}

std::vector<Bytes> Scan(const Bytes& data, bool plain) {
    TMemoryStream s(data);
    TEntryList entries;
    // Both scans start from the same position, so only the scanning loops themselves are compared.
    const int64_t start = FindScanStart(s);
    s.SetPosition(start);
    if (plain)
        ScanArchivePlain(s, s.Size(), entries);
    else
        ScanArchive(s, s.Size(), entries);
    return Records(entries);
}

} // namespace

TEST(ScanDifferential, BufferedScanMatchesPlainScanOnDamagedArchives) {
    // A fixed seed makes a failing round repeatable; the failure message names the round.
    Rng rng(20261215);
    for (int round = 0; round < 3000; ++round) {
        const Bytes whole = BuildArchive(RandomSections(rng), kArchiveMagics[Pick(rng, 0, 2)]).Data;
        // Every tenth round scans an undamaged archive.
        const Bytes data = round % 10 == 0 ? whole : Damage(rng, whole);
        const auto plain = Scan(data, true);
        const auto fast = Scan(data, false);
        ASSERT_EQ(fast, plain) << "round " << round << ", " << data.size() << " bytes";
    }
}

TEST(ScanDifferential, ReadArchiveIsTheBufferedScanFromTheHeadersStart) {
    Rng rng(5);
    // ReadArchive must give the same records as the plain scan started where FindScanStart says.
    const Bytes data = Damage(rng, BuildArchive(SampleSections()).Data);
    TMemoryStream s(data);
    TEntryList entries;
    ReadArchive(s, entries);
    EXPECT_EQ(Records(entries), Scan(data, true));
}

// Blocks bigger than the scanner's read size, so that candidates straddle
// block edges, with sections scattered in noise.
TEST(ScanDifferential, SectionsAcrossBlockEdges) {
    Rng rng(99);
    const auto edge = static_cast<size_t>(kScanBlockBytes);
    Bytes data = RandomBytes(rng, edge + 100);
    const BuiltArchive one = BuildArchive({{"Edge", "", {{"I", "I.QSB", "", StoredChunk(Text("x")), {}, {}}}, {}}});
    const Bytes body(one.Data.begin() + one.SectionOffsets[0], one.Data.end());
    // From the back, so that each insertion leaves the earlier ones intact.
    for (size_t at : {edge - 3, edge - 20, size_t{1000}})
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), body.begin(), body.end());
    // About 1.2 MB of small integers after the sections, so the buffered scan meets many
    // candidates over several blocks.
    Append(data, DenseSmallInts(rng, 300000));
    const auto fast = Scan(data, false);
    EXPECT_EQ(fast, Scan(data, true));
    // Three inserted copies, each giving at least a section and its item.
    EXPECT_GE(fast.size(), 6u);
}

TEST(ProbePrefilter, EveryPathFindsTheSameCandidates) {
    Rng rng(3);
    for (int round = 0; round < 50; ++round) {
        Bytes data = round % 2 ? DenseSmallInts(rng, 3000) : RandomBytes(rng, 12000);
        if (round % 3 == 0) // capacities near used, so many positions pass
            for (size_t w = 4; w + 4 <= data.size(); w += 8)
                data[w] = static_cast<uint8_t>(data[w - 4] + (rng() % 40)), data[w + 1] = data[w - 3];
        if (round % 5 == 0)
            std::fill(data.begin(), data.end(), 0);
        // Stops 11 bytes before the end so that every candidate position has all 12 bytes of its
        // header.
        const size_t count = data.size() - 11;
        std::vector<size_t> expected;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = data.data() + i;
            // Written out from the probe's rules, not from the prefilter's code.
            const uint32_t used = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
            const uint32_t cap = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
            const bool passes = used > 0 && used < 4096 && cap >= used && cap <= used + 32;
            // With a length of 1, a result of 0 means the position itself is a candidate.
            ASSERT_EQ(FindProbeCandidateWith(TProbePath::Scalar, p, 1) == 0, passes) << "at " << i;
        }
        for (const TProbePath path : {TProbePath::Scalar, TProbePath::Sse2, TProbePath::Avx2}) {
            std::vector<size_t> found;
            for (size_t i = 0; i < count; ++i) {
                // The result is an offset from the current position; one that carries i to count
                // or beyond means no further candidate was found.
                i += FindProbeCandidateWith(path, data.data() + i, count - i);
                if (i < count)
                    found.push_back(i);
            }
            // Scalar is checked first, so its list becomes the expected list for the SSE2 and AVX2
            // paths.
            if (path == TProbePath::Scalar)
                expected = found;
            // Rounds 3, 9, 15 and so on use small integers with the near-capacity patch and are
            // not zeroed, so they must find many passes.
            if (round % 6 == 3 && round % 5 != 0) {
                EXPECT_GT(found.size(), 10u) << "the near-capacity rounds must exercise passes";
            }
            EXPECT_EQ(found, expected) << "path " << static_cast<int>(path);
        }
    }
}
