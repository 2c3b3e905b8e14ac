/*
 * Tests for the platform layer: file streams over real files, the in-memory stream, path expansion
 * and code-page conversion. The TempDir fixture makes a directory under the system temp directory
 * before each test and removes it with everything in it afterwards. Its Write puts the given bytes
 * into a file there and returns the full path, so file-stream tests open real files and leave none
 * behind.
 */
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "platform/Text.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace krevan;
namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's directory;
        // tests within one process reuse the name, which is safe because TearDown removes it each
        // time.
        Dir = fs::temp_directory_path() / ("krevan-platform-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const auto p = Dir / name;
        // Binary mode writes the bytes unchanged, and the temporary stream is closed at the end of
        // this statement, so the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    fs::path Dir;
};

} // namespace

using FileStreamTest = TempDir;

TEST_F(FileStreamTest, MissingFileRaisesWithFullPathAndReason) {
    const std::string rel = "no-such-file.qsk";
    const std::string cwd = fs::current_path().string();
    // Moving into Dir makes the relative name resolve there, and the expected message holds the
    // absolute path, so the stream must report the expanded name rather than the name it was
    // given.
    fs::current_path(Dir);
    try {
        TFileStream f(rel, TFileMode::OpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + (Dir / rel).string() + "\". No such file or directory");
    }
    // Restores the working directory so later tests resolve relative paths as before.
    fs::current_path(cwd);
}

TEST_F(FileStreamTest, DirectoryIsNotAFile) {
    EXPECT_THROW(TFileStream(Dir.string(), TFileMode::OpenRead), EFOpenError);
}

TEST_F(FileStreamTest, ReadSeekAndSize) {
    TFileStream f(Write("a.bin", "0123456789"), TFileMode::OpenRead);
    EXPECT_EQ(f.Size(), 10);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // On the 10-byte file, 3 back from the end is position 7, so the next read of 16 gets only the
    // 3 bytes left.
    EXPECT_EQ(f.Seek(-3, TSeekOrigin::End), 7);
    EXPECT_EQ(f.Read(buf, 16), 3);
    EXPECT_EQ(f.Seek(100, TSeekOrigin::Beginning), 100) << "a position past the end is allowed";
    EXPECT_EQ(f.Read(buf, 16), 0);
    // Seeking 500 back from 100 stops at 0 instead of going negative.
    EXPECT_EQ(f.Seek(-500, TSeekOrigin::Current), 0);
    EXPECT_EQ(f.Write("x", 1), 0) << "a read-only stream writes nothing";
}

TEST_F(FileStreamTest, CreateExclusiveRefusesExistingFilesAndLinks) {
    const std::string existing = Write("exists", "keep");
    EXPECT_THROW(TFileStream(existing, TFileMode::CreateExclusive), EFOpenError);
    const auto link = Dir / "link";
    // The link points at a name that does not exist, so following it would create the target; the
    // check below proves it was refused, not followed.
    fs::create_symlink(Dir / "target", link);
    EXPECT_THROW(TFileStream(link.string(), TFileMode::CreateExclusive), EFOpenError);
    EXPECT_FALSE(fs::exists(Dir / "target"));
    {
        TFileStream f((Dir / "new").string(), TFileMode::CreateExclusive);
        EXPECT_EQ(f.Write("abc", 3), 3);
    }
    EXPECT_EQ(fs::file_size(Dir / "new"), 3u);
    // A created file gets owner read and write and no other permission bits.
    EXPECT_EQ(fs::status(Dir / "new").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The refused exclusive open must leave the existing file's contents as they were.
    std::ifstream in(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST(MemoryStream, ReadsWritesAndExtends) {
    TMemoryStream s;
    EXPECT_EQ(s.Write("abcdef", 6), 6);
    EXPECT_EQ(s.Size(), 6);
    s.SetPosition(4);
    // Writing three bytes at position 4 overwrites the last two bytes and adds one, so the stream
    // grows from 6 to 7 bytes.
    EXPECT_EQ(s.Write("XYZ", 3), 3);
    EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().end()), "abcdXYZ");
    s.SetPosition(5);
    char buf[8];
    EXPECT_EQ(s.Read(buf, 8), 2);
    int32_t v = 0;
    // At the end ReadInt32 reports failure by returning false, while ReadBuffer throws when it
    // cannot fill the whole buffer.
    EXPECT_FALSE(s.ReadInt32(v));
    EXPECT_THROW(s.ReadBuffer(buf, 1), EStreamError);
}

TEST(ExpandFileName, FoldsDotsAndIsAbsolute) {
    EXPECT_EQ(ExpandFileName("/a/b/../c/./d"), "/a/c/d");
    EXPECT_EQ(ExpandFileName("/a//b/"), "/a/b/");
    // Going up from the root stays at the root.
    EXPECT_EQ(ExpandFileName("/.."), "/");
    EXPECT_EQ(ExpandFileName("x"), fs::current_path().string() + "/x");
}

TEST(Text, ConvertsCodePagesAndReplacesWhatDoesNotConvert) {
    EXPECT_EQ(ToUtf8("Caf\xE9"), "Caf\xC3\xA9");
    EXPECT_EQ(ToUtf8("\x80"), "\xE2\x82\xAC"); // euro sign in Windows-1252
    EXPECT_EQ(ToUtf8("\x81x"), "\xEF\xBF\xBDx") << "an unassigned byte is replaced, not dropped";
    EXPECT_EQ(ToUtf8("\xE0", "CP866"), "\xD1\x80"); // Cyrillic small er
    // Built with an explicit length of 3 so the zero byte stays in the string; it must pass
    // through unchanged.
    EXPECT_EQ(ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_THROW(ToUtf8("x", "NO-SUCH-CODEPAGE"), std::invalid_argument);
    // A character the target code page cannot hold becomes a question mark rather than being
    // dropped.
    EXPECT_EQ(FromUtf8("Caf\xC3\xA9 \xE2\x98\x83"), "Caf\xE9 ?");
    EXPECT_TRUE(IsKnownEncoding("WINDOWS-1250"));
    EXPECT_FALSE(IsKnownEncoding("NO-SUCH-CODEPAGE"));
}

TEST(Text, UpperAsciiFoldsOnlyAsciiLetters) {
    // Bytes above the ASCII range are left exactly as they were.
    EXPECT_EQ(UpperAscii("folders\xe9"), "FOLDERS\xe9");
}
