#include "ui/EntryCounts.h"

#include "records/Keys.h"
#include "records/Numbers.h"

namespace krevan {

TEntryCounts CountEntries(const TEntryList& Entries) {
    TEntryCounts counts;
    // The payload of the last plain item; folder items nest inside it.
    int64_t itemBegin = -1, itemEnd = -1;
    for (const auto& entry : Entries) {
        if (entry->FindEntry(fkLength) < 0 || entry->GetValue(fkName).rfind("  ", 0) != 0) {
            ++counts.Sections;
            itemBegin = itemEnd = -1;
            continue;
        }
        const int64_t begin = GetKeyNumber(*entry, fkOffset);
        const int64_t end = begin + GetKeyNumber(*entry, fkLength);
        // Strictly after the start: a folder item's record precedes its payload.
        if (itemBegin >= 0 && begin > itemBegin && end <= itemEnd) {
            ++counts.FolderItems;
        } else {
            ++counts.Items;
            itemBegin = begin;
            itemEnd = end;
        }
    }
    return counts;
}

} // namespace krevan
