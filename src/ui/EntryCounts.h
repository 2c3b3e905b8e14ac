#pragma once
// Counting what an entry list holds, for the status bar.

#include "reading/Archive.h"

#include <cstdint>

namespace krevan {

struct TEntryCounts {
    int64_t Sections = 0;
    int64_t Items = 0;
    int64_t FolderItems = 0;
};

// Classifies by structure, not by the indentation of fkName (an item whose own
// name begins with two spaces would look like a folder item):
// - a section is an entry without a payload length or without the two-space
//   indent (the scanner gives every item both, a section neither; a section
//   record would need both by accident to be miscounted);
// - a folder item's payload lies inside the payload of the item listed before
//   it, because folder items are read out of that item's payload;
// - every other entry with a payload is an item.
TEntryCounts CountEntries(const TEntryList& Entries);

} // namespace krevan
