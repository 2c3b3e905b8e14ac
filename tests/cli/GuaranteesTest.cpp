// What krevan promises the owner of a damaged archive, checked on real files:
// the archive is never changed and only ever opened for reading; no file the
// tool did not create is written, replaced or deleted, except a destination
// the user named; a failed save says so, keeps an existing destination whole
// and leaves no temporary file; names from the archive stay inside -d DIR.
//
// The tests run as root in CI, and root ignores permission bits, so a
// read-only file proves little there: the immutable attribute (which binds
// root too) and a system-call trace are what prove read-only opening.

#include "ArchiveWriter.h"
#include "TestFiles.h"
#include "payload/Extract.h"
#include "platform/FileStream.h"
#include "platform/Files.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace krevan {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadAll;
using testing::AsString;
using testing::Sample;
using testing::Concat;
using testing::TestItem;
using testing::TestSection;
using testing::Text;

// What must not change about a file: its bytes, size, modification time to
// the nanosecond, and its identity.
struct TFileState {
    std::string Bytes;
    off_t Size = -1;
    timespec Modified{};
    ino_t Inode = 0;
    mode_t Mode = 0;

    static TFileState Of(const fs::path& Path) {
        TFileState s;
        struct stat st {};
        if (::lstat(Path.c_str(), &st) != 0)
            return s;
        if (S_ISREG(st.st_mode))
            s.Bytes = ReadAll(Path);
        s.Size = st.st_size;
        s.Modified = st.st_mtim;
        s.Inode = st.st_ino;
        s.Mode = st.st_mode;
        return s;
    }
    bool operator==(const TFileState& O) const {
        return Bytes == O.Bytes && Size == O.Size && Modified.tv_sec == O.Modified.tv_sec &&
               Modified.tv_nsec == O.Modified.tv_nsec && Inode == O.Inode && Mode == O.Mode;
    }
};

void PrintTo(const TFileState& S, std::ostream* Out) {
    *Out << S.Size << " bytes, inode " << S.Inode << ", mode " << std::oct << S.Mode << std::dec << ", modified "
         << S.Modified.tv_sec << "." << S.Modified.tv_nsec;
}

// Every entry below Dir (links not followed) with its state: a whole tree
// that must stay as it was.
std::map<std::string, TFileState> TreeState(const fs::path& Dir) {
    std::map<std::string, TFileState> out;
    for (const auto& e : fs::recursive_directory_iterator(Dir))
        out[e.path().lexically_relative(Dir).string()] = TFileState::Of(e.path());
    return out;
}

std::set<std::string> Files(const fs::path& Dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(Dir))
        if (!e.is_directory())
            out.insert(e.path().lexically_relative(Dir).string());
    return out;
}

struct TRun {
    int Code;
    std::string Out;
    std::string Err;
};

