/*
 * Builds byte images of archives for tests, starting from little-endian 32-bit words. A record is
 * the used size, the capacity and an extra word, followed by key, length and text entries. A
 * record may be followed by a length-prefixed body. Payloads are split into stored or
 * zlib-compressed chunks, each behind a raw-size, packed-size and CRC header, and end with an
 * all-zero header. BuildArchive writes a magic word and a header record holding the first
 * section's offset, then each section's record and item list. While doing so it builds the
 * ExpectedEntry list of names, sizes and payload offsets that a reader is expected to report.
 * SampleSections provides a three-section fixture, and WriteFile saves bytes to disk.
 */
#include "ArchiveWriter.h"

#include <fstream>
#include <stdexcept>
#include <zlib.h>

namespace krevan::testing {

namespace {

// These are the record keys this builder writes. Section and item records use the first three, and
// the archive header uses the last two.
constexpr int32_t kName = 1, kFileName = 5, kAccount = 11, kOffset = 26, kMark = 28;

// Adds name, file name and account in that order, each only when non-empty. Extra is then appended
// unchanged, so it can repeat a key.
KeyValues RecordKeys(const std::string& Name, const std::string& FileName,
                     const std::string& Account, const KeyValues& Extra) {
    KeyValues keys;
    if (!Name.empty())
        keys.emplace_back(kName, Name);
    if (!FileName.empty())
        keys.emplace_back(kFileName, FileName);
    if (!Account.empty())
        keys.emplace_back(kAccount, Account);
    keys.insert(keys.end(), Extra.begin(), Extra.end());
    return keys;
}

// An item with folder items gets a body made of each folder item's record followed by its payload.
// In that case its own Payload is not used.
Bytes ItemBody(const TestItem& Item) {
    if (Item.FolderItems.empty())
        return Item.Payload;
    Bytes list;
    for (const auto& f : Item.FolderItems)
        Append(list, WithBody(RecordForm(RecordKeys(f.Name, f.FileName, f.Account, f.ExtraKeys)),
                              f.Payload));
    return list;
}

// Uses Name, or FileName when Name is empty, after the given indent.
std::string Listed(const std::string& Name, const std::string& FileName, const char* Indent) {
    return Indent + (Name.empty() ? FileName : Name);
}

} // namespace

// Takes the two's-complement bits low byte first, so Le32(-1) gives four 0xFF bytes.
Bytes Le32(int32_t Value) {
    const auto u = static_cast<uint32_t>(Value);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes out;
    for (const auto& p : Parts)
        Append(out, p);
    return out;
}

void Append(Bytes& To, const Bytes& Part) { To.insert(To.end(), Part.begin(), Part.end()); }

Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

// The used size counts only the entry bytes, and the capacity word is used + Slack. One key "abc"
// gives used 11 and capacity 11 + Slack.
Bytes RecordForm(const KeyValues& Keys, int32_t Slack, int32_t Extra) {
    Bytes entries;
    for (const auto& [key, value] : Keys)
        Append(entries, Concat({Le32(key), Le32(static_cast<int32_t>(value.size())), Text(value)}));
    const auto used = static_cast<int32_t>(entries.size());
    return Concat({Le32(used), Le32(used + Slack), Le32(Extra), entries});
}

// Writes the record, then the body length as a 32-bit word, then the body.
Bytes WithBody(const Bytes& Record, const Bytes& Body) {
    return Concat({Record, Le32(static_cast<int32_t>(Body.size())), Body});
}

// Returns the bitwise complement of zlib's crc32 over the data.
uint32_t JamCrc(const Bytes& Data) {
    return ~static_cast<uint32_t>(crc32(0L, Data.data(), static_cast<uInt>(Data.size())));
}

// The CRC is cast to int32 only to reuse Le32; the four bytes written are the same.
Bytes ChunkHeader(int32_t RawSize, int32_t PackedSize, uint32_t RawCrc) {
    return Concat({Le32(RawSize), Le32(PackedSize), Le32(static_cast<int32_t>(RawCrc))});
}

// A stored chunk is written with packed size 0, followed by the raw bytes.
Bytes StoredChunk(const Bytes& Data) {
    return Concat({ChunkHeader(static_cast<int32_t>(Data.size()), 0, JamCrc(Data)), Data});
}

// compressBound gives a buffer large enough for any input. compress2 then sets packedSize to the
// real length, which the buffer is cut to.
Bytes ZlibStream(const Bytes& Data, int Level) {
    uLongf packedSize = compressBound(static_cast<uLong>(Data.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, Data.data(), static_cast<uLong>(Data.size()),
                  Level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    packed.resize(packedSize);
    return packed;
}

Bytes CompressedChunk(const Bytes& Data, int Level) {
    const Bytes packed = ZlibStream(Data, Level);
    return Concat({ChunkHeader(static_cast<int32_t>(Data.size()),
                               static_cast<int32_t>(packed.size()), JamCrc(Data)),
                   packed});
}

Bytes EndMarker() { return ChunkHeader(0, 0, 0); }

// Splits the data into ChunkSize pieces, where the last piece may be shorter: 2500 bytes at 1000
// give 1000, 1000 and 500, then the end marker. Empty data yields only the marker.
Bytes ChunkStream(const Bytes& Data, size_t ChunkSize, bool Stored) {
    Bytes out;
    for (size_t at = 0; at < Data.size(); at += ChunkSize) {
        const Bytes piece(Data.begin() + static_cast<std::ptrdiff_t>(at),
                          Data.begin() + static_cast<std::ptrdiff_t>(std::min(Data.size(), at + ChunkSize)));
        Append(out, Stored ? StoredChunk(piece) : CompressedChunk(piece));
    }
    Append(out, EndMarker());
    return out;
}

BuiltArchive BuildArchive(const std::vector<TestSection>& Sections, int32_t Magic) {
    // The header's offset text has a fixed width, so its size is known first.
    const Bytes probeHeader = RecordForm({{kMark, "+"}, {kOffset, "0000000000"}});
    // The first section starts after the 4-byte magic word and the header record.
    const int64_t first = 4 + static_cast<int64_t>(probeHeader.size());
    std::string offsetText = std::to_string(first);
    // Pads the offset with leading zeros to ten digits so the header matches the probed size.
    offsetText = std::string(10 - offsetText.size(), '0') + offsetText;

    BuiltArchive out;
    out.Data = Concat({Le32(Magic), RecordForm({{kMark, "+"}, {kOffset, offsetText}})});
    for (const auto& s : Sections) {
        Bytes list;
        std::vector<ExpectedEntry> items;
        const Bytes sectionRecord = RecordForm(RecordKeys(s.Name, "", s.Account, s.ExtraKeys));
        // The item list starts after the section record and the list's own 4-byte length word.
        const int64_t listStart =
            static_cast<int64_t>(out.Data.size() + sectionRecord.size()) + 4;
        for (const auto& item : s.Items) {
            const Bytes record =
                RecordForm(RecordKeys(item.Name, item.FileName, item.Account, item.ExtraKeys));
            const Bytes body = ItemBody(item);
            // The item's payload comes after earlier items in the list, this item's record and its
            // 4-byte body length word.
            const int64_t payloadAt = listStart + static_cast<int64_t>(list.size() + record.size()) + 4;
            items.push_back({Listed(item.Name, item.FileName, "  "), item.Account, item.FileName,
                             static_cast<int64_t>(body.size()), payloadAt,
                             static_cast<int64_t>(body.size())});
            // Folder items lie inside the item's body, so their offsets continue from the body
            // start. Each payload follows its own record and length word.
            int64_t folderAt = payloadAt;
            for (const auto& f : item.FolderItems) {
                const Bytes fr = RecordForm(RecordKeys(f.Name, f.FileName, f.Account, f.ExtraKeys));
                const int64_t fPayload = folderAt + static_cast<int64_t>(fr.size()) + 4;
                items.push_back({Listed(f.Name, f.FileName, "    "), f.Account, f.FileName,
                                 static_cast<int64_t>(f.Payload.size()), fPayload,
                                 static_cast<int64_t>(f.Payload.size())});
                folderAt = fPayload + static_cast<int64_t>(f.Payload.size());
            }
            Append(list, WithBody(record, body));
        }
        // Records where the section starts, before its bytes are appended.
        out.SectionOffsets.push_back(static_cast<int64_t>(out.Data.size()));
        // The section's own entry has no file name, gives its list length as the size, and puts -1
        // where items give their payload offset and length.
        out.Entries.push_back({s.Name, s.Account, "", static_cast<int64_t>(list.size()), -1, -1});
        out.Entries.insert(out.Entries.end(), items.begin(), items.end());
        Append(out.Data, WithBody(sectionRecord, list));
    }
    return out;
}

// Returns a mail section with a compressed item and a 64-byte stored-chunk item, a folder section
// whose tree item holds two folder items, and an address-book section.
std::vector<TestSection> SampleSections() {
    auto text = [](const std::string& s, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += s;
        return Text(out);
    };
    const Bytes mail = text("From: ann@example.com\r\nSubject: Hello\r\n\r\nSee you soon.\r\n", 40);
    TestSection inbox{"Mail", "ann@example.com", {}, {}};
    inbox.Items.push_back({"Inbox", "INBOX.QSB", "ann@example.com", ChunkStream(mail), {}, {}});
    inbox.Items.push_back({"", "INBOX.QSI", "ann@example.com", ChunkStream(text("index", 20), 64, true), {}, {}});
    TestSection folders{"Folders", "", {}, {}};
    TestItem tree{"Archive", "ARCHIVE.TRE", "ann@example.com", {}, {}, {}};
    tree.FolderItems.push_back({"Receipts", "RECEIPTS.QSB", "ann@example.com", ChunkStream(mail), {}, {}});
    tree.FolderItems.push_back({"", "TRIPS.QSB", "ann@example.com", ChunkStream(text("trip ", 500)), {}, {}});
    folders.Items.push_back(tree);
    TestSection address{"Address Book", "", {}, {}};
    address.Items.push_back({"Contacts", "CONTACTS.CSV", "", ChunkStream(text("Ann;ann@example.com\r\n", 10)), {}, {}});
    return {inbox, folders, address};
}

// Truncates any existing file, and throws if the stream is in a failed state after the write.
void WriteFile(const std::string& Path, const Bytes& Data) {
    std::ofstream f(Path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    if (!f)
        throw std::runtime_error("cannot write " + Path);
}

} // namespace krevan::testing
