#pragma once
// The subcommands of the `krevan` command-line companion. Each registers its
// options on the application and returns the exit status when run.

#include "reading/Archive.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace krevan::cli {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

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

// An entry's key as UTF-8 text.
std::string KeyText(const TStringContainer& Entry, int32_t Key, const std::string& Encoding);

// Registers `list`; the returned function runs it.
std::function<int()> AddListCommand(CLI::App& App);

} // namespace krevan::cli
