// The window's promises on real files: Open and Save as never change the
// archive and open it only for reading; a failed save is told, keeps an
// existing destination whole and leaves no temporary file; a destination
// that is a link is replaced as a link, never written through.

#include "FormFixture.h"
#include "TestFiles.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace krevan::uitest {
namespace {

using namespace krevan::testing;
namespace fs = std::filesystem;

struct TFileState {
    QByteArray Bytes;
    off_t Size = -1;
    timespec Modified{};
    ino_t Inode = 0;
    bool IsLink = false;

    static TFileState Of(const QString& Path) {
        TFileState s;
        struct stat st {};
        if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
            return s;
        QFile f(Path);
        if (f.open(QIODevice::ReadOnly))
            s.Bytes = f.readAll();
        s.Size = st.st_size;
        s.Modified = st.st_mtim;
        s.Inode = st.st_ino;
        s.IsLink = S_ISLNK(st.st_mode);
        return s;
    }
    bool operator==(const TFileState& O) const {
        return Bytes == O.Bytes && Size == O.Size && Modified.tv_sec == O.Modified.tv_sec &&
               Modified.tv_nsec == O.Modified.tv_nsec && Inode == O.Inode && IsLink == O.IsLink;
    }
};

bool SetImmutable(const QString& Path, bool On) {
    const std::string command = std::string("chattr ") + (On ? "+i" : "-i") + " '" +
                                QFile::encodeName(Path).toStdString() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

class SaveGuarantees : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        Bytes bad = CompressedChunk(Sample(6000, 3));
        bad[8] ^= 1; // RawCrc, one bit off
        TestSection mail{"Mail", "ann", {}, {}};
        mail.Items.push_back({"Inbox", "inbox.qsb", "ann", ChunkStream(Whole, 40000), {}, {}});
        mail.Items.push_back({"Sent", "sent.dat", "ann",
                              Concat({CompressedChunk(Sample(4000, 2)), bad, EndMarker()}), {}, {}});
        ArchivePath = Write("a.qsk", BuildArchive({mail}).Data);
        ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("outside")));
    }
    void TearDown() override { SetImmutable(ArchivePath, false); }

    void Open() {
        OpenThroughMenu(ArchivePath);
        ASSERT_EQ(Form->Model()->rowCount(), 3);
    }
    void Save(int Row, const QString& Destination) {
        SelectRow(Row);
        Prompter.SaveAnswers.push_back(Destination);
        Form->Saveas1Click();
    }
    // Nothing but what the test made, anywhere in the scratch folder: no
    // temporary file, no partial copy.
    void ExpectNoLeftovers(const QStringList& Expected) {
        QStringList found;
        for (const auto& e : fs::recursive_directory_iterator(QFile::encodeName(Dir.path()).toStdString()))
            if (!e.is_directory())
                found << QString::fromStdString(fs::relative(e.path(), QFile::encodeName(Dir.path()).toStdString()).string());
        found.sort();
        QStringList expected = Expected;
        expected.sort();
        EXPECT_EQ(found, expected);
    }

    Bytes Whole = Sample(150000, 1);
    QString ArchivePath;
};

TEST_F(SaveGuarantees, OpenAndSaveLeaveTheArchiveAsItWas) {
    for (const bool immutable : {false, true}) {
        SCOPED_TRACE(immutable ? "immutable archive" : "plain archive");
        // The immutable attribute binds root as well, so an open for writing
        // would fail and the commands below would not succeed.
        if (immutable && !SetImmutable(ArchivePath, true)) {
            std::cout << "[ SKIPPED part ] the immutable attribute is not available here\n";
            break;
        }
        const TFileState before = TFileState::Of(ArchivePath);
        Open();
        Save(1, PathOf("inbox.out"));
        EXPECT_EQ(ReadAll(PathOf("inbox.out")), Q(Whole));
        Prompter.YesNoAnswers.push_back(true); // keep the intact part of Sent
        Save(2, PathOf("sent.out"));
        EXPECT_EQ(ReadAll(PathOf("sent.out")).left(4000), Q(Sample(4000, 2)));
        Open();
        EXPECT_TRUE(Prompter.Errors.empty()) << Prompter.Errors.front().toStdString();
        EXPECT_TRUE(TFileState::Of(ArchivePath) == before) << "the archive changed";
        QFile::remove(PathOf("inbox.out"));
        QFile::remove(PathOf("sent.out"));
    }
    ExpectNoLeftovers({"a.qsk"});
}

