#pragma once
// The subcommands of the `krevan` command-line companion. Each registers its
// options on the application and returns the exit status when run.

#include "payload/BckZIP.h"
#include "platform/BufferedStream.h"
#include "platform/FileStream.h"
#include "reading/Archive.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <stdexcept>
#include <string>

namespace krevan::cli {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitInterrupted = 130 };

// Ctrl+C and SIGTERM only raise a flag; long work checks it between chunks
// and stops through its normal paths, so temporary files are removed and no
// destination is left half written.
void InstallInterruptHandlers();
bool Interrupted();
class EInterrupted : public std::runtime_error {
public:
    EInterrupted() : std::runtime_error("interrupted") {}
};
// A decoding progress callback that stops when interrupted.
TDecodeProgress StopWhenInterrupted();

// Options every subcommand that reads an archive shares.
struct TArchiveOptions {
    std::string Archive;
    std::string Encoding = "WINDOWS-1252";
};

// Adds ARCHIVE and --encoding to Cmd.
void AddArchiveOptions(CLI::App& Cmd, TArchiveOptions& Options);

// Opens and reads the archive, with progress on stderr when it is a terminal.
// Raises with a message naming the file when it cannot be read.
TEntryList LoadArchive(const TArchiveOptions& Options);
// The same into Entries, calling Continue between sections (with the entries
// found so far whole); Continue returning false stops the scan.
void LoadArchive(const TArchiveOptions& Options, TEntryList& Entries, const std::function<bool()>& Continue);

// One thread's own handle on the archive, read through a buffer: payloads
// are decoded in listing order, which is file order, so most of their small
// reads are served from memory instead of costing a system call each.
class TArchiveReader {
public:
    explicit TArchiveReader(const std::string& Path)
        : FFile(Path, TFileMode::OpenRead), FBuffered(FFile, 256 * 1024) {}
    TStream& Stream() { return FBuffered; }

private:
    TFileStream FFile;
    TBufferedStream FBuffered;
};

// An entry's key as UTF-8 text.
std::string KeyText(const TStringContainer& Entry, int32_t Key, const std::string& Encoding);

// Where an entry sits in the listing's tree.
enum class TEntryKind {
    Section,    // no payload: a folder of items
    Item,       // a payload of its own
    FolderList, // an item of a FOLDERS section: its payload lists folder items
    FolderItem, // a payload of its own, under the FolderList before it
};
struct TEntryPlace {
    TEntryKind Kind;
    int64_t Parent; // index of the section or folder list it belongs to; -1 for none
};
// The tree of the listing, one place per entry, read from the order and the
// indentation the scanner gives.
std::vector<TEntryPlace> PlaceEntries(const TEntryList& Entries);
// The same one entry at a time, in listing order.
class TEntryPlacer {
public:
    TEntryPlace Next(const TStringContainer& Entry);

private:
    int64_t FIndex = 0;
    int64_t FSection = -1;
    bool FFoldersSection = false;
    int64_t FFolderList = -1;
};
inline bool HasPayload(const TEntryPlace& Place) {
    return Place.Kind == TEntryKind::Item || Place.Kind == TEntryKind::FolderItem;
}

// An entry's name as listed, without the indentation, in UTF-8.
std::string ListedName(const TStringContainer& Entry, const std::string& Encoding);

// Name with control characters shown as '?', so a name from an archive
// cannot drive the terminal.
std::string PrintableName(std::string Name);

// Where decoding stopped, for messages: "chunk 2 at archive offset 1234:
// corrupt (reason)". The offset counts from the archive's start.
std::string DescribeFailure(const TStringContainer& Entry, const TDecodeReport& Report);
// The failing chunk's offset in the archive.
int64_t FailureArchiveOffset(const TStringContainer& Entry, const TDecodeReport& Report);

// Progress on stderr when it is a terminal: "\r<Verb> 3/20" and cleared at the end.
class TProgressLine {
public:
    explicit TProgressLine(std::string Verb);
    ~TProgressLine();
    void Show(int64_t Done, int64_t Total);

private:
    std::string FVerb;
    bool FActive;
    bool FShown = false;
};

// Registers `list`; the returned function runs it.
std::function<int()> AddListCommand(CLI::App& App);
// Registers `extract`.
std::function<int()> AddExtractCommand(CLI::App& App);
// Registers `test`.
std::function<int()> AddTestCommand(CLI::App& App);

} // namespace krevan::cli
