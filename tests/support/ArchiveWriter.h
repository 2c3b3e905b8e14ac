#pragma once
// A small writer of backup archives, so every test archive is built in code.
//
// Building blocks return raw bytes, so a test can splice, cut or damage them
// freely; BuildArchive puts whole archives together and also tells where every
// entry and payload landed, which is what the reader must find.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace krevan::testing {

using Bytes = std::vector<uint8_t>;
using KeyValues = std::vector<std::pair<int32_t, std::string>>;

Bytes Le32(int32_t Value);
Bytes Concat(std::initializer_list<Bytes> Parts);
void Append(Bytes& To, const Bytes& Part);
Bytes Text(const std::string& S);

// A record in its stream form: used, capacity (used + Slack), extra, entries.
Bytes RecordForm(const KeyValues& Keys, int32_t Slack = 0, int32_t Extra = 0);

// A record, an int32 length and the bytes that follow: a section with its
// item list, or an item with its payload.
Bytes WithBody(const Bytes& Record, const Bytes& Body);

// Chunk streams.
uint32_t JamCrc(const Bytes& Data); // CRC-32 without the final inversion
Bytes StoredChunk(const Bytes& Data);
Bytes CompressedChunk(const Bytes& Data, int Level = 6);
// One zlib stream (RFC 1950) of Data, as compress2 writes it.
Bytes ZlibStream(const Bytes& Data, int Level = 6);
Bytes ChunkHeader(int32_t RawSize, int32_t PackedSize, uint32_t RawCrc);
Bytes EndMarker();
// Data cut into chunks of ChunkSize (compressed unless Stored) plus an end marker.
Bytes ChunkStream(const Bytes& Data, size_t ChunkSize = 100 * 1024, bool Stored = false);

struct TestItem {
    std::string Name;
    std::string FileName;
    std::string Account;
    Bytes Payload;                     // used as is when FolderItems is empty
    std::vector<TestItem> FolderItems; // for items of a FOLDERS section
    KeyValues ExtraKeys;
};

struct TestSection {
    std::string Name;
    std::string Account;
    std::vector<TestItem> Items;
    KeyValues ExtraKeys;
};

// What the reader should list for one entry.
struct ExpectedEntry {
    std::string Name; // indented as listed
    std::string Account;
    std::string FileName;
    int64_t DataSize = 0;
    int64_t Offset = -1; // payload offset, -1 for a section
    int64_t Length = -1; // payload length, -1 for a section
};

struct BuiltArchive {
    Bytes Data;
    std::vector<ExpectedEntry> Entries;
    std::vector<int64_t> SectionOffsets; // where each section record starts
};

inline constexpr int32_t kMagic = 0x19600506;

// magic, header record {fkMark "+", fkOffset first section}, sections.
BuiltArchive BuildArchive(const std::vector<TestSection>& Sections, int32_t Magic = kMagic);

// A small archive with two mail sections and a FOLDERS section.
std::vector<TestSection> SampleSections();

void WriteFile(const std::string& Path, const Bytes& Data);

} // namespace krevan::testing
