// krevan test: decode every payload without writing it and report the damage.
#include "cli/Commands.h"
#include "cli/EntryFeed.h"
#include "cli/Parallel.h"

#include "payload/Extract.h"
#include "platform/FileStream.h"
#include "platform/NullStream.h"

#include <iostream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

namespace krevan::cli {

namespace {

struct TTestOptions {
    TArchiveOptions Archive;
    bool Json = false;
    // 0 means one thread a core, through JobThreads.
    int Jobs = 0;
};

int RunTest(const TTestOptions& Options) {
    const std::string& enc = Options.Archive.Encoding;
    // Entries decode in parallel while the scan goes on, each thread with its
    // own handle on the archive; results are told in listing order.
    const int threads = JobThreads(Options.Jobs);
    TEntryFeed feed(Options.Archive, threads > 1);
    // One reader per worker, opened on that worker's first payload, so no two threads share a
    // stream position.
    std::vector<std::unique_ptr<TArchiveReader>> archives(static_cast<size_t>(threads));
    // A result for every entry; those without a payload of their own have none.
    struct TResult {
        const TStringContainer* Entry = nullptr;
        std::optional<TDecodeReport> Report;
    };
    auto damaged = nlohmann::ordered_json::array();
    int64_t tested = 0;
    {
        TProgressLine progress("Testing");
        // The existence check and the job each fetch the item from the feed for themselves; 256
        // consecutive entries make one batch.
        RunInOrderWhile<TResult>(
            [&](size_t i) {
                TEntryFeed::TItem item;
                return feed.Get(i, item);
            },
            256, threads,
            [&](size_t i, int worker) {
                TEntryFeed::TItem item;
                feed.Get(i, item);
                TResult result{item.Entry, std::nullopt};
                // Entries without a payload come back with no report; Emit skips them, so they are
                // neither counted nor shown.
                if (!HasPayload(item.Place))
                    return result;
                auto& archive = archives[static_cast<size_t>(worker)];
                if (!archive)
                    archive = std::make_unique<TArchiveReader>(Options.Archive.Archive);
                // The decoded bytes are thrown away; only the report is kept.
                TNullStream sink;
                TDecodeReport report;
                TDecodeOptions options;
                // A cancel from the interrupt check becomes EInterrupted, which RunInOrderWhile
                // raises on the main thread when that entry's turn comes; main then returns
                // kExitInterrupted.
                options.Progress = StopWhenInterrupted();
                if (DecodeEntry(archive->Stream(), *item.Entry, sink, &report, options) == dcCancelled)
                    throw EInterrupted();
                result.Report = std::move(report);
                return result;
            },
            [&](size_t i, TResult&& result) {
                if (!result.Report)
                    return;
                // The total is the feed's count so far, which can still grow while the scan goes
                // on.
                progress.Show(++tested, static_cast<int64_t>(feed.Found()));
                const TDecodeReport& report = *result.Report;
                if (report.Code == dcOk)
                    return;
                const TStringContainer& e = *result.Entry;
                // Index and chunk are shown 1-based: entry 0 whose chunk 0 failed prints as index
                // 1, chunk 1.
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
        // For example, 10 tested with 2 damaged prints 8 whole.
        std::cout << tested << " entries tested: " << tested - static_cast<int64_t>(damaged.size()) << " whole, "
                  << damaged.size() << " damaged\n";
    }
    // Any damaged entry fails the run, in JSON mode as well.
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
    // -1 tells main that "test" was not the subcommand given.
    return [cmd, options] { return cmd->parsed() ? RunTest(*options) : -1; };
}

} // namespace krevan::cli
