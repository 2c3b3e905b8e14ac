// Runs the built `krevan` binary end to end on archives written by our writer.
#include "ArchiveWriter.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

using namespace krevan::testing;
namespace fs = std::filesystem;

namespace {

// Status stays -1 unless the shell exited normally.
struct RunResult {
    int Status = -1;
    std::string Out;
};

// The arguments pass through the shell as one string, so they are split on spaces; stderr is
// dropped and only stdout is captured.
RunResult RunKrevan(const std::string& args) {
    const std::string cmd = std::string(KREVAN_BIN) + " " + args + " 2>/dev/null";
    RunResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    // The loop reads until fread returns 0, which happens at end of output or on an error.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.Out.append(buf.data(), n);
    // pclose returns the shell's wait status, which the next line decodes like a waitpid status.
    const int st = ::pclose(p);
    r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class ListCommand : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() / ("krevan-cli-list-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }
    fs::path Dir;
};

} // namespace

TEST_F(ListCommand, JsonListsEveryEntryInScanOrder) {
    std::vector<TestSection> sections = SampleSections();
    // A single byte 0xE9, so the test can check that the name is converted to UTF-8 in the JSON
    // output.
    sections[0].Items[0].Name = "Caf\xE9"; // Windows-1252 e-acute
    const BuiltArchive a = BuildArchive(sections);
    const auto path = (Dir / "mail.qsk").string();
    WriteFile(path, a.Data);

    const RunResult r = RunKrevan("list --json " + path);
    ASSERT_EQ(r.Status, 0);
    const auto json = nlohmann::json::parse(r.Out);
    ASSERT_EQ(json.size(), a.Entries.size());
    for (size_t i = 0; i < a.Entries.size(); ++i) {
        const auto& e = a.Entries[i];
        const auto& j = json[i];
        // Indexes in the JSON are 1-based, while a.Entries is 0-based.
        EXPECT_EQ(j["index"], i + 1);
        EXPECT_EQ(j["data_size"], std::to_string(e.DataSize));
        // Numbers are written as JSON strings, and a negative Offset or Length is written as an
        // empty string.
        EXPECT_EQ(j["offset"], e.Offset < 0 ? "" : std::to_string(e.Offset));
        EXPECT_EQ(j["length"], e.Length < 0 ? "" : std::to_string(e.Length));
        EXPECT_EQ(j["account"], e.Account);
        EXPECT_EQ(j["file_name"], e.FileName);
    }
    // Entry 1 is the renamed item: it carries a two-space indent, and byte E9 becomes C3 A9 under
    // the default encoding.
    EXPECT_EQ(json[1]["name"], "  Caf\xC3\xA9");
    EXPECT_EQ(json[0]["name"], "Mail");

    const RunResult cyr = RunKrevan("list --json --encoding CP866 " + path);
    ASSERT_EQ(cyr.Status, 0);
    // With CP866, the same byte E9 decodes to a different character, so the name's UTF-8 bytes
    // change.
    EXPECT_EQ(nlohmann::json::parse(cyr.Out)[1]["name"], "  Caf\xD1\x89");
}

TEST_F(ListCommand, TableHasNumberedRowsAndHeader) {
    const auto path = (Dir / "mail.qsk").string();
    WriteFile(path, BuildArchive(SampleSections()).Data);
    const RunResult r = RunKrevan("list " + path);
    ASSERT_EQ(r.Status, 0);
    // Output must start with the header row; the next check needs the first data row to be
    // numbered 1.
    EXPECT_EQ(r.Out.rfind("#  Name", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("\n1  Mail"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("INBOX.QSB"), std::string::npos);
}

TEST_F(ListCommand, ExitStatusTellsUsageFromUnreadable) {
    // A missing archive exits with 1, while usage errors exit with 2.
    EXPECT_EQ(RunKrevan("list " + (Dir / "missing.qsk").string()).Status, 1);
    EXPECT_EQ(RunKrevan("list").Status, 2);
    EXPECT_EQ(RunKrevan("frobnicate").Status, 2);
    // This gives 2 rather than 1 even though x does not exist, so the encoding must be rejected
    // before the file is opened.
    EXPECT_EQ(RunKrevan("list --encoding NO-SUCH " + (Dir / "x").string()).Status, 2);
    EXPECT_EQ(RunKrevan("--help").Status, 0);
    const RunResult v = RunKrevan("--version");
    EXPECT_EQ(v.Status, 0);
    EXPECT_EQ(v.Out.rfind("krevan ", 0), 0u);
}

TEST_F(ListCommand, NonArchiveListsNothing) {
    const auto path = (Dir / "notes.txt").string();
    WriteFile(path, Text("just some text, not an archive"));
    const RunResult r = RunKrevan("list --json " + path);
    ASSERT_EQ(r.Status, 0);
    // A file that is not an archive still gives status 0, with an empty JSON array.
    EXPECT_EQ(nlohmann::json::parse(r.Out).size(), 0u);
}
