// krevan extract: one entry to a file, or every entry into a folder tree.
#include "cli/Commands.h"
#include "cli/FileNames.h"
#include "cli/Parallel.h"

#include "payload/Extract.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "records/Keys.h"

#include <iostream>
#include <map>
#include <memory>

namespace krevan::cli {

namespace {

// Number is 1-based, as list shows it. A Jobs value of 0 means the default thread count.
struct TExtractOptions {
    TArchiveOptions Archive;
    int64_t Number = 0;
    std::string Output;
    std::string Dir;
    bool All = false;
    bool Salvage = false;
    bool Force = false;
    int Jobs = 0;
};

std::string EntryLabel(int64_t Number, const TStringContainer& Entry, const std::string& Encoding) {
    return "entry " + std::to_string(Number) + " (" + PrintableName(ListedName(Entry, Encoding)) + ")";
}

// The outcome of saving one entry, and what to tell about it on stderr.
enum class TSaved { Whole, Salvaged, Failed };
// Message is either empty or ends in a newline, and callers print it to stderr as it stands.
struct TSaveResult {
    TSaved Outcome = TSaved::Failed;
    std::string Message;
};

// Decodes Entry and commits it to Destination.
TSaveResult SaveEntry(TStream& Archive, const TStringContainer& Entry, const std::string& Label,
                      const std::string& Destination, const TExtractOptions& Options) {
    TDecodeOptions decode;
    decode.Salvage = Options.Salvage;
    decode.Progress = StopWhenInterrupted();
    TDecodeReport report;
    const TTempFileGuard tmp(ExtractToTemp(Archive, Entry, &report, decode));
    // A cancelled decode raises before any commit, so the destination is left untouched.
    if (report.Code == dcCancelled)
        throw EInterrupted();
    if (report.Code == dcOk) {
        CommitFileCopy(tmp.Path(), Destination, Options.Force);
        return {TSaved::Whole, ""};
    }
    const std::string message = "krevan: " + Label + ": " + DescribeFailure(Entry, report);
    // An empty temp path means no decoded bytes remained, so the destination is not touched.
    if (tmp.Path().empty())
        return {TSaved::Failed, message + "; nothing written\n"};
    // Partial output is committed as well, but it is reported as Salvaged rather than Whole.
    CommitFileCopy(tmp.Path(), Destination, Options.Force);
    return {TSaved::Salvaged, message + "; saved " + std::to_string(report.VerifiedBytes) +
                                  " verified bytes and " + std::to_string(report.SalvagedBytes) +
                                  " recovered unverified bytes to \"" + Destination + "\"\n"};
}

int ExtractOne(const TExtractOptions& Options) {
    const TEntryList entries = LoadArchive(Options.Archive);
    const std::string& enc = Options.Archive.Encoding;
    // Numbers outside 1..size are rejected. For a listing of 20, entry 21 or 0 gives exit status
    // 2.
    if (Options.Number < 1 || Options.Number > static_cast<int64_t>(entries.size())) {
        std::cerr << "krevan: there is no entry " << Options.Number << "; the archive lists " << entries.size()
                  << " (see krevan list)\n";
        return kExitUsage;
    }
    const auto index = static_cast<size_t>(Options.Number - 1);
    const TStringContainer& entry = *entries[index];
    const std::string label = EntryLabel(Options.Number, entry, enc);
    // An entry's place depends on the entries before it, so the whole list is placed to learn this
    // one's.
    const TEntryPlace place = PlaceEntries(entries)[index];
    if (!HasPayload(place)) {
        std::cerr << "krevan: " << label << " is "
                  << (place.Kind == TEntryKind::Section ? "a section" : "a folder")
                  << " and has no contents of its own; extract its items, or use extract --all\n";
        return kExitFailure;
    }

    std::string destination = Options.Output;
    if (destination.empty()) {
        const std::string proposed = ToUtf8(ProposeSaveName(entry.GetValue(fkFileName)).Name, enc);
        // The proposed name is used directly as a path in the current folder. It is refused if
        // SafeFileName would change it in any way: separators, controls, surrounding spaces, dots
        // only, or more than 200 bytes.
        if (proposed.empty() || SafeFileName(proposed, "") != proposed) {
            std::cerr << "krevan: " << label << " has no usable file name"
                      << (proposed.empty() ? "" : " (\"" + proposed + "\")") << "; name the output with -o FILE\n";
            return kExitUsage;
        }
        destination = proposed;
    }
    const int32_t kind = PathKind(destination);
    // PathKind 1 is treated as a folder, and any other nonzero kind as an existing file.
    if (kind == 1) {
        std::cerr << "krevan: \"" << destination << "\" is a folder; name a file with -o\n";
        return kExitFailure;
    }
    if (kind != 0 && !Options.Force) {
        std::cerr << "krevan: \"" << destination << "\" exists; use --force to replace it\n";
        return kExitFailure;
    }

    // Only one payload is read, so the archive is opened directly rather than through
    // TArchiveReader.
    TFileStream archive(Options.Archive.Archive, TFileMode::OpenRead);
    const TSaveResult result = SaveEntry(archive, entry, label, destination, Options);
    // The message is empty for a whole save, so only failures and salvages print anything here.
    std::cerr << result.Message;
    switch (result.Outcome) {
    case TSaved::Whole:
        std::cout << "Saved " << label << " to \"" << destination << "\"\n";
        return kExitOk;
    default:
        // Salvaged output is incomplete, so it is not a success either.
        return kExitFailure;
    }
}

int ExtractAll(const TExtractOptions& Options) {
    const TEntryList entries = LoadArchive(Options.Archive);
    const std::string& enc = Options.Archive.Encoding;
    const std::vector<TEntryPlace> places = PlaceEntries(entries);

    const std::string root = ExpandFileName(Options.Dir);
    // The root is created unless it is already a folder.
    if (PathKind(root) != 1)
        MakeDirectory(root);

    // Folder of each section and folder list; the names used in each folder.
    std::map<int64_t, std::string> folders;
    std::map<std::string, std::set<std::string>> used;
    // A parent of -1, or one whose folder could not be made, falls back to the root.
    const auto folderOf = [&](int64_t Parent) { return Parent >= 0 && folders.count(Parent) ? folders[Parent] : root; };
    // Names are tracked per folder. A second "a.txt" in the same folder becomes "a-2.txt", while
    // one in another folder keeps its name.
    const auto nameIn = [&](const std::string& Folder, const std::string& Name) {
        return Folder + "/" + UniqueFileName(Name, used[Folder]);
    };

    // This counts items and folder items. It is the total for progress and the summary, and it
    // includes entries that fail before decoding.
    int64_t payloads = 0;
    for (const auto& p : places)
        payloads += HasPayload(p);

    // Names and folders are settled in listing order first, so they come
    // out the same however many threads decode; then the payloads decode in
    // parallel and their messages are told in listing order.
    struct TJob {
        size_t Index;
        std::string Path;
        std::string Label;
    };
    std::vector<TJob> jobs;
    int64_t failed = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TStringContainer& e = *entries[i];
        const auto number = static_cast<int64_t>(i + 1);
        const std::string fallback = "entry-" + std::to_string(number);
        const std::string label = EntryLabel(number, e, enc);
        try {
            // Sections and folder lists become folders. A folder list nests inside its section's
            // folder, and folder items go into the folder list's folder.
            if (!HasPayload(places[i])) {
                const std::string folder = nameIn(folderOf(places[i].Parent), SafeFileName(ListedName(e, enc), fallback));
                MakeDirectory(folder);
                folders[static_cast<int64_t>(i)] = folder;
                continue;
            }
            // The stored file name comes first. If it sanitises to nothing, the listed name is
            // used instead, and after that "entry-N". For example, entry 7 with an empty file name
            // and a listed name of ".." becomes "entry-7".
            std::string name = ToUtf8(e.GetValue(fkFileName), enc);
            if (SafeFileName(name, "").empty())
                name = ListedName(e, enc);
            const std::string path = nameIn(folderOf(places[i].Parent), SafeFileName(name, fallback));
            // Without --force, an existing path counts as a failure and is never decoded.
            if (!Options.Force && PathKind(path) != 0) {
                std::cerr << "krevan: " << label << ": \"" << path << "\" exists; use --force to replace it\n";
                ++failed;
                continue;
            }
            jobs.push_back({i, path, label});
        } catch (const std::exception& ex) {
            // One entry's trouble (a name the file system refuses) does not
            // stop the others.
            std::cerr << "krevan: " << label << ": " << ex.what() << '\n';
            ++failed;
        }
    }

