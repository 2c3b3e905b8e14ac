/*
 * Default behaviour built only on the virtual Read, Write and Seek: size by seeking, exact
 * transfers that raise on a short count, and a little-endian int32 read.
 */
#include "platform/Stream.h"

namespace krevan {

EFOpenError::EFOpenError(const std::string& path, const std::string& reason)
    : std::runtime_error("Cannot open file \"" + path + "\". " + reason), FPath(path) {}

int64_t TStream::Size() {
    // Seek returns the new position, so the End seek gives the size and the third seek restores
    // the caller's position.
    const int64_t pos = Seek(0, TSeekOrigin::Current);
    const int64_t size = Seek(0, TSeekOrigin::End);
    Seek(pos, TSeekOrigin::Beginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count)
        throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count)
        throw EStreamError("Stream write error");
}

bool TStream::ReadInt32(int32_t& Value) {
    uint8_t b[4];
    if (Read(b, 4) != 4)
        return false;
    Value = GetLE32(b);
    return true;
}

int64_t TStream::ReadAt(int64_t, void*, int64_t) {
    throw EStreamError("This stream cannot read at a position");
}

} // namespace krevan
