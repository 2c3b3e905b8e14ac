/*
 * Shared machinery of the subcommands. The signal handlers only set a flag, and both the scan
 * callback here and the decode callback from StopWhenInterrupted poll it, so work stops at its
 * next report. LoadArchive turns the scanner's errors into messages naming the file, and a stopped
 * scan into EInterrupted. TEntryPlacer keeps the current section and folder list between calls, so
 * entries must reach it one by one in listing order.
 */
#include "cli/Commands.h"

#include "platform/FileStream.h"
#include "platform/Text.h"
#include "records/Keys.h"
#include "records/Numbers.h"

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <signal.h>
#include <iostream>
#include <unistd.h>

namespace krevan::cli {

void AddArchiveOptions(CLI::App& Cmd, TArchiveOptions& Options) {
    Cmd.add_option("ARCHIVE", Options.Archive, "Backup archive (*.qsk, *.qs1, *.qs2)")->required();
    Cmd.add_option("--encoding", Options.Encoding,
                   "Code page of the archive's texts (an iconv name)")
        ->capture_default_str()
        ->check([](const std::string& name) {
            // CLI11 takes an empty string from a check as a pass and any other text as the error
            // to show.
            return IsKnownEncoding(name) ? std::string() : "unknown encoding: " + name;
        });
}

namespace {

// The handler only ever sets this to 1, and nothing in this file clears it.
volatile std::sig_atomic_t GInterrupted = 0;

extern "C" void OnInterrupt(int) { GInterrupted = 1; }

} // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return GInterrupted != 0; }

TDecodeProgress StopWhenInterrupted() {
    return [](int64_t, int64_t) { return !Interrupted(); };
}

TEntryList LoadArchive(const TArchiveOptions& Options) {
    TEntryList entries;
    LoadArchive(Options, entries, {});
    return entries;
}

void LoadArchive(const TArchiveOptions& Options, TEntryList& entries, const std::function<bool()>& Continue) {
    TFileStream file(Options.Archive, TFileMode::OpenRead);
    const bool terminal = ::isatty(STDERR_FILENO);
    const TScanProgress progress = [terminal, &Continue](int64_t pos, int64_t size) {
        // Progress shows only on a terminal and for archives over 64 MiB (67108864 bytes). The
        // clearing line is 16 spaces, the width of "Scanning... 100%".
        if (terminal && size > (64 << 20)) {
            std::fprintf(stderr, "\rScanning... %3d%%", size ? static_cast<int>(pos * 100 / size) : 100);
            if (pos >= size)
                std::fprintf(stderr, "\r                \r");
        }
        // Returning false stops ReadArchive, either on interrupt or when Continue asks to stop.
        // Continue is empty for the one-argument overload, which the first test allows for.
        return !Interrupted() && (!Continue || Continue());
    };
    bool complete = false;
    try {
        complete = ReadArchive(file, entries, progress);
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot read \"" + file.FileName() + "\": " + e.what());
    }
    // This is raised outside the try, so it is not rewrapped as a read error and keeps its type
    // for callers that catch EInterrupted.
    if (!complete)
        throw EInterrupted();
}

// An entry with an empty length field opens a section and forgets the folder list. Example:
// Section "Folders", "Inbox", "    a.txt", Section "Mail", "x" are placed as Section(-1),
// FolderList(0), FolderItem(1), Section(-1), Item(3).
TEntryPlace TEntryPlacer::Next(const TStringContainer& Entry) {
    const int64_t index = FIndex++;
    if (Entry.GetValue(fkLength).empty()) {
        FSection = index;
        FFoldersSection = UpperAscii(Entry.GetValue(fkName)) == "FOLDERS";
        FFolderList = -1;
        return {TEntryKind::Section, -1};
    }
    // Four leading spaces make a folder item only after a folder list in this section. Otherwise
    // an indented entry is placed like any other.
    if (Entry.GetValue(fkName).starts_with("    ") && FFolderList >= 0)
        return {TEntryKind::FolderItem, FFolderList};
    if (FFoldersSection) {
        FFolderList = index;
        return {TEntryKind::FolderList, FSection};
    }
    return {TEntryKind::Item, FSection};
}

std::vector<TEntryPlace> PlaceEntries(const TEntryList& Entries) {
    std::vector<TEntryPlace> places;
    places.reserve(Entries.size());
    TEntryPlacer placer;
    for (const auto& e : Entries)
        places.push_back(placer.Next(*e));
    return places;
}

std::string ListedName(const TStringContainer& Entry, const std::string& Encoding) {
    std::string name = Entry.GetValue(fkName);
    // Only leading spaces go, so "    a.txt" becomes "a.txt", and a name of spaces only becomes
    // empty.
    const size_t start = name.find_first_not_of(' ');
    return ToUtf8(start == std::string::npos ? std::string() : name.substr(start), Encoding);
}

std::string PrintableName(std::string Name) {
    for (char& c : Name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return Name;
}

int64_t FailureArchiveOffset(const TStringContainer& Entry, const TDecodeReport& Report) {
    // Negative parts count as zero. An entry offset of 1000 plus a failed offset of 234 gives
    // 1234.
    return std::max<int64_t>(GetKeyNumber(Entry, fkOffset), 0) + std::max<int64_t>(Report.FailedOffset, 0);
}

std::string DescribeFailure(const TStringContainer& Entry, const TDecodeReport& Report) {
    return "chunk " + std::to_string(Report.FailedChunk + 1) + " at archive offset " +
           std::to_string(FailureArchiveOffset(Entry, Report)) + ": " + DecodeCodeText(Report.Code) + " (" +
           Report.Reason + ")";
}

TProgressLine::TProgressLine(std::string Verb) : FVerb(std::move(Verb)), FActive(::isatty(STDERR_FILENO)) {}

TProgressLine::~TProgressLine() {
    // This blanks the verb plus 24 columns: room for the space, the slash and up to 22 digits.
    if (FShown)
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(FVerb.size() + 24), "");
}

void TProgressLine::Show(int64_t Done, int64_t Total) {
    if (!FActive)
        return;
    std::fprintf(stderr, "\r%s %lld/%lld", FVerb.c_str(), static_cast<long long>(Done), static_cast<long long>(Total));
    std::fflush(stderr);
    FShown = true;
}

std::string KeyText(const TStringContainer& Entry, int32_t Key, const std::string& Encoding) {
    return ToUtf8(Entry.GetValue(Key), Encoding);
}

} // namespace krevan::cli