bool SetImmutable(const fs::path& Path, bool On) {
    const std::string command = std::string("chattr ") + (On ? "+i" : "-i") + " '" + Path.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// An archive with a whole entry 2 (150000 bytes, several chunks), a damaged
// entry 3, and small entries 5 and 6 in a second section.
struct TArchive {
    Bytes Whole = Sample(150000, 1);
    Bytes Small = Text("small");
    Bytes Data;

    TArchive() {
        Bytes bad = testing::CompressedChunk(Sample(6000, 3));
        bad[8] ^= 1; // RawCrc, one bit off
        TestSection mail{"Mail", "ann@example.com", {}, {}};
        mail.Items.push_back({"Inbox", "inbox.qsb", "ann", testing::ChunkStream(Whole, 40000), {}, {}});
        mail.Items.push_back({"Sent", "SENT.DAT", "ann",
                              Concat({testing::CompressedChunk(Sample(4000, 2)), bad, testing::EndMarker()}), {}, {}});
        TestSection notes{"Notes", "", {}, {}};
        notes.Items.push_back({"One", "one.txt", "", testing::ChunkStream(Small), {}, {}});
        notes.Items.push_back({"Two", "two.txt", "", testing::ChunkStream(Small, 2, true), {}, {}});
        Data = testing::BuildArchive({mail, notes}).Data;
    }
};

class Guarantees : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/krevan-promise-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        for (const char* d : {"arch", "work", "tmp", "outside"})
            fs::create_directory(FRoot / d);
        FArchive = FRoot / "arch" / "a.qsk";
        testing::WriteFile(FArchive.string(), FContent.Data);
    }
    void TearDown() override {
        SetImmutable(FArchive, false);
        fs::permissions(FRoot / "arch", fs::perms::owner_all);
        fs::remove_all(FRoot);
    }

    // Runs krevan in work/ with TMPDIR at tmp/; Limit wraps it in a shell
    // that caps the size of any file it writes (in KiB), with SIGXFSZ
    // ignored so writes fail with EFBIG as on a full disk.
    TRun Krevan(const std::vector<std::string>& Args, int LimitKiB = 0, const std::string& Prefix = "") {
        std::string inner = Prefix + "'" KREVAN_BIN "'";
        for (const auto& a : Args)
            inner += " '" + a + "'";
        std::string command = "cd '" + (FRoot / "work").string() + "' && TMPDIR='" + (FRoot / "tmp").string() + "' ";
        if (LimitKiB > 0)
            command += "bash -c \"trap '' XFSZ; ulimit -f " + std::to_string(LimitKiB) + "; exec " + inner + "\"";
        else
            command += inner;
        const fs::path out = FRoot / "out.txt", err = FRoot / "err.txt";
        command += " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        TRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
        fs::remove(out);
        fs::remove(err);
        return run;
    }

    void ExpectNoTemporaryFiles() {
        EXPECT_TRUE(fs::is_empty(FRoot / "tmp")) << "left in TMPDIR: " << ::testing::PrintToString(Files(FRoot / "tmp"));
        for (const auto& f : Files(FRoot))
            EXPECT_EQ(fs::path(f).filename().string().rfind(".vyx", 0), std::string::npos) << "partial file " << f;
    }

    fs::path W(const std::string& Name) const { return FRoot / "work" / Name; }

    TArchive FContent;
    fs::path FRoot, FArchive;
};

// Every command that reads the archive, with its usual exit code.
struct TCommand {
    std::vector<std::string> Args;
    int Code;
};
std::vector<TCommand> ReadingCommands(const std::string& Archive) {
    return {
        {{"list", Archive}, 0},
        {{"list", "--json", Archive}, 0},
        {{"test", Archive}, 1},
        {{"test", "--json", Archive}, 1},
        {{"extract", Archive, "2", "-o", "inbox.out"}, 0},
        {{"extract", Archive, "2", "-o", "inbox.out", "--force"}, 0},
        {{"extract", Archive, "3", "-o", "sent.out", "--salvage"}, 1},
        {{"extract", "--all", Archive, "-d", "all", "--salvage", "--force"}, 1},
    };
}

enum class TArchiveMode { Writable, ReadOnlyFile, ReadOnlyFolder, Immutable };

class ArchiveUnchanged : public Guarantees, public ::testing::WithParamInterface<TArchiveMode> {};

TEST_P(ArchiveUnchanged, EveryCommandLeavesTheArchiveAsItWas) {
    switch (GetParam()) {
    case TArchiveMode::Writable:
        break;
    case TArchiveMode::ReadOnlyFile:
        fs::permissions(FArchive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
    case TArchiveMode::ReadOnlyFolder:
        fs::permissions(FRoot / "arch", fs::perms::owner_read | fs::perms::owner_exec);
        break;
    case TArchiveMode::Immutable:
        // Binds root as well: opening the file for writing fails with EPERM,
        // so a command that tried would not succeed.
        if (!SetImmutable(FArchive, true))
            GTEST_SKIP() << "this file system or container does not allow the immutable attribute";
        break;
    }
    const TFileState before = TFileState::Of(FArchive);
    const TFileState folderBefore = TFileState::Of(FRoot / "arch");
    for (const TCommand& c : ReadingCommands(FArchive.string())) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        const TRun run = Krevan(c.Args);
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        EXPECT_TRUE(TFileState::Of(FArchive) == before) << "the archive changed";
    }
    EXPECT_EQ(ReadAll(W("inbox.out")), AsString(FContent.Whole));
    EXPECT_EQ(ReadAll(W("all/Notes/two.txt")), "small");
    // Nothing was added beside the archive either.
    EXPECT_EQ(Files(FRoot / "arch"), std::set<std::string>{"a.qsk"});
    EXPECT_TRUE(TFileState::Of(FRoot / "arch") == folderBefore);
    ExpectNoTemporaryFiles();
}

