// One chunk's zlib stream decoded by the decoder in use and by zlib's
// uncompress: the same verdict and the same bytes. The first two input bytes
// choose the room offered (RawSize); the rest is the packed data.
#include "payload/BckZIP.h"
#include "platform/MemoryStream.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

using namespace krevan;

namespace {

void PutLE(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 3)
        return 0;
    const uint32_t room = (Data[0] | Data[1] << 8) * 4u;
    const uint8_t* packed = Data + 2;
    const size_t packedSize = Size - 2;

    std::vector<uint8_t> expected(room + 1);
    uLongf expectedSize = room;
    const int z = uncompress(expected.data(), &expectedSize, packed, static_cast<uLong>(packedSize));
    const bool zlibOk = z == Z_OK;
    expected.resize(zlibOk ? expectedSize : 0);

    // A chunk whose checksum is right whenever zlib succeeds.
    std::vector<uint8_t> chunk;
    PutLE(chunk, room);
    PutLE(chunk, static_cast<uint32_t>(packedSize));
    PutLE(chunk, zlibOk ? BufferCrc(expected.data(), static_cast<int64_t>(expected.size())) : 0u);
    chunk.insert(chunk.end(), packed, packed + packedSize);
    if (packedSize == 0)
        return 0; // a packed size of 0 means a stored chunk: not a zlib stream
    TMemoryStream source(std::move(chunk));
    TMemoryStream dest;
    const int32_t code = DecodeChunks(source, dest);

    if (zlibOk) {
        if (code != dcOk || dest.Bytes() != expected)
            std::abort();
    } else if (code != dcCorrupt) {
        std::abort();
    }
    return 0;
}
