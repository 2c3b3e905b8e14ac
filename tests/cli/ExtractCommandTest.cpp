// `krevan extract` and `krevan test` end to end: the built binary run on
// archives written by the test writer into a fresh folder.
#include "ArchiveWriter.h"
#include "TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace krevan {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadAll;
using testing::AsString;
using testing::Sample;
using testing::Concat;
using testing::CompressedChunk;
using testing::EndMarker;
using testing::StoredChunk;
using testing::TestItem;
using testing::TestSection;
using testing::Text;

// The exit code is -1 when the process did not exit normally (for example, when a signal killed
// it), so it cannot be mistaken for a real exit status.
struct TRun {
    int Code;
    std::string Out;
    std::string Err;
};

// Each test gets its own folder, made fresh by mkdtemp under /tmp and deleted in TearDown. The
// file listings below therefore see only a.qsk and whatever krevan wrote.
class ExtractCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/krevan-cli-XXXXXX";
        FDir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(FDir); }

    // Runs krevan with Args (each quoted) from the test folder.
    TRun Krevan(const std::vector<std::string>& Args) {
        // The shell first changes into the test folder, so relative names such as MESSAGES.QSB or
        // out/ land there. Stdout and stderr go to files in that folder and are read back
        // afterwards.
        std::string command = "cd '" + FDir.string() + "' && '" KREVAN_BIN "'";
        for (const auto& a : Args)
            command += " '" + a + "'";
        command += " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        TRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(FDir / "out.txt"), ReadAll(FDir / "err.txt")};
        // The capture files are removed at once so that later directory checks count only the
        // archive and krevan's own output.
        fs::remove(FDir / "out.txt");
        fs::remove(FDir / "err.txt");
        return run;
    }

    // Returns the built archive so that tests can add an entry's recorded Offset to a position
    // inside its payload.
    testing::BuiltArchive Write(const std::vector<TestSection>& Sections) {
        testing::BuiltArchive built = testing::BuildArchive(Sections);
        testing::WriteFile((FDir / "a.qsk").string(), built.Data);
        return built;
    }

    // Every regular file below Dir, relative to it.
    static std::set<std::string> Files(const fs::path& Dir) {
        // Folders are skipped, so an empty subfolder never shows up, and paths come back relative,
        // like "Mail/inbox.qsb".
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(Dir))
            if (!e.is_directory())
                out.insert(fs::relative(e.path(), Dir).string());
        return out;
    }

    fs::path FDir;
};

// Entry 2 whole; entry 3's second chunk has a bad checksum.
struct TDamagedArchive {
    // The 4000- and 6000-byte sizes come back later in the salvage message and in the JSON
    // verified_bytes.
    Bytes Whole = Sample(150000, 1);
    Bytes First = Sample(4000, 2);
    Bytes Second = Sample(6000, 3);
    Bytes DamagedPayload;
    int64_t SecondChunkAt;

    TDamagedArchive() {
        const Bytes good = CompressedChunk(First);
        Bytes bad = CompressedChunk(Second);
        bad[8] ^= 1; // RawCrc, one bit off
        DamagedPayload = Concat({good, bad, EndMarker()});
        // The damaged chunk starts right after the good compressed chunk. Its archive offset is
        // therefore the entry's Offset plus good.size().
        SecondChunkAt = static_cast<int64_t>(good.size());
    }
    std::vector<TestSection> Sections() const {
        // Entry numbers count the section too: the section is entry 1, Inbox is 2 and Sent is 3.
        TestSection mail{"Mail", "ann@example.com", {}, {}};
        mail.Items.push_back({"Inbox", "inbox.qsb", "ann", testing::ChunkStream(Whole), {}, {}});
        mail.Items.push_back({"Sent", "SENT.DAT", "ann", DamagedPayload, {}, {}});
        return {mail};
    }
};