std::string ModeName(const ::testing::TestParamInfo<TArchiveMode>& Info) {
    const char* names[] = {"Writable", "ReadOnlyFile", "ReadOnlyFolder", "Immutable"};
    return names[static_cast<int>(Info.param)];
}
INSTANTIATE_TEST_SUITE_P(Modes, ArchiveUnchanged,
                         ::testing::Values(TArchiveMode::Writable, TArchiveMode::ReadOnlyFile,
                                           TArchiveMode::ReadOnlyFolder, TArchiveMode::Immutable),
                         ModeName);

TEST_F(Guarantees, ArchiveIsOnlyEverOpenedForReading) {
    if (std::system("strace -f -e trace=none true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or may not trace here";
    const fs::path trace = FRoot / "trace.txt";
    for (const TCommand& c : ReadingCommands(FArchive.string())) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        // The leak checker cannot run under ptrace; the sanitizer build
        // checks leaks in the other tests.
        const TRun run = Krevan(c.Args, 0, "env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -e trace=open,openat,openat2,creat,truncate -o '" +
                                               trace.string() + "' ");
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        int opens = 0;
        std::istringstream lines(ReadAll(trace));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"" + FArchive.string() + "\"") == std::string::npos)
                continue;
            ++opens;
            EXPECT_NE(line.find("O_RDONLY"), std::string::npos) << line;
            for (const char* bad : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "creat(", "truncate("})
                EXPECT_EQ(line.find(bad), std::string::npos) << line;
        }
        EXPECT_GT(opens, 0) << "the trace shows no open of the archive";
    }
}

// A destination the user named that is a link or a folder: a link is either
// refused or replaced itself, never written through; a folder is refused.
TEST_F(Guarantees, DestinationThatIsALinkOrAFolderIsNeverWrittenThrough) {
    const fs::path outside = FRoot / "outside";
    std::ofstream(outside / "victim") << "precious";
    fs::create_directory(outside / "folder");
    std::ofstream(outside / "folder" / "inside") << "inner";

    struct TCase {
        const char* Name;
        std::function<void(const fs::path&)> Plant;
        bool Force;
        int Code;
        bool Replaced; // the destination is then a regular file with the entry
    };
    const std::vector<TCase> cases = {
        {"link to a file", [&](const fs::path& P) { fs::create_symlink(outside / "victim", P); }, false, 1, false},
        {"link to a file, --force", [&](const fs::path& P) { fs::create_symlink(outside / "victim", P); }, true, 0, true},
        {"dangling link", [&](const fs::path& P) { fs::create_symlink(outside / "new", P); }, false, 1, false},
        {"dangling link, --force", [&](const fs::path& P) { fs::create_symlink(outside / "new", P); }, true, 0, true},
        {"link to a folder", [&](const fs::path& P) { fs::create_directory_symlink(outside / "folder", P); }, true, 1, false},
        {"folder", [&](const fs::path& P) { fs::create_directory(P); std::ofstream(P / "x") << "x"; }, true, 1, false},
    };
    const auto outsideBefore = TreeState(outside);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path dest = W("dest");
        fs::remove_all(dest);
        c.Plant(dest);
        const auto planted = fs::symlink_status(dest).type();
        std::vector<std::string> args{"extract", FArchive.string(), "5", "-o", "dest"};
        if (c.Force)
            args.push_back("--force");
        const TRun run = Krevan(args);
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        if (c.Code != 0) {
            EXPECT_FALSE(run.Err.empty());
        }
        if (c.Replaced) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest)));
            EXPECT_EQ(ReadAll(dest), "small");
        } else {
            EXPECT_EQ(fs::symlink_status(dest).type(), planted);
        }
        EXPECT_EQ(TreeState(outside), outsideBefore) << "something outside changed";
        ExpectNoTemporaryFiles();
    }
}

