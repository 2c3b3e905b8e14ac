#include "reading/Archive.h"

#include "records/Keys.h"
#include "records/Numbers.h"
#include "records/PartialStream.h"
#include "reading/Probe.h"
#include "platform/BufferedStream.h"
#include "platform/ReadAhead.h"
#include "platform/Text.h"

#include <algorithm>
#include <exception>

namespace krevan {

namespace {

// Anything that goes wrong inside one record: the scan moves on by a byte.
struct ERecordError : std::exception {};

// How often, in bytes of progress, the scan reports its position.
constexpr int64_t kProgressStep = 1 << 20;

void AddDataSizeAndIndent(TStringContainer& Entry, const char* Indent) {
    Entry.SetValue(fkDataSize, Entry.GetValue(fkLength));
    if (Entry.GetValue(fkName).empty())
        Entry.SetValue(fkName, Entry.GetValue(fkFileName));
    Entry.SetValue(fkName, Indent + Entry.GetValue(fkName));
}

// Folder items live inside an item's payload; their offsets come back
// relative to it and are made absolute here.
void ReadFolderItems(TStream& File, const TStringContainer& Item, TEntryList& Entries) {
    const int64_t base = GetKeyNumber(Item, fkOffset);
    File.Seek(base, TSeekOrigin::Beginning);
    TPartialStream folder(File, base, GetKeyNumber(Item, fkLength));
    auto items = ParseItemList(folder, folder.Size());
    if (!items)
        return;
    for (auto& f : *items) {
        f->SetValue(fkOffset, IntToStr(GetKeyNumber(*f, fkOffset) + base));
        AddDataSizeAndIndent(*f, "    ");
        Entries.push_back(std::move(f));
    }
}

// Reads the section whose record starts at Pos; returns the offset at which
// the scan goes on. Raises on any error inside the record.
int64_t ReadSection(TStream& File, int64_t Pos, TStringContainer& Work, TEntryList& Entries) {
    File.Seek(Pos, TSeekOrigin::Beginning);
    Work.LoadFromStream(File);
    int32_t n = 0;
    if (!File.ReadInt32(n) || n < 0)
        throw ERecordError();
    const int64_t end = File.Position() + n;

    auto section = std::make_unique<TStringContainer>();
    section->Assign(&Work);
    section->SetValue(fkDataSize, IntToStr(n));
    const bool folders = UpperAscii(section->GetValue(fkName)) == "FOLDERS";
    Entries.push_back(std::move(section));

    if (auto items = ParseItemList(File, end)) {
        for (auto& item : *items) {
            AddDataSizeAndIndent(*item, "  ");
            TStringContainer& added = *item;
            Entries.push_back(std::move(item));
            if (folders)
                ReadFolderItems(File, added, Entries);
        }
    }
    return end;
}

} // namespace

bool IsRecordHeader(const uint8_t* Header, int64_t Pos, int64_t FileSize) {
    const int32_t used = GetLE32(Header);
    const int32_t capacity = GetLE32(Header + 4);
    // The last test counts from Pos, not Pos + 12: a record that passes may
    // still reach past the end, and then fails when it is read.
    return used > 0 && used < 4096 && used <= capacity &&
           static_cast<int64_t>(capacity) - used <= 32 && Pos + used <= FileSize;
}

bool ProbeRecord(TStream& File, int64_t Pos, int64_t FileSize) {
    uint8_t header[12];
    try {
        if (File.Read(header, 12) != 12)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return IsRecordHeader(header, Pos, FileSize);
}

std::optional<TEntryList> ParseItemList(TStream& Stream, int64_t EndPos) {
    try {
        const int64_t start = Stream.Position();
        TPartialStream v(Stream, start, EndPos - start);
        const int64_t size = v.Size();
        TEntryList list;
        while (v.Position() < size) {
            list.push_back(std::make_unique<TStringContainer>());
            TStringContainer& c = *list.back();
            c.LoadFromStream(v); // a record that fails its checks stays empty
            int32_t m = 0;
            if (!v.ReadInt32(m) || m < 0 || v.Position() + m > size)
                return std::nullopt;
            c.SetValue(fkOffset, IntToStr(v.Position() + start));
            c.SetValue(fkLength, IntToStr(m));
            v.Seek(m, TSeekOrigin::Current);
        }
        return list;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ScanArchivePlain(TStream& File, int64_t FileSize, TEntryList& Entries,
                 const TScanProgress& Progress) {
    int64_t pos = File.Position();
    int64_t nextReport = 0;
    TStringContainer work; // reused for every section
    do {
        if (Progress && pos >= nextReport) {
            if (!Progress(pos, FileSize))
                return false;
            nextReport = pos + kProgressStep;
        }
        int64_t next = pos + 1;
        if (ProbeRecord(File, pos, FileSize)) {
            try {
                next = ReadSection(File, pos, work, Entries);
            } catch (const std::exception&) {
                next = pos + 1; // what the record appended stays
            }
        }
        pos = File.Seek(next, TSeekOrigin::Beginning);
    } while (pos < FileSize);
    if (Progress)
        Progress(FileSize, FileSize);
    return true;
}

bool ScanArchive(TStream& File, int64_t FileSize, TEntryList& Entries,
                 const TScanProgress& Progress) {
    // The same walk as ScanArchivePlain, with the probe served from blocks
    // read ahead on another thread: positions that fail the probe are skipped
    // a block at a time, and only a position that passes goes through the
    // stream. Every result is the same.
    const int64_t start = File.Position();
    TBufferedStream buffered(File);
    TReadAhead blocks(File, FileSize, kScanBlockBytes, 11);
    int64_t pos = start;
    TStringContainer work;
    do {
        if (Progress && !Progress(pos, FileSize))
            return false;
        int64_t available = 0;
        const uint8_t* block = blocks.Get(pos, available);
        if (block == nullptr || available < 12)
            break; // no position left with a whole header in the file
        const auto count = static_cast<size_t>(available - 11);
        size_t i = 0;
        bool found = false;
        while (i < count) {
            i += FindProbeCandidate(block + i, count - i);
            if (i >= count)
                break;
            if (IsRecordHeader(block + i, pos + static_cast<int64_t>(i), FileSize)) {
                found = true;
                break;
            }
            ++i;
        }
        if (!found) {
            pos += static_cast<int64_t>(count);
            continue;
        }
        const int64_t at = pos + static_cast<int64_t>(i);
        int64_t next = at + 1;
        try {
            next = ReadSection(buffered, at, work, Entries);
        } catch (const std::exception&) {
            next = at + 1; // what the record appended stays
        }
        pos = buffered.Seek(next, TSeekOrigin::Beginning);
    } while (pos < FileSize);
    if (Progress)
        Progress(FileSize, FileSize);
    return true;
}

int64_t FindScanStart(TStream& File) {
    TStringContainer header;
    bool error = false;
    try {
        File.Seek(0, TSeekOrigin::Beginning);
        int32_t magic = 0;
        if (!File.ReadInt32(magic) || std::find(std::begin(kArchiveMagics),
                                                std::end(kArchiveMagics),
                                                magic) == std::end(kArchiveMagics)) {
            error = true;
        } else {
            header.LoadFromStream(File);
            error = header.GetValue(fkMark) != "+";
        }
    } catch (const std::exception&) {
        error = true;
    }
    if (error)
        return 0;
    // The header's offset is text from the file, read as a 32-bit number.
    const int64_t start = ParseInt32(header.GetValue(fkOffset));
    return start < 0 || start > File.Size() ? 0 : start;
}

bool ReadArchive(TStream& File, TEntryList& Entries, const TScanProgress& Progress) {
    const int64_t start = FindScanStart(File);
    const int64_t fileSize = File.Size();
    File.Seek(start, TSeekOrigin::Beginning);
    return ScanArchive(File, fileSize, Entries, Progress);
}

} // namespace krevan
