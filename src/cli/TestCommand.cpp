// krevan test: decode every payload without writing it and report the damage.
#include "cli/Commands.h"
#include "cli/Parallel.h"

#include "payload/Extract.h"
#include "platform/FileStream.h"
#include "platform/NullStream.h"

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

namespace krevan::cli {

namespace {

struct TTestOptions {
    TArchiveOptions Archive;
    bool Json = false;
    int Jobs = 0;
};

int RunTest(const TTestOptions& Options) {
    const TEntryList entries = LoadArchive(Options.Archive);
    const std::string& enc = Options.Archive.Encoding;
    const std::vector<TEntryPlace> places = PlaceEntries(entries);
    int64_t payloads = 0;
    for (const auto& p : places)
        payloads += HasPayload(p);

    std::vector<size_t> jobs;
    for (size_t i = 0; i < entries.size(); ++i)
        if (HasPayload(places[i]))
            jobs.push_back(i);

    // Entries decode in parallel, each thread with its own handle on the
    // archive; results are told in listing order.
    const int threads = JobThreads(Options.Jobs);
    std::vector<std::unique_ptr<TArchiveReader>> archives(static_cast<size_t>(threads));
    auto damaged = nlohmann::ordered_json::array();
    int64_t tested = 0;
    {
        TProgressLine progress("Testing");
        RunInOrder<TDecodeReport>(
            jobs.size(), threads,
            [&](size_t j, int worker) {
                auto& archive = archives[static_cast<size_t>(worker)];
                if (!archive)
                    archive = std::make_unique<TArchiveReader>(Options.Archive.Archive);
                TNullStream sink;
                TDecodeReport report;
                TDecodeOptions options;
                options.Progress = StopWhenInterrupted();
                if (DecodeEntry(archive->Stream(), *entries[jobs[j]], sink, &report, options) == dcCancelled)
                    throw EInterrupted();
                return report;
            },
            [&](size_t j, TDecodeReport&& report) {
                progress.Show(++tested, payloads);
                if (report.Code == dcOk)
                    return;
                const size_t i = jobs[j];
                const TStringContainer& e = *entries[i];
                damaged.push_back({{"index", static_cast<int64_t>(i + 1)},
                                   {"name", ListedName(e, enc)},
                                   {"chunk", report.FailedChunk + 1},
                                   {"archive_offset", FailureArchiveOffset(e, report)},
                                   {"code", DecodeCodeText(report.Code)},
                                   {"reason", report.Reason},
                                   {"verified_bytes", report.VerifiedBytes}});
            });
    }
    if (Options.Json) {
        std::cout << damaged.dump(2) << '\n';
    } else {
        for (const auto& d : damaged)
            std::cout << d["index"].get<int64_t>() << "  " << PrintableName(d["name"].get<std::string>())
                      << ": chunk " << d["chunk"].get<int64_t>() << " at archive offset "
                      << d["archive_offset"].get<int64_t>() << ": " << d["code"].get<std::string>() << " ("
                      << d["reason"].get<std::string>() << ")\n";
        std::cout << tested << " entries tested: " << tested - static_cast<int64_t>(damaged.size()) << " whole, "
                  << damaged.size() << " damaged\n";
    }
    return damaged.empty() ? kExitOk : kExitFailure;
}

} // namespace

std::function<int()> AddTestCommand(CLI::App& App) {
    auto options = std::make_shared<TTestOptions>();
    auto* cmd = App.add_subcommand("test", "Decode every entry without writing and report the damaged ones");
    AddArchiveOptions(*cmd, options->Archive);
    cmd->add_flag("--json", options->Json, "Print the damaged entries as a JSON array");
    cmd->add_option("-j,--jobs", options->Jobs, "Threads that decode (default: one a core)")
        ->check(CLI::NonNegativeNumber);
    return [cmd, options] { return cmd->parsed() ? RunTest(*options) : -1; };
}

} // namespace krevan::cli
