/*
 * Reads and writes bytes held in a vector at a position the stream keeps; Read advances it by what
 * ReadAt copied.
 */
#include "platform/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace krevan {

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    const int64_t n = ReadAt(FPosition, Buffer, Count);
    FPosition += n;
    return n;
}

int64_t TMemoryStream::ReadAt(int64_t Pos, void* Buffer, int64_t Count) {
    const int64_t size = Size();
    if (Count <= 0 || Pos < 0 || Pos >= size)
        return 0;
    const int64_t n = std::min(Count, size - Pos);
    std::memcpy(Buffer, FBytes.data() + Pos, static_cast<size_t>(n));
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0)
        return 0;
    const int64_t end = FPosition + Count;
    // Writing past the end grows the vector and zero-fills the gap: size 4, position 10, writing 2
    // bytes gives size 12 with bytes 4 to 9 zero.
    if (end > Size())
        FBytes.resize(static_cast<size_t>(end));
    std::memcpy(FBytes.data() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    FPosition = SeekTarget(FPosition, Offset, Origin, [this] { return Size(); });
    return FPosition;
}

} // namespace krevan
