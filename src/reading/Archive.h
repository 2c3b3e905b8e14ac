#pragma once
// Reading a backup file into the entry list.
//
// File layout (little-endian int32 words; records in their stream form):
//   0            magic (0x19600506, 0x19510605 or 0x19470101)
//   4            header record: fkMark "+", fkOffset = first section's offset
//   first offset sections back to back, to the end of the file
// A section is a record, an int32 n and n bytes of item list; an item list is
// items back to back, each a record, an int32 m and m bytes of payload. The
// payloads of a FOLDERS section's items are item lists again (folder items).
//
// Reading trusts little: the header only suggests where to begin, and the scan
// probes every byte position for something that looks like a record.

#include "records/StringContainer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace krevan {

using TEntryList = std::vector<std::unique_ptr<TStringContainer>>;

inline constexpr int32_t kArchiveMagics[] = {0x19600506, 0x19510605, 0x19470101};

// How much of the file the scan reads at a time (the next block is read on
// a second thread meanwhile). Large enough that handing blocks between the
// threads costs little next to reading them.
inline constexpr int64_t kScanBlockBytes = int64_t{4} << 20;

// Called now and then during a scan with the position reached and the file
// size; returning false cancels the scan.
using TScanProgress = std::function<bool(int64_t Position, int64_t FileSize)>;

// Appends every section, item and folder item found in File to Entries.
// Returns false when Progress cancelled the scan (Entries then holds what was
// found so far). Damage is never an error; a stream that cannot be read at
// all raises.
bool ReadArchive(TStream& File, TEntryList& Entries, const TScanProgress& Progress = {});

// Where the scan begins: the first section's offset from a valid header, or
// 0 when the magic, the header record or its "+" mark is missing, or the
// offset lies outside the file.
int64_t FindScanStart(TStream& File);

// The scan loop, from File's current position to FileSize. Reads File in
// large blocks and probes them in memory.
bool ScanArchive(TStream& File, int64_t FileSize, TEntryList& Entries,
                 const TScanProgress& Progress = {});

// The same scan, one seek and one 12-byte read per position: the reference
// that ScanArchive is held against.
bool ScanArchivePlain(TStream& File, int64_t FileSize, TEntryList& Entries,
                      const TScanProgress& Progress = {});

// Whether the 12 bytes Header (used, capacity, extra) describe a record at Pos
// in a file of FileSize bytes. A pure function; it looks at nothing else.
bool IsRecordHeader(const uint8_t* Header, int64_t Pos, int64_t FileSize);

// Reads 12 bytes at File's current position, which must be Pos, and tests
// them; false when they cannot be read. The stream is left where the read
// left it.
bool ProbeRecord(TStream& File, int64_t Pos, int64_t FileSize);

// Parses the items from Stream's position up to EndPos (Stream's coordinates).
// Each item gets fkOffset (its payload's offset in Stream's coordinates) and
// fkLength. None when the list is malformed: one bad item loses the list.
std::optional<TEntryList> ParseItemList(TStream& Stream, int64_t EndPos);

} // namespace krevan