TEST_F(Guarantees, FailedSavesKeepTheOldFileAndLeaveNoTemporaryFiles) {
    std::ofstream(W("keep")) << "old";
    const TFileState keep = TFileState::Of(W("keep"));

    // A full disk while the entry is decoded: every file is capped at 8 KiB,
    // far below the 150000 bytes of entry 2.
    TRun run = Krevan({"extract", FArchive.string(), "2", "-o", "keep", "--force"}, 8);
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("unwritable"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("File too large"), std::string::npos) << "the system's reason is told: " << run.Err;
    EXPECT_TRUE(TFileState::Of(W("keep")) == keep);
    ExpectNoTemporaryFiles();

    // The same for a whole folder: the small entries are saved whole, the big
    // one is reported and absent, never cut short.
    run = Krevan({"extract", "--all", FArchive.string(), "-d", "all"}, 8);
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("entry 2 (Inbox)"), std::string::npos) << run.Err;
    EXPECT_EQ(Files(W("all")), (std::set<std::string>{"Notes/one.txt", "Notes/two.txt"}));
    EXPECT_EQ(ReadAll(W("all/Notes/one.txt")), "small");
    ExpectNoTemporaryFiles();

    // A destination folder that is gone (as root a read-only folder would
    // not stop the write, so a removed one stands in for it).
    run = Krevan({"extract", FArchive.string(), "5", "-o", "gone/x"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("gone/x"), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(W("gone")));

    // An archive cut short: the entry is damaged, the old file stays.
    fs::resize_file(FArchive, fs::file_size(FArchive) - 40);
    run = Krevan({"extract", FArchive.string(), "6", "-o", "keep", "--force"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_TRUE(TFileState::Of(W("keep")) == keep);
    ExpectNoTemporaryFiles();
    EXPECT_EQ(Files(FRoot / "work"), (std::set<std::string>{"all/Notes/one.txt", "all/Notes/two.txt", "keep"}));
}

// The copy onto the destination failing (the decoded file fits, the copy
// does not): the old file stays whole and the partial copy is removed.
TEST_F(Guarantees, FailedCommitKeepsTheOldFileWhole) {
    const fs::path source = FRoot / "tmp" / "decoded";
    testing::WriteFile(source.string(), FContent.Whole);
    std::ofstream(W("keep")) << "old";
    const TFileState keep = TFileState::Of(W("keep"));

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = old;
    capped.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    std::string error;
    try {
        CommitFileCopy(source.string(), W("keep").string());
    } catch (const EFileError& e) {
        error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_TRUE(TFileState::Of(W("keep")) == keep);
    EXPECT_EQ(Files(FRoot / "work"), std::set<std::string>{"keep"});
}

// Temporary names are never taken over: when the temporary folder will not
// do, the fallback names in the current folder ("vyx" and up to four hex
// digits) are created exclusively, so a file or link already there under
// such a name is left alone and the next name is tried or the attempt fails.
TEST_F(Guarantees, TemporaryNamesNeverTakeOverAnExistingFileOrLink) {
    const fs::path outside = FRoot / "outside";
    std::ofstream(outside / "victim") << "precious";
    const fs::path work = FRoot / "work";
    const auto name = [](unsigned N) {
        char text[16];
        std::snprintf(text, sizeof text, "vyx%X.tmp", N);
        return std::string(text);
    };
    // Three of every four fallback names are taken: a file, a link to a file
    // outside, a link to a name outside that does not exist yet.
    for (unsigned n = 0; n <= 0xFFFF; ++n) {
        const fs::path p = work / name(n);
        if (n % 4 == 0)
            std::ofstream(p) << "planted";
        else if (n % 4 == 1)
            fs::create_symlink(outside / "victim", p);
        else if (n % 4 == 2)
            fs::create_symlink(outside / ("new" + std::to_string(n)), p);
    }
    const auto outsideBefore = TreeState(outside);

    char* oldCwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(work.c_str()), 0);
    int created = 0, refused = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::string temp;
        try {
            temp = MakeTempName((FRoot / "no-such-folder").string());
        } catch (const EFOpenError&) {
            ++refused;
            continue;
        }
        ++created;
        unsigned n = 0;
        EXPECT_EQ(std::sscanf(fs::path(temp).filename().c_str(), "vyx%X.tmp", &n), 1) << temp;
        EXPECT_EQ(n % 4, 3u) << temp << " was taken over";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temp)));
        EXPECT_EQ(fs::file_size(temp), 0u);
        fs::remove(temp);
    }
    ASSERT_EQ(chdir(oldCwd), 0);
    std::free(oldCwd);
    EXPECT_GT(created + refused, 0);

    // A link swapped in for a temporary file between its creation and its
    // opening is refused, not followed.
    const fs::path swapped = FRoot / "tmp" / "vyxSWAP.tmp";
    fs::create_symlink(outside / "victim", swapped);
    EXPECT_THROW(TFileStream(swapped.string(), TFileMode::OpenReadWrite), EFOpenError);
    EXPECT_THROW(TFileStream(swapped.string(), TFileMode::CreateExclusive), EFOpenError);
    fs::remove(swapped);

    EXPECT_EQ(TreeState(outside), outsideBefore) << "something outside changed";
    for (unsigned n = 0; n <= 0xFFFF; n += 4)
        ASSERT_EQ(ReadAll(work / name(n)), "planted") << name(n);
    for (unsigned n = 1; n <= 0xFFFF; n += 4)
        ASSERT_TRUE(fs::is_symlink(work / name(n))) << name(n);
    EXPECT_EQ(Files(work).size(), 3u * 0x4000u) << "a temporary file was left behind";
}

