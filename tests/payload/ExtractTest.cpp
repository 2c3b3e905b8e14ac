// Extraction into temporary files, the path helpers, the proposed save name,
// and the atomic file commit.
#include "payload/Extract.h"

#include "ArchiveWriter.h"
#include "TestFiles.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/MemoryStream.h"
#include "records/Keys.h"

#include <cstdlib>
#include <memory>
#include <set>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krevan {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadAll;
using testing::Concat;
using testing::StoredChunk;
using testing::Text;

// The stream is a temporary, so it is flushed and closed at the end of this statement and the text
// is on disk before the test reads it back.
void WriteText(const fs::path& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

// Sorted, so comparisons against a fixed vector do not depend on the order in which the directory
// is iterated.
std::vector<std::string> Listing(const fs::path& Dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory as TMPDIR and as the current directory for each test.
class ExtractTest : public ::testing::Test {
protected:
    // mkdtemp fills in the Xs and creates the root; TMPDIR and the working directory are saved
    // before being changed so TearDown can put both back.
    void SetUp() override {
        char pattern[] = "/tmp/krevan-extract-XXXXXX";
        FRoot = mkdtemp(pattern);
        FTemp = FRoot / "tmp";
        FWork = FRoot / "work";
        fs::create_directories(FTemp);
        fs::create_directories(FWork);
        FOldTmp = GetEnvironment("TMPDIR");
        FOldCwd = fs::current_path();
        setenv("TMPDIR", FTemp.c_str(), 1);
        fs::current_path(FWork);
    }
    // The old working directory is restored before the root is removed, so the process is not left
    // inside a deleted directory; an empty saved TMPDIR is treated as unset.
    void TearDown() override {
        fs::current_path(FOldCwd);
        if (FOldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", FOldTmp.c_str(), 1);
        fs::remove_all(FRoot);
    }

    fs::path FRoot, FTemp, FWork, FOldCwd;
    std::string FOldTmp;
};

// Offset and length go in as decimal text; together they mark the window of the archive that holds
// the payload.
std::unique_ptr<TStringContainer> Entry(int64_t Offset, int64_t Length) {
    auto e = std::make_unique<TStringContainer>();
    e->SetValue(fkOffset, std::to_string(Offset));
    e->SetValue(fkLength, std::to_string(Length));
    return e;
}

TEST_F(ExtractTest, DecodesIntoANewOwnerOnlyTempFile) {
    const Bytes payload = Concat({StoredChunk(Text("hello ")), testing::CompressedChunk(Text("world")), testing::EndMarker()});
    TMemoryStream archive(Concat({Text("prefix"), payload, Text("suffix")}));
    TDecodeReport report;
    // Offset 6 skips the six bytes of "prefix", and the length stops the window before "suffix".
    const std::string tmp = ExtractToTemp(archive, *Entry(6, static_cast<int64_t>(payload.size())), &report);
    ASSERT_FALSE(tmp.empty()) << report.Reason;
    EXPECT_EQ(fs::path(tmp).parent_path(), FTemp);
    EXPECT_EQ(fs::path(tmp).filename().string().substr(0, 3), "vyx");
    struct stat st {};
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Only the permission bits are compared: 0600 means read and write for the owner, nothing for
    // anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadAll(tmp), "hello world");
}

// An entry with neither offset nor length still gives a file, just an empty one.
TEST_F(ExtractTest, EntryWithoutPayloadGivesAnEmptyFile) {
    TMemoryStream archive(Text("anything"));
    const std::string tmp = ExtractToTemp(archive, TStringContainer());
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(fs::file_size(tmp), 0u);
}

TEST_F(ExtractTest, FailedDecodingLeavesNoTempFile) {
    // A bad checksum in the second chunk, seen through an exact window and
    // through one reaching past the archive; a payload cut by the archive's end.
    const Bytes bad = Concat({StoredChunk(Text("ok")), testing::ChunkHeader(2, 0, 0), Text("no")});
    // The header announces four bytes but only three follow, and the 1 MiB window runs past the
    // end of the archive.
    const Bytes cut = Concat({testing::ChunkHeader(4, 0, 0), Text("abc")});
    for (const auto& [archive, length] : {std::pair{bad, static_cast<int64_t>(bad.size())},
                                          std::pair{bad, int64_t{1} << 20},
                                          std::pair{cut, int64_t{1} << 20}}) {
        TMemoryStream source(Concat({archive}));
        TDecodeReport report;
        const std::string tmp = ExtractToTemp(source, *Entry(0, length), &report);
        EXPECT_TRUE(tmp.empty());
        EXPECT_NE(report.Code, dcOk);
        // Checked after every case, so a failure that left a file behind is caught at once.
        EXPECT_TRUE(Listing(FTemp).empty());
    }
    // With salvage the partial output is handed on and the report says so.
    TMemoryStream source(bad);
    TDecodeOptions options;
    options.Salvage = true;
    TDecodeReport report;
    // Salvage hands on "ok", which passed its check, plus the two unverified bytes "no", yet the
    // code stays dcCorrupt.
    const std::string tmp = ExtractToTemp(source, *Entry(0, static_cast<int64_t>(bad.size())), &report, options);
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(report.Code, dcCorrupt);
    EXPECT_EQ(ReadAll(tmp), "okno");
    EXPECT_EQ(report.VerifiedBytes, 2);
    EXPECT_EQ(report.SalvagedBytes, 2);
}

// Fifty files in the directory, not just fifty names, shows that each name is created on disk as
// it is handed out.
TEST_F(ExtractTest, TempNamesAreUniqueAndCreatedExclusively) {
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i)
        names.insert(NewTempFileName());
    EXPECT_EQ(names.size(), 50u);
    EXPECT_EQ(Listing(FTemp).size(), 50u);

    // A link placed under a name is never followed: the target stays absent.
    fs::create_symlink(FRoot / "target", FTemp / "link");
    // The link dangles, but exclusive creation counts the link itself as an existing name and
    // reports EEXIST.
    EXPECT_EQ(CreateNewFile((FTemp / "link").string()), EEXIST);
    EXPECT_FALSE(fs::exists(FRoot / "target"));
}

TEST_F(ExtractTest, FallbackNameNeverTakesOverAnExistingFile) {
    // The temporary directory is missing, so names fall back to the current
    // directory; when every fallback name is taken, that is an open failure
    // and not one of those files is touched.
    const std::string missing = (FRoot / "missing").string();
    const std::string fallback = MakeTempName(missing);
    EXPECT_EQ(fs::path(fallback).parent_path(), FWork);
    EXPECT_EQ(fs::file_size(fallback), 0u);
    fs::remove(fallback);

    // Every name from vyx0.tmp to vyxFFFF.tmp, 65536 files, each holding "mine".
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        // Sixteen bytes fit the longest name, "vyxFFFF.tmp", with its terminator.
        char name[16];
        std::snprintf(name, sizeof name, "vyx%X.tmp", v);
        WriteText(FWork / name, "mine");
    }
    EXPECT_THROW(MakeTempName(missing), EFOpenError);
    size_t untouched = 0;
    for (const auto& e : fs::directory_iterator(FWork))
        untouched += ReadAll(e.path()) == "mine";
    // Exactly 0x10000 files still reading "mine" means none of them was truncated or overwritten.
    EXPECT_EQ(untouched, 0x10000u);
}

// TMPDIR is used with a trailing slash only when it names a directory; a missing path or a regular
// file falls back to "/tmp/".
TEST_F(ExtractTest, TempDirFromTmpdirElseTmp) {
    EXPECT_EQ(GetTempDir(), FTemp.string() + "/");
    setenv("TMPDIR", (FRoot / "missing").c_str(), 1);
    EXPECT_EQ(GetTempDir(), "/tmp/");
    WriteText(FRoot / "file", "x");
    setenv("TMPDIR", (FRoot / "file").c_str(), 1);
    EXPECT_EQ(GetTempDir(), "/tmp/");
}

// 1 for a directory, with or without a trailing slash; 0 for nothing there; -1 for a file or for a
// path beneath one. Relative paths resolve against FWork, the current directory.
TEST_F(ExtractTest, PathKinds) {
    WriteText(FWork / "file", "x");
    EXPECT_EQ(PathKind(FWork.string()), 1);
    EXPECT_EQ(PathKind(FWork.string() + "/"), 1);
    EXPECT_EQ(PathKind("/"), 1);
    EXPECT_EQ(PathKind("missing"), 0);
    EXPECT_EQ(PathKind("file"), -1);
    EXPECT_EQ(PathKind("file/below"), -1); // not "nothing": the path cannot exist
}

TEST(ExtractHelpers, EndsWith) {
    EXPECT_TRUE(EndsWith("C:\\", ":\\"));
    EXPECT_FALSE(EndsWith(":", ":\\"));
    // The match is case-sensitive: "abc" ends in "c", not "C"; an empty suffix always matches.
    EXPECT_FALSE(EndsWith("abc", "C"));
    EXPECT_TRUE(EndsWith("abc", ""));
}

TEST(ExtractHelpers, ProposedSaveNames) {
    struct TCase {
        const char* FileName;
        const char* Name;
        const char* DefaultExt;
    };
    // The extension is the text after the last dot, and only if that dot comes after the last
    // '\\', '/' or ':'. A qsb or qsi extension in any case becomes MESSAGES plus the upper-cased
    // extension; other names keep their name, though a csv still gets its upper-cased default
    // extension.
    for (const TCase& c : {TCase{"messages.qsb", "MESSAGES.QSB", "QSB"},
                           TCase{"INBOX.QsI", "MESSAGES.QSI", "QSI"},
                           TCase{"Contacts.csv", "Contacts.csv", "CSV"},
                           TCase{"README", "README", ""},
                           TCase{"", "", ""},
                           TCase{"dir.qsb\\file", "dir.qsb\\file", ""}, // the dot is before the last separator
                           TCase{"a.b/c", "a.b/c", ""},
                           TCase{"c:x.qsb", "MESSAGES.QSB", "QSB"},
                           TCase{"d.x:y", "d.x:y", ""},
                           TCase{"archive.tar.qsb", "MESSAGES.QSB", "QSB"},
                           TCase{"trailing.", "trailing.", ""}}) {
        const TProposedName p = ProposeSaveName(c.FileName);
        EXPECT_EQ(p.Name, c.Name) << c.FileName;
        EXPECT_EQ(p.DefaultExt, c.DefaultExt) << c.FileName;
    }
}

TEST_F(ExtractTest, CommitFileCopyReplacesAtomically) {
    WriteText(FWork / "new", "new contents");
    WriteText(FWork / "dest", "old");
    // The listing shows the source is kept and no intermediate file remains.
    CommitFileCopy("new", "dest");
    EXPECT_EQ(ReadAll(FWork / "dest"), "new contents");
    EXPECT_EQ(Listing(FWork), (std::vector<std::string>{"dest", "new"}));

    // With replacing off, a destination that does not exist yet is still written.
    CommitFileCopy("new", "fresh", false);
    EXPECT_EQ(ReadAll(FWork / "fresh"), "new contents");
}

TEST_F(ExtractTest, CommitFileCopyFailuresLeaveTheDestinationAlone) {
    WriteText(FWork / "dest", "old");
    fs::create_directory(FWork / "folder");
    struct TCase {
        const char* Source;
        const char* Destination;
        bool Replace;
        const char* Named; // the file the message must name
    };
    // In turn: a missing source, a directory as destination, an existing file with replacing off,
    // and a destination whose parent is missing.
    for (const TCase& c : {TCase{"missing", "dest", true, "missing"},
                           TCase{"dest", "folder", true, "folder"},
                           TCase{"dest", "dest", false, "dest"},
                           TCase{"dest", "nowhere/dest", true, "nowhere/dest"}}) {
        try {
            CommitFileCopy(c.Source, c.Destination, c.Replace);
            ADD_FAILURE() << c.Destination << " was written";
        } catch (const EFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
        }
        // After each failure the old contents, the directory listing and the empty folder must all
        // be exactly as before.
        EXPECT_EQ(ReadAll(FWork / "dest"), "old");
        EXPECT_EQ(Listing(FWork), (std::vector<std::string>{"dest", "folder"}));
        EXPECT_TRUE(fs::is_empty(FWork / "folder"));
    }
}

} // namespace
} // namespace krevan
