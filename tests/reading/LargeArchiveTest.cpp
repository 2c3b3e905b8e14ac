// Archives past 2 GiB and 4 GiB, as sparse files: sections found there are
// listed with 64-bit offsets that read back whole, and their payloads decode.
#include "ArchiveWriter.h"
#include "platform/FileStream.h"
#include "payload/Extract.h"
#include "platform/MemoryStream.h"
#include "reading/Archive.h"
#include "records/Keys.h"
#include "records/Numbers.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace krevan;
using namespace krevan::testing;
namespace fs = std::filesystem;

namespace {

constexpr int64_t GiB = int64_t{1} << 30;

// The write is made at an absolute position without moving the descriptor's offset, so the pieces
// of the sparse file can be written in any order.
void WriteAt(int fd, int64_t pos, const Bytes& b) {
    ASSERT_EQ(::pwrite(fd, b.data(), b.size(), static_cast<off_t>(pos)), static_cast<ssize_t>(b.size()));
}

class LargeArchive : public ::testing::TestWithParam<int64_t> {
protected:
    void SetUp() override {
        Path = (fs::temp_directory_path() / ("krevan-large-" + std::to_string(::getpid()) + ".qsk")).string();
    }
    void TearDown() override { fs::remove(Path); }
    std::string Path;
};

} // namespace

// A section whose single item's payload spans the gap up to Target: the
// scan jumps over the hole in one step instead of probing it.
Bytes JumpSection(int64_t At, int64_t Target) {
    // A section record, its list length, then one item record whose payload length makes the
    // payload end exactly at Target. Both lengths are cast to int32_t, so Target must lie less
    // than 2 GiB after At.
    const Bytes record = RecordForm({{1, "Jump"}});
    const Bytes itemRecord = RecordForm({{1, "Gap"}});
    const int64_t listStart = At + static_cast<int64_t>(record.size()) + 4;
    const int64_t payload = Target - listStart - static_cast<int64_t>(itemRecord.size()) - 4;
    return Concat({record, Le32(static_cast<int32_t>(Target - listStart)), itemRecord,
                   Le32(static_cast<int32_t>(payload))});
}

TEST_P(LargeArchive, SectionsBeyondTwoAndFourGiBAreListedWithWholeOffsets) {
    const int64_t size = GetParam();
    const BuiltArchive a = BuildArchive(
        {{"Far", "", {{"Mail", "MAIL.QSB", "", ChunkStream(Text("far away")), {}, {}}}, {}},
         {"FOLDERS", "", {{"Tree", "T.TRE", "", {}, {{"Deep", "D.QSB", "", StoredChunk(Text("deep")), {}, {}}}, {}}}, {}}});
    // Everything before the first section, which the scanner needs in order to find its start.
    const Bytes head(a.Data.begin(), a.Data.begin() + a.SectionOffsets[0]); // magic + header
    const Bytes sections(a.Data.begin() + a.SectionOffsets[0], a.Data.end());
    const auto first = static_cast<int64_t>(head.size());
    // Jumps of under 2 GiB each: first -> mid -> far1 (past 2 GiB) -> ...
    const int64_t mid = GiB + 777;
    const int64_t far1 = 2 * GiB + 12345;
    const int64_t afterFar1 = far1 + static_cast<int64_t>(sections.size());
    const int64_t far2 = size - 1000; // past 4 GiB for the 5 GiB file
    std::vector<int64_t> hops{afterFar1};
    // Adds 1 GiB hops until the rest of the way fits in one jump. For 3 GiB no hop is added and
    // afterFar1 jumps straight to far2; for 5 GiB one hop is added, leaving a last jump just under
    // 2 GiB.
    while (far2 - hops.back() >= 2 * GiB - 4096)
        hops.push_back(hops.back() + GiB);

    const int fd = ::open(Path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Setting the full size first makes a sparse file whose unwritten regions read as zeros, so
    // gigabytes are never written.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    WriteAt(fd, 0, head);
    WriteAt(fd, first, JumpSection(first, mid));
    WriteAt(fd, mid, JumpSection(mid, far1));
    WriteAt(fd, far1, sections);
    for (size_t h = 0; h < hops.size(); ++h)
        WriteAt(fd, hops[h], JumpSection(hops[h], h + 1 < hops.size() ? hops[h + 1] : far2));
    WriteAt(fd, far2, sections);
    ::close(fd);

    TFileStream file(Path, TFileMode::OpenRead);
    TEntryList entries;
    ASSERT_TRUE(ReadArchive(file, entries));
    std::vector<const TStringContainer*> found;
    for (const auto& e : entries)
        if (e->GetValue(fkName) != "Jump" && e->GetValue(fkName) != "  Gap")
            found.push_back(e.get());
    // The built sections were written twice, at far1 and far2.
    ASSERT_EQ(found.size(), 2 * a.Entries.size());
    for (size_t copy = 0; copy < 2; ++copy) {
        // Expected offsets assume the sections start at SectionOffsets[0]; placing a copy at far1
        // or far2 moves every offset by this difference.
        const int64_t shift = (copy == 0 ? far1 : far2) - a.SectionOffsets[0];
        for (size_t i = 0; i < a.Entries.size(); ++i) {
            const auto& e = *found[copy * a.Entries.size() + i];
            const auto& expected = a.Entries[i];
            EXPECT_EQ(e.GetValue(fkName), expected.Name);
            // A negative expected offset marks a section, which has no offset or length to check.
            if (expected.Offset >= 0) {
                EXPECT_EQ(GetKeyNumber(e, fkOffset), expected.Offset + shift) << expected.Name;
                EXPECT_EQ(GetKeyNumber(e, fkLength), expected.Length);
            }
            // The payloads out there decode whole, from where the offsets say.
            if (expected.Name == "  Mail" || expected.Name == "    Deep") {
                TMemoryStream out;
                TDecodeReport report;
                // The decoder seeks the file stream to the 64-bit offset, so a truncated offset
                // would read the wrong bytes.
                EXPECT_EQ(DecodeEntry(file, e, out, &report), dcOk) << report.Reason;
                const std::string text(out.Bytes().begin(), out.Bytes().end());
                EXPECT_EQ(text, expected.Name == "  Mail" ? "far away" : "deep");
            }
        }
    }
}

// 3 GiB puts the first copy past 2 GiB; 5 GiB also puts the second copy past 4 GiB.
INSTANTIATE_TEST_SUITE_P(Reading, LargeArchive, ::testing::Values(3 * GiB, 5 * GiB));
