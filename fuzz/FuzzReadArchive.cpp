// Any bytes as a backup archive: the scan must end, list within bounded
// memory, and every entry's keys must be readable.
#include "platform/MemoryStream.h"
#include "reading/Archive.h"
#include "records/Keys.h"
#include "records/Numbers.h"

#include <cstdlib>

using namespace krevan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMemoryStream file(std::vector<uint8_t>(Data, Data + Size));
    TEntryList entries;
    ReadArchive(file, entries);
    for (const auto& e : entries) {
        // Whatever the scanner wrote into an item lies inside the file's
        // coordinates; payloads may run past a cut end, never start before 0.
        const std::string offset = e->GetValue(fkOffset);
        if (!offset.empty() && ParseInt64(offset) < 0)
            std::abort();
        if (e->Size() > e->Capacity())
            std::abort();
    }
    return 0;
}