    // Saving is mostly waiting for the disk (each file is flushed before it
    // is renamed into place), so by default twice as many threads as cores
    // keep both the cores and the disk busy.
    const int threads = Options.Jobs > 0 ? Options.Jobs : 2 * JobThreads(0);
    // Each worker index has its own slot, so readers need no locking. A reader is opened on the
    // worker's first job only.
    std::vector<std::unique_ptr<TArchiveReader>> archives(static_cast<size_t>(threads));
    TProgressLine progress("Extracting");
    int64_t saved = 0, salvaged = 0, done = 0;
    RunInOrder<TSaveResult>(
        jobs.size(), threads,
        [&](size_t j, int worker) {
            auto& archive = archives[static_cast<size_t>(worker)];
            const TJob& job = jobs[j];
            try {
                if (!archive)
                    archive = std::make_unique<TArchiveReader>(Options.Archive.Archive);
                return SaveEntry(archive->Stream(), *entries[job.Index], job.Label, job.Path, Options);
            } catch (const EInterrupted&) {
                throw;
            } catch (const std::exception& ex) {
                // A full disk or a vanished archive fails this entry only.
                return TSaveResult{TSaved::Failed, "krevan: " + job.Label + ": " + ex.what() + "\n"};
            }
        },
        [&](size_t, TSaveResult&& result) {
            // Entries that failed while their names were settled never reach this point, so done
            // can end below payloads.
            progress.Show(++done, payloads);
            std::cerr << result.Message;
            switch (result.Outcome) {
            case TSaved::Whole: ++saved; break;
            case TSaved::Salvaged: ++salvaged; break;
            case TSaved::Failed: ++failed; break;
            }
        });
    std::cout << "Saved " << saved << ", salvaged " << salvaged << ", failed " << failed << " of " << payloads
              << " entries into \"" << root << "\"\n";
    // Any failed or salvaged entry makes the exit status 1.
    return failed + salvaged == 0 ? kExitOk : kExitFailure;
}

int RunExtract(const TExtractOptions& Options, CLI::App& Cmd) {
    // N is checked through count(), because a Number of 0 cannot tell whether N was absent.
    const bool hasNumber = Cmd.count("N") > 0;
    // Exactly one of --all and N must be given. -o goes only without --all, and -d is required
    // with --all and allowed only there. For example, "extract a.qsk 3 -d out" is a usage error.
    if (Options.All == hasNumber || (Options.All && !Options.Output.empty()) ||
        (!Options.All && !Options.Dir.empty()) || (Options.All && Options.Dir.empty())) {
        std::cerr << "krevan extract: give either ARCHIVE N [-o FILE] or --all ARCHIVE -d DIR\n";
        return kExitUsage;
    }
    return Options.All ? ExtractAll(Options) : ExtractOne(Options);
}

} // namespace

