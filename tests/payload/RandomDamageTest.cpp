// Crash-only random damage: archives from our writer, damaged at random with
// a fixed seed, must list and extract without crashing, within memory that
// follows the input's size, and every extraction must end with a known code
// and leave no temporary file behind when it hands none on.

#include "ArchiveWriter.h"
#include "payload/Extract.h"
#include "platform/MemoryStream.h"
#include "platform/NullStream.h"
#include "reading/Archive.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace krevan {
namespace {

namespace fs = std::filesystem;
using namespace krevan::testing;

Bytes Mail(size_t Size, uint32_t Seed) {
    Bytes out(Size);
    for (auto& b : out)
        b = static_cast<uint8_t>(" etaoinshrdlu\r\n"[((Seed = Seed * 1103515245u + 12345u) >> 16) % 15]);
    return out;
}

std::vector<TestSection> FoldersHeavy() {
    TestSection folders{"FOLDERS", "ann", {}, {}};
    for (int i = 0; i < 6; ++i) {
        TestItem folder{"Folder " + std::to_string(i), "F" + std::to_string(i), "ann", {}, {}, {}};
        for (int j = 0; j < 4; ++j)
            folder.FolderItems.push_back({"", "m" + std::to_string(j) + ".qsb", "ann",
                                          ChunkStream(Mail(200 + 50 * j, i * 10 + j), 128), {}, {}});
        folders.Items.push_back(folder);
    }
    TestSection tail{"Tail", "", {}, {}};
    tail.Items.push_back({"Last", "last.qsi", "", ChunkStream(Mail(300, 99)), {}, {}});
    return {folders, tail};
}

std::vector<TestSection> MixedChunks() {
    TestSection mail{"Mail", "bob", {}, {}};
    // Several chunks per payload so damage lands in headers, data and CRCs of
    // both kinds.
    mail.Items.push_back({"Stored", "s.qsb", "bob", ChunkStream(Mail(1500, 1), 400, true), {}, {}});
    mail.Items.push_back({"Packed", "p.qsb", "bob", ChunkStream(Mail(3000, 2), 700), {}, {}});
    mail.Items.push_back({"Both", "b.qsb", "bob",
                          Concat({StoredChunk(Mail(300, 3)), CompressedChunk(Mail(900, 4)),
                                  StoredChunk(Mail(10, 5)), EndMarker()}),
                          {}, {}});
    return {mail};
}

// One random kind of damage, applied in place.
void Damage(Bytes& Data, std::mt19937& Rng) {
    auto pick = [&](size_t N) { return N == 0 ? 0 : static_cast<size_t>(Rng() % N); };
    const int rounds = 1 + static_cast<int>(Rng() % 3);
    for (int r = 0; r < rounds; ++r) {
        switch (Rng() % 4) {
        case 0: // bit flips
            for (int n = 1 + static_cast<int>(Rng() % 8); n > 0 && !Data.empty(); --n)
                Data[pick(Data.size())] ^= static_cast<uint8_t>(1u << (Rng() % 8));
            break;
        case 1: // truncation
            Data.resize(pick(Data.size() + 1));
            break;
        case 2: { // an inserted run: random bytes or a repeated byte
            const size_t at = pick(Data.size() + 1);
            Bytes run(1 + pick(64));
            const bool same = Rng() % 2;
            const auto fill = static_cast<uint8_t>(Rng());
            for (auto& b : run)
                b = same ? fill : static_cast<uint8_t>(Rng());
            Data.insert(Data.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        default: { // a deleted run
            const size_t at = pick(Data.size());
            const size_t n = std::min(Data.size() - at, 1 + pick(64));
            Data.erase(Data.begin() + static_cast<std::ptrdiff_t>(at),
                       Data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        }
    }
}

class RandomDamage : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/krevan-damage-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
        const char* old = std::getenv("TMPDIR");
        FOldTmp = old ? old : "";
        FHadTmp = old != nullptr;
        setenv("TMPDIR", FDir.c_str(), 1);
    }
    void TearDown() override {
        if (FHadTmp)
            setenv("TMPDIR", FOldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        fs::remove_all(FDir);
    }
    size_t FilesLeft() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()));
    }

    fs::path FDir;
    std::string FOldTmp;
    bool FHadTmp = false;
};

TEST_P(RandomDamage, ListsAndExtractsEveryDamagedCopyWithoutCrashOrLeftovers) {
    const std::vector<TestSection> fixtures[] = {SampleSections(), FoldersHeavy(), MixedChunks()};
    const Bytes original = BuildArchive(fixtures[GetParam()]).Data;
    std::mt19937 rng(20260 + static_cast<unsigned>(GetParam()));
    constexpr int kRounds = 400;
    int listedSomething = 0, decodedWhole = 0, decodedDamaged = 0;
    for (int round = 0; round < kRounds; ++round) {
        Bytes data = original;
        Damage(data, rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(data.size()) + " bytes");

        TMemoryStream file(data);
        TEntryList entries;
        ASSERT_TRUE(ReadArchive(file, entries));
        listedSomething += !entries.empty();

        // Memory follows the input: every entry stands on a 12-byte header of
        // its own at each of the three nesting levels, and no record holds
        // more than the file could give it.
        ASSERT_LE(entries.size() * 12, 3 * data.size() + 12);
        int64_t recordBytes = 0;
        for (const auto& e : entries) {
            ASSERT_LE(e->Capacity(), static_cast<int32_t>(data.size()) + 16);
            recordBytes += e->Capacity();
        }
        ASSERT_LE(recordBytes, 3 * static_cast<int64_t>(data.size()) + 16 * static_cast<int64_t>(entries.size()));

        for (size_t i = 0; i < entries.size(); ++i) {
            TNullStream sink;
            TDecodeReport report;
            const int32_t code = DecodeEntry(file, *entries[i], sink, &report);
            ASSERT_GE(code, dcOk);
            ASSERT_LE(code, dcCorrupt) << "entry " << i; // nothing cancels here
            ASSERT_EQ(report.Code, code);
            (code == dcOk ? decodedWhole : decodedDamaged)++;
            if (code == dcOk) {
                ASSERT_EQ(report.VerifiedBytes, sink.Size());
            }

            // The file-based path on every third round keeps the test quick.
            if (round % 3 != 0)
                continue;
            TDecodeReport tempReport;
            const std::string temp = ExtractToTemp(file, *entries[i], &tempReport);
            ASSERT_EQ(tempReport.Code, code);
            if (code == dcOk) {
                ASSERT_FALSE(temp.empty());
                ASSERT_EQ(static_cast<int64_t>(fs::file_size(temp)), sink.Size());
                ASSERT_EQ(fs::path(temp).parent_path(), FDir);
                fs::remove(temp);
            } else {
                ASSERT_TRUE(temp.empty());
            }
            ASSERT_EQ(FilesLeft(), 0u) << "a temporary file was left behind";
        }
    }
    // The damage must leave enough intact to exercise both outcomes.
    EXPECT_GT(listedSomething, kRounds / 2);
    EXPECT_GT(decodedWhole, 0);
    EXPECT_GT(decodedDamaged, 0);
}

std::string FixtureName(const ::testing::TestParamInfo<int>& Info) {
    const char* names[] = {"Sample", "FoldersHeavy", "MixedChunks"};
    return names[Info.param];
}
INSTANTIATE_TEST_SUITE_P(Fixtures, RandomDamage, ::testing::Values(0, 1, 2), FixtureName);

} // namespace
} // namespace krevan
