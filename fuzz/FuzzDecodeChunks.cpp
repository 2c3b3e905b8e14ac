// Any bytes as a chunk stream: decoding ends with a known code, reports no
// more verified bytes than it wrote, and never claims success for output it
// did not write.
#include "payload/BckZIP.h"
#include "platform/MemoryStream.h"

#include <cstdlib>

using namespace krevan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMemoryStream source(std::vector<uint8_t>(Data, Data + Size));
    TMemoryStream dest;
    TDecodeReport report;
    const int32_t code = DecodeChunks(source, dest, &report);
    if (code < dcOk || code > dcCorrupt || code != report.Code)
        std::abort();
    if (report.VerifiedBytes != dest.Size())
        std::abort();
    if (code == dcOk && (report.FailedChunk != -1 || !report.Reason.empty()))
        std::abort();
    if (code != dcOk && report.FailedChunk < 0)
        std::abort();
    return 0;
}