// With no -o, entry 2 is saved as MESSAGES.QSB, not under its stored name inbox.qsb.
TEST_F(ExtractCommandTest, ExtractsOneEntryUnderItsProposedName) {
    const TDamagedArchive a;
    Write(a.Sections());
    const TRun run = Krevan({"extract", "a.qsk", "2"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(ReadAll(FDir / "MESSAGES.QSB"), AsString(a.Whole));

    EXPECT_EQ(Krevan({"extract", "a.qsk", "2", "-o", "copy.bin"}).Code, 0);
    EXPECT_EQ(ReadAll(FDir / "copy.bin"), AsString(a.Whole));

    // No such entry, a section, and no way to choose: usage errors or refusals,
    // and nothing written.
    EXPECT_EQ(Krevan({"extract", "a.qsk", "9"}).Code, 2);
    // Entry 1 is the section itself. It has nothing to extract, so the command refuses with exit
    // code 1 instead of a usage error.
    EXPECT_EQ(Krevan({"extract", "a.qsk", "1", "-o", "section"}).Code, 1);
    EXPECT_FALSE(fs::exists(FDir / "section"));
    // -d together with a single entry is rejected as usage, with exit code 2.
    EXPECT_EQ(Krevan({"extract", "a.qsk", "2", "-d", "x"}).Code, 2);
}

TEST_F(ExtractCommandTest, DamagedEntryWritesNothingAndSaysWhere) {
    const TDamagedArchive a;
    const auto built = Write(a.Sections());
    const TRun run = Krevan({"extract", "a.qsk", "3", "-o", "sent"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_FALSE(fs::exists(FDir / "sent"));
    // Entries[2] is entry 3. If it started at offset 1000, the message would name 1000 +
    // SecondChunkAt.
    const int64_t where = built.Entries[2].Offset + a.SecondChunkAt;
    EXPECT_NE(run.Err.find("entry 3 (Sent)"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("chunk 2 at archive offset " + std::to_string(where) + ": corrupt"), std::string::npos)
        << run.Err;
    // Krevan already removed out.txt and err.txt, so a.qsk should be the folder's first and only
    // entry.
    EXPECT_EQ(fs::directory_iterator(FDir)->path().filename(), "a.qsk"); // no temporary left behind here

    // Salvage: the verified chunk, then what inflate gives of the damaged one.
    const TRun salvage = Krevan({"extract", "a.qsk", "3", "-o", "sent", "--salvage"});
    // Salvage still exits with 1, yet it writes 4000 verified bytes followed by 6000 unverified
    // ones, 10000 bytes in all.
    EXPECT_EQ(salvage.Code, 1);
    EXPECT_EQ(ReadAll(FDir / "sent"), AsString(Concat({a.First, a.Second})));
    EXPECT_NE(salvage.Err.find("4000 verified bytes and 6000 recovered unverified bytes"), std::string::npos)
        << salvage.Err;
}

TEST_F(ExtractCommandTest, ReplacesAnExistingFileOnlyWithForceAndNeverLosesIt) {
    const TDamagedArchive a;
    Write(a.Sections());
    std::ofstream(FDir / "keep") << "old";
    EXPECT_EQ(Krevan({"extract", "a.qsk", "2", "-o", "keep"}).Code, 1);
    EXPECT_EQ(ReadAll(FDir / "keep"), "old");
    // A failing decode with --force leaves the old file whole.
    EXPECT_EQ(Krevan({"extract", "a.qsk", "3", "-o", "keep", "--force"}).Code, 1);
    EXPECT_EQ(ReadAll(FDir / "keep"), "old");
    EXPECT_EQ(Krevan({"extract", "a.qsk", "2", "-o", "keep", "--force"}).Code, 0);
    EXPECT_EQ(ReadAll(FDir / "keep"), AsString(a.Whole));
    // Nothing besides the archive and the destination remains, so none of the failed attempts left
    // a temporary file.
    EXPECT_EQ(Files(FDir), (std::set<std::string>{"a.qsk", "keep"}));
}

// The expected names show the mapping. "/" and "\" become "_", and each control byte becomes "_".
// A repeated name gets "-2" before its extension. A name that is only ".." is replaced by
// "entry-N".
TEST_F(ExtractCommandTest, ExtractAllKeepsHostileNamesInsideTheFolder) {
    const TDamagedArchive a;
    const Bytes one = testing::ChunkStream(Text("one"));
    const Bytes two = testing::ChunkStream(Text("two"));
    TestSection dotdot{"../../x", "", {}, {}};
    dotdot.Items.push_back({"", "/etc/passwd", "", one, {}, {}});
    dotdot.Items.push_back({"", "a\\b", "", two, {}, {}});
    dotdot.Items.push_back({"", "ctl\x01\x1b[31m.txt", "", one, {}, {}});
    dotdot.Items.push_back({"", "SAME.QSB", "", one, {}, {}});
    dotdot.Items.push_back({"", "SAME.QSB", "", two, {}, {}});
    dotdot.Items.push_back({"", "..", "", two, {}, {}});
    TestSection absolute{"/etc", "", {}, {}};
    absolute.Items.push_back({"", "..\\..\\boot.ini", "", one, {}, {}});
    TestSection folders{"FOLDERS", "", {}, {}};
    TestItem tree{"../up", "TREE", "", {}, {}, {}};
    tree.FolderItems.push_back({"", "../../deep", "", two, {}, {}});
    folders.Items.push_back(tree);
    std::vector<TestSection> sections = a.Sections();
    sections.insert(sections.end(), {dotdot, absolute, folders});
    Write(sections);

    const TRun run = Krevan({"extract", "--all", "a.qsk", "-d", "out"});
    EXPECT_EQ(run.Code, 1) << run.Err; // the damaged entry 3
    EXPECT_NE(run.Err.find("entry 3 (Sent)"), std::string::npos) << run.Err;
    // The count covers only items with a payload: Inbox, Sent, the six items of "../../x",
    // boot.ini and deep, ten in all. Sections and the TREE folder item are not counted.
    EXPECT_NE(run.Out.find("Saved 9, salvaged 0, failed 1 of 10 entries"), std::string::npos) << run.Out;
    // Entry 10 is the ".." item: a generated name.
    EXPECT_EQ(Files(FDir / "out"), (std::set<std::string>{
                                       "Mail/inbox.qsb",
                                       ".._.._x/_etc_passwd",
                                       ".._.._x/a_b",
                                       ".._.._x/ctl__[31m.txt",
                                       ".._.._x/SAME.QSB",
                                       ".._.._x/SAME-2.QSB",
                                       ".._.._x/entry-10",
                                       "_etc/.._.._boot.ini",
                                       "FOLDERS/.._up/.._.._deep",
                                   }));
    // The second SAME.QSB item holds "two", so the first one kept the plain name.
    EXPECT_EQ(ReadAll(FDir / "out/.._.._x/SAME-2.QSB"), "two");
    EXPECT_EQ(ReadAll(FDir / "out/Mail/inbox.qsb"), AsString(a.Whole));
    // Nothing appeared beside the folder.
    EXPECT_EQ(Files(FDir).size(), Files(FDir / "out").size() + 1);

    // Again, with salvage: the damaged entry is saved in part; existing files
    // are only replaced with --force.
    EXPECT_EQ(Krevan({"extract", "--all", "a.qsk", "-d", "out", "--salvage"}).Code, 1);
    // Without --force, the run just before refused the files already present and exited with 1.
    // With --force, every file is replaced and Sent is written in part.
    const TRun again = Krevan({"extract", "--all", "a.qsk", "-d", "out", "--salvage", "--force"});
    EXPECT_NE(again.Out.find("Saved 9, salvaged 1, failed 0"), std::string::npos) << again.Out << again.Err;
    EXPECT_EQ(ReadAll(FDir / "out/Mail/SENT.DAT"), AsString(Concat({a.First, a.Second})));
}

TEST_F(ExtractCommandTest, TestReportsDamagedEntries) {
    const TDamagedArchive a;
    const auto built = Write(a.Sections());
    const TRun run = Krevan({"test", "a.qsk"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Out.find("3  Sent: chunk 2 at archive offset " +
                           std::to_string(built.Entries[2].Offset + a.SecondChunkAt) + ": corrupt"),
              std::string::npos)
        << run.Out;
    // Only items are tested, so the section does not count. Inbox is whole and Sent is damaged.
    EXPECT_NE(run.Out.find("2 entries tested: 1 whole, 1 damaged"), std::string::npos) << run.Out;

    // The JSON array lists damaged entries only, so one damaged entry gives exactly one element.
    const auto json = nlohmann::json::parse(Krevan({"test", "a.qsk", "--json"}).Out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["index"], 3);
    EXPECT_EQ(json[0]["chunk"], 2);
    EXPECT_EQ(json[0]["code"], "corrupt");
    EXPECT_EQ(json[0]["verified_bytes"], 4000);

    // A fresh archive of sample sections replaces a.qsk. Exit code 0 means every entry tested
    // whole.
    testing::WriteFile((FDir / "a.qsk").string(), testing::BuildArchive(testing::SampleSections()).Data);
    EXPECT_EQ(Krevan({"test", "a.qsk"}).Code, 0);
}

// Many sections, every seventh entry damaged: however many threads decode,
// and while the scan is still going on, the report is the same and in order.
TEST_F(ExtractCommandTest, TestReportIsTheSameOnAnyNumberOfThreads) {
    // There are 60 × 30 = 1800 items. Global indexes 0, 7, …, 1799 get the damaged payload, which
    // is 1799 / 7 + 1 = 258 items, leaving 1542 whole.
    const TDamagedArchive a;
    std::vector<TestSection> sections;
    for (int s = 0; s < 60; ++s) {
        TestSection section{"S" + std::to_string(s), "", {}, {}};
        for (int i = 0; i < 30; ++i)
            section.Items.push_back({"", "M" + std::to_string(i) + ".QSB", "",
                                     (s * 30 + i) % 7 == 0 ? a.DamagedPayload : testing::ChunkStream(Sample(500, static_cast<uint32_t>(i))), {}, {}});
        sections.push_back(section);
    }
    Write(sections);
    const TRun one = Krevan({"test", "-j", "1", "a.qsk"});
    EXPECT_EQ(one.Code, 1);
    EXPECT_NE(one.Out.find("1800 entries tested: 1542 whole, 258 damaged"), std::string::npos) << one.Out;
    // Each thread count must give output identical byte for byte to the single-thread run, order
    // of the report lines included.
    for (const char* threads : {"2", "3", "5"}) {
        const TRun many = Krevan({"test", "-j", threads, "a.qsk"});
        EXPECT_EQ(many.Code, 1);
        EXPECT_EQ(many.Out, one.Out) << threads << " threads";
    }
}

} // namespace
} // namespace krevan
