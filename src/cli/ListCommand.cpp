/*
 * Prints every entry of the archive, either as an aligned text table of five columns or as a JSON
 * array with one object per line. Both number the entries from 1 in listing order, the number that
 * extract's N takes. Each value is the entry's key text converted to UTF-8 from the chosen
 * encoding.
 */
#include "cli/Commands.h"

#include "records/Keys.h"

#include <array>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

namespace krevan::cli {

namespace {

struct TListOptions {
    TArchiveOptions Archive;
    bool Json = false;
};

// Display width of UTF-8 text, counting code points.
size_t Width(const std::string& Utf8) {
    size_t n = 0;
    // Only bytes that are not UTF-8 continuation bytes are counted, so "é" (C3 A9) has width 1.
    for (const char c : Utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

int RunList(const TListOptions& Options) {
    const TEntryList entries = LoadArchive(Options.Archive);
    const std::string& enc = Options.Archive.Encoding;
    if (Options.Json) {
        // One object a line, written as it is made: a listing can hold
        // millions of entries, and the whole array need not be in memory.
        std::string out = "[";
        int64_t index = 0;
        for (const auto& e : entries) {
            const nlohmann::ordered_json j = {{"index", ++index},
                                              {"name", KeyText(*e, fkName, enc)},
                                              {"account", KeyText(*e, fkAccount, enc)},
                                              {"data_size", KeyText(*e, fkDataSize, enc)},
                                              {"file_name", KeyText(*e, fkFileName, enc)},
                                              {"offset", KeyText(*e, fkOffset, enc)},
                                              {"length", KeyText(*e, fkLength, enc)}};
            // The first object follows the bracket on a new line, and later ones follow a comma.
            // An empty listing prints "[]".
            out += index == 1 ? "\n  " : ",\n  ";
            out += j.dump();
            // Output is flushed each time it passes 64 KiB (65536 bytes).
            if (out.size() > (1 << 16)) {
                std::cout << out;
                out.clear();
            }
        }
        std::cout << out << (index ? "\n]\n" : "]\n");
        return kExitOk;
    }

    std::vector<std::array<std::string, 5>> rows;
    rows.push_back({"#", "Name", "Account", "Data Size", "File Name"});
    int64_t index = 0;
    for (const auto& e : entries)
        rows.push_back({std::to_string(++index), KeyText(*e, fkName, enc), KeyText(*e, fkAccount, enc),
                        KeyText(*e, fkDataSize, enc), KeyText(*e, fkFileName, enc)});
    std::array<size_t, 5> widths{};
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c)
            widths[c] = std::max(widths[c], Width(r[c]));
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            // widths holds each column's maximum, so this never underflows.
            const std::string pad(widths[c] - Width(r[c]), ' ');
            // Numbers right-aligned, texts left-aligned; the last column unpadded.
            if (c == 0 || c == 3)
                line += pad + r[c];
            else
                line += r[c] + (c + 1 < r.size() ? pad : "");
            if (c + 1 < r.size())
                line += "  ";
        }
        std::cout << line << '\n';
    }
    return kExitOk;
}

} // namespace

std::function<int()> AddListCommand(CLI::App& App) {
    auto options = std::make_shared<TListOptions>();
    auto* cmd = App.add_subcommand("list", "List every section, item and folder item of an archive");
    AddArchiveOptions(*cmd, options->Archive);
    cmd->add_flag("--json", options->Json, "Print a JSON array, one object per entry");
    // -1 tells the caller that list was not the subcommand parsed.
    return [cmd, options] { return cmd->parsed() ? RunList(*options) : -1; };
}

} // namespace krevan::cli
