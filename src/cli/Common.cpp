#include "cli/Commands.h"

#include "platform/FileStream.h"
#include "platform/Text.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace krevan::cli {

void AddArchiveOptions(CLI::App& Cmd, TArchiveOptions& Options) {
    Cmd.add_option("ARCHIVE", Options.Archive, "Backup archive (*.qsk, *.qs1, *.qs2)")->required();
    Cmd.add_option("--encoding", Options.Encoding,
                   "Code page of the archive's texts (an iconv name)")
        ->capture_default_str()
        ->check([](const std::string& name) {
            return IsKnownEncoding(name) ? std::string() : "unknown encoding: " + name;
        });
}

TEntryList LoadArchive(const TArchiveOptions& Options) {
    TFileStream file(Options.Archive, TFileMode::OpenRead);
    TEntryList entries;
    TScanProgress progress;
    if (::isatty(STDERR_FILENO)) {
        progress = [](int64_t pos, int64_t size) {
            if (size > (64 << 20))
                std::fprintf(stderr, "\rScanning... %3d%%", size ? static_cast<int>(pos * 100 / size) : 100);
            if (pos >= size && size > (64 << 20))
                std::fprintf(stderr, "\r                \r");
            return true;
        };
    }
    try {
        ReadArchive(file, entries, progress);
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot read \"" + file.FileName() + "\": " + e.what());
    }
    return entries;
}

std::string KeyText(const TStringContainer& Entry, int32_t Key, const std::string& Encoding) {
    return ToUtf8(Entry.GetValue(Key), Encoding);
}

} // namespace krevan::cli
