/*
 * Turns the entries the scanner lists from an archive, and the entries a built archive is expected
 * to hold, into Row values of six key texts, so the two lists compare with == and print readably
 * when they differ. ReadRows reads bytes held in memory through ReadArchive. On the expected side
 * a negative Offset marks a section, whose offset and length texts stay empty.
 */
#pragma once
// Helpers shared by the scanner tests: reading an archive held in memory and
// turning the entry list into rows that compare and print well.

#include "ArchiveWriter.h"
#include "platform/MemoryStream.h"
#include "reading/Archive.h"
#include "records/Keys.h"

#include <ostream>
#include <string>
#include <vector>

namespace krevan::testing {

struct Row {
    std::string Name, Account, FileName, DataSize, Offset, Length;
    // Compares every field, so rows differing in any key text are unequal.
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{'" << r.Name << "' acc='" << r.Account << "' file='" << r.FileName
              << "' size=" << r.DataSize << " off=" << r.Offset << " len=" << r.Length << "}";
}

inline std::vector<Row> Rows(const TEntryList& Entries) {
    std::vector<Row> rows;
    for (const auto& e : Entries)
        rows.push_back({e->GetValue(fkName), e->GetValue(fkAccount), e->GetValue(fkFileName),
                        e->GetValue(fkDataSize), e->GetValue(fkOffset), e->GetValue(fkLength)});
    return rows;
}

inline std::vector<Row> Rows(const std::vector<ExpectedEntry>& Expected) {
    std::vector<Row> rows;
    for (const auto& e : Expected) {
        // Expected sections carry a negative Offset; their offset and length become empty strings,
        // as the scanner leaves them for sections.
        const bool section = e.Offset < 0;
        rows.push_back({e.Name, e.Account, e.FileName, std::to_string(e.DataSize),
                        section ? "" : std::to_string(e.Offset),
                        section ? "" : std::to_string(e.Length)});
    }
    return rows;
}

inline std::vector<Row> ReadRows(const Bytes& Data) {
    TMemoryStream s(Data);
    TEntryList entries;
    ReadArchive(s, entries);
    return Rows(entries);
}

} // namespace krevan::testing
