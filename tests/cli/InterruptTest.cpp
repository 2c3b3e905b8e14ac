// Ctrl+C in the middle of long work: krevan stops with status 130 and leaves
// no temporary or half-written file behind.
#include "ArchiveWriter.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace krevan::testing;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Fixture that builds a large archive under a per-process temporary folder, then spawns krevan
// with its TMPDIR redirected into that folder so leftover files can be counted afterwards.
class Interrupt : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps test runs that happen at the same time from
        // sharing files.
        Dir = fs::temp_directory_path() / ("krevan-interrupt-" + std::to_string(::getpid()));
        Tmp = Dir / "tmp";
        fs::create_directories(Tmp);
        // Many entries, so that the work lasts well past the interrupt.
        std::vector<TestSection> sections;
        // 40 sections of 200 items each give 8000 entries, enough that extraction is still running
        // when the interrupt arrives.
        for (int s = 0; s < 40; ++s) {
            TestSection section{"S" + std::to_string(s), "", {}, {}};
            for (int i = 0; i < 200; ++i)
                section.Items.push_back({"", "M" + std::to_string(i) + ".QSB", "",
                                         ChunkStream(Text(std::string(3000, static_cast<char>('a' + i % 26)))), {}, {}});
            sections.push_back(section);
        }
        Archive = (Dir / "big.qsk").string();
        WriteFile(Archive, BuildArchive(sections).Data);
    }
    void TearDown() override { fs::remove_all(Dir); }

    // Starts krevan with TMPDIR pointing at our folder; SIGINT once Ready()
    // says the work is under way; returns the exit status.
    int RunAndInterrupt(std::vector<std::string> args, const std::function<bool()>& Ready) {
        args.insert(args.begin(), KREVAN_BIN);
        std::vector<char*> argv;
        // The argv pointers point into the strings of args, so args must stay alive until
        // posix_spawn has returned.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string tmpdir = "TMPDIR=" + Tmp.string();
        // This list replaces the whole environment, so the child sees TMPDIR and no other
        // variable.
        std::vector<char*> env{const_cast<char*>(tmpdir.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdout and stderr both go to /dev/null, so krevan's output never mixes with the test
        // log.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, KREVAN_BIN, &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The 60-second deadline stops a Ready that never turns true from hanging the test; SIGINT
        // is sent either way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The result is -1 if the child was killed by a signal, so a 130 can only come from krevan
        // catching SIGINT and exiting with 128 + 2 itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Counts regular files anywhere under Root whose names start with Prefix; an empty Prefix
    // matches every file.
    static size_t CountFiles(const fs::path& Root, const std::string& Prefix) {
        size_t n = 0;
        // The output folder may not exist yet on the first polls, and iterating a missing folder
        // would throw.
        if (!fs::exists(Root))
            return 0;
        for (const auto& e : fs::recursive_directory_iterator(Root))
            if (e.is_regular_file() && e.path().filename().string().rfind(Prefix, 0) == 0)
                ++n;
        return n;
    }

    fs::path Dir, Tmp;
    std::string Archive;
};

} // namespace

TEST_F(Interrupt, ExtractAllStopsCleanly) {
    const fs::path out = Dir / "out";
    const int status = RunAndInterrupt({"extract", "--all", Archive, "-d", out.string()},
                                       [&] { return CountFiles(out, "M") >= 3; });
    ASSERT_EQ(status, 130);
    EXPECT_EQ(CountFiles(Tmp, ""), 0u) << "temporary files left behind";
    EXPECT_EQ(CountFiles(out, ".vyx"), 0u) << "half-written files left behind";
    // What was saved is whole.
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        if (e.is_regular_file()) {
            // A size other than 3000 would mean a file was cut off when the interrupt came.
            EXPECT_EQ(fs::file_size(e.path()), 3000u) << e.path();
        }
    }
}