TEST_F(SaveGuarantees, FailedSaveIsToldKeepsTheOldFileAndLeavesNoTemporaryFile) {
    struct TCase {
        const char* Name;
        std::function<void()> Break; // after Open, before Save as
        std::function<void()> Mend;
        bool Asks; // a damaged entry is told as a question (whether to keep the intact part)
    };
    rlimit oldLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    const QByteArray original = ReadAll(ArchivePath);
    const auto restore = [&] { Write("a.qsk", Bytes(original.begin(), original.end())); };
    const std::vector<TCase> cases = {
        {"archive truncated", [&] { ASSERT_TRUE(QFile::resize(ArchivePath, original.size() / 2)); }, restore, true},
        {"archive deleted", [&] { ASSERT_TRUE(QFile::remove(ArchivePath)); }, restore, false},
        {"archive replaced by other bytes",
         [&] { Write("a.qsk", Bytes(static_cast<size_t>(original.size()), 0x5A)); }, restore, true},
        // A full disk: files are capped at 16 KiB, with SIGXFSZ ignored so the
        // write fails with EFBIG instead of ending the process.
        {"disk full",
         [&] {
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit capped = oldLimit;
             capped.rlim_cur = 16 * 1024;
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
         },
         [&] {
             setrlimit(RLIMIT_FSIZE, &oldLimit);
             std::signal(SIGXFSZ, SIG_DFL);
         },
         false},
    };
    const QString keep = PathOf("keep");
    Write("keep", Text("old"));
    const TFileState kept = TFileState::Of(keep);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Open();
        Prompter.Errors.clear();
        Prompter.Questions.clear();
        c.Break();
        Prompter.YesNoAnswers.push_back(false);
        Save(1, keep);
        c.Mend();
        Prompter.YesNoAnswers.clear();
        EXPECT_EQ(Prompter.Errors.size() + Prompter.Questions.size(), 1u);
        EXPECT_EQ(Prompter.Questions.size(), c.Asks ? 1u : 0u);
        EXPECT_TRUE(TFileState::Of(keep) == kept) << "the old file changed";
        ExpectNoLeftovers({"a.qsk", "keep"});
    }

    // A destination folder removed after it was chosen (as root, a read-only
    // folder would not stop the write).
    Open();
    Prompter.Errors.clear();
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("gone")));
    ASSERT_TRUE(QDir(PathOf("gone")).removeRecursively());
    Save(1, PathOf("gone/x"));
    EXPECT_EQ(Prompter.Errors.size(), 1u);
    ExpectNoLeftovers({"a.qsk", "keep"});
}

TEST_F(SaveGuarantees, LinkDestinationIsReplacedNeverWrittenThroughAndAFolderIsRefused) {
    Write("outside/victim", Text("precious"));
    ASSERT_TRUE(QDir(PathOf("outside")).mkdir(QStringLiteral("folder")));
    Write("outside/folder/inner", Text("inner"));
    const QString dest = PathOf("dest");
    struct TCase {
        const char* Name;
        QString Target; // the link's target, or empty for a plain folder
        bool Replaced;
    };
    const std::vector<TCase> cases = {
        {"link to a file", PathOf("outside/victim"), true},
        {"dangling link", PathOf("outside/new"), true},
        {"link to a folder", PathOf("outside/folder"), false},
        {"folder", QString(), false},
    };
    Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Prompter.Errors.clear();
        fs::remove_all(QFile::encodeName(dest).toStdString());
        if (c.Target.isEmpty())
            ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("dest")));
        else
            ASSERT_TRUE(QFile::link(c.Target, dest));
        const TFileState planted = TFileState::Of(dest);
        Save(1, dest);
        if (c.Replaced) {
            EXPECT_TRUE(Prompter.Errors.empty());
            EXPECT_FALSE(QFileInfo(dest).isSymLink());
            EXPECT_EQ(ReadAll(dest), Q(Whole));
        } else {
            EXPECT_EQ(Prompter.Errors.size(), 1u);
            EXPECT_TRUE(TFileState::Of(dest) == planted);
        }
        EXPECT_EQ(ReadAll(PathOf("outside/victim")), "precious");
        EXPECT_EQ(ReadAll(PathOf("outside/folder/inner")), "inner");
        EXPECT_FALSE(QFileInfo::exists(PathOf("outside/new")));
        EXPECT_EQ(QDir(PathOf("outside/folder")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{"inner"});
        EXPECT_TRUE(TempLeftovers().isEmpty());
    }
}

} // namespace
} // namespace krevan::uitest