std::function<int()> AddExtractCommand(CLI::App& App) {
    // The options live in a shared_ptr, so the storage CLI11 writes into stays alive after
    // registration returns.
    auto options = std::make_shared<TExtractOptions>();
    auto* cmd = App.add_subcommand("extract", "Save the decoded contents of one entry, or of every entry");
    AddArchiveOptions(*cmd, options->Archive);
    cmd->add_option("N", options->Number, "The entry's number as `krevan list` shows it");
    cmd->add_option("-o,--output", options->Output, "The file to write (default: the proposed name, here)");
    cmd->add_flag("--all", options->All, "Extract every item and folder item into a folder tree");
    cmd->add_option("-d,--dir", options->Dir, "With --all: the folder to extract into");
    cmd->add_flag("--salvage", options->Salvage,
                  "On damage, save the verified chunks and what can be recovered of the damaged one");
    cmd->add_flag("--force", options->Force, "Replace files that exist");
    cmd->add_option("-j,--jobs", options->Jobs, "With --all: threads that decode and save (default: two a core)")
        ->check(CLI::NonNegativeNumber);
    // -1 tells the caller that this subcommand was not the one parsed.
    return [cmd, options] { return cmd->parsed() ? RunExtract(*options, *cmd) : -1; };
}

} // namespace krevan::cli