TEST_F(Guarantees, HostileNamesAndPlantedLinksStayInsideTheFolder) {
    const fs::path outside = FRoot / "outside";
    std::ofstream(outside / "victim") << "precious";
    const Bytes one = testing::ChunkStream(Text("one"));
    const std::string longName(300, 'n');
    std::string longUtf8;
    for (int i = 0; i < 150; ++i)
        longUtf8 += "\xC3\xA9"; // é, 300 bytes in UTF-8 (the archive is read as UTF-8 here)

    TestSection hostile{"Mail", "", {}, {}};
    for (const std::string& name : {std::string("."), std::string(".."), std::string(" .. "), std::string("..."),
                                    longName, longUtf8, std::string("a/../../b"), std::string("victim")})
        hostile.Items.push_back({"", name, "", one, {}, {}});
    TestSection up{"..", "", {}, {}};
    up.Items.push_back({"", "up.txt", "", one, {}, {}});
    TestSection linked{"Linked", "", {}, {}};
    linked.Items.push_back({"", "through.txt", "", one, {}, {}});
    testing::WriteFile(FArchive.string(), testing::BuildArchive({hostile, up, linked}).Data);

    // Links planted in the destination: a section's folder that leads
    // outside, and a file name that does.
    const fs::path dir = W("out");
    fs::create_directories(dir / "Mail");
    fs::create_directory_symlink(outside, dir / "Linked");
    fs::create_symlink(outside / "victim", dir / "Mail" / "victim");
    const auto outsideBefore = TreeState(outside);

    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        std::vector<std::string> args{"extract", "--all", FArchive.string(), "-d", "out", "--encoding", "UTF-8"};
        if (force)
            args.push_back("--force");
        const TRun run = Krevan(args);
        EXPECT_EQ(run.Code, 1) << run.Err; // the planted names are refused or fail
        EXPECT_EQ(TreeState(outside), outsideBefore) << "something outside changed";
        std::set<std::string> top;
        for (const auto& e : fs::directory_iterator(FRoot))
            top.insert(e.path().filename().string());
        EXPECT_EQ(top, (std::set<std::string>{"arch", "outside", "tmp", "work"}));
        // Everything written is below out/, and every name fits a component.
        for (const auto& f : Files(FRoot / "work"))
            EXPECT_EQ(f.rfind("out/", 0), 0u) << f;
        for (const auto& f : Files(dir))
            for (const auto& part : fs::path(f))
                EXPECT_LE(part.string().size(), 255u) << f;
    }
    // Every item with a usable name got a file inside the folder; the long
    // names were shortened, not refused.
    size_t inMail = 0;
    for (const auto& f : Files(dir / "Mail"))
        inMail += ReadAll(dir / "Mail" / f) == "one";
    EXPECT_GE(inMail, 7u);
}

} // namespace
} // namespace krevan
