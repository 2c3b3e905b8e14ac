/*
 * Serves reads of another stream from one cached window that a miss refills from the requested
 * position, while reads of a block or more bypass it. The size is taken once at construction and
 * bounds every read and seek, and the source is sought before each of its reads.
 */
#include "platform/BufferedStream.h"

#include <algorithm>
#include <cstring>

namespace krevan {

TBufferedStream::TBufferedStream(TStream& Source, int64_t BlockSize)
    : FSource(Source), FBlockSize(std::max<int64_t>(BlockSize, 4096)), FSize(Source.Size()) {
    // Starts at the source's current position, so the first read continues where the source stood.
    FPosition = Source.Position();
}

void TBufferedStream::Fill(int64_t Pos, int64_t Want) {
    // Example: block 65536, size 100000, Pos 90000, Want 100 gives min(65536, 10000) = 10000
    // bytes.
    const int64_t length = std::clamp<int64_t>(std::min(std::max(Want, FBlockSize), FSize - Pos), 0,
                                               INT64_MAX);
    if (static_cast<int64_t>(FBuffer.size()) < length)
        FBuffer.resize(static_cast<size_t>(length));
    FBufferStart = Pos;
    FBufferLength = 0;
    if (length == 0)
        return;
    FSource.Seek(Pos, TSeekOrigin::Beginning);
    FBufferLength = std::max<int64_t>(FSource.Read(FBuffer.data(), length), 0);
}

int64_t TBufferedStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition >= FSize)
        return 0;
    Count = std::min(Count, FSize - FPosition);
    if (FPosition < FBufferStart || FPosition + Count > FBufferStart + FBufferLength) {
        if (Count >= FBlockSize) {
            // Large reads go straight through; the buffer stays as it was.
            FSource.Seek(FPosition, TSeekOrigin::Beginning);
            const int64_t n = std::max<int64_t>(FSource.Read(Buffer, Count), 0);
            FPosition += n;
            return n;
        }
        Fill(FPosition, Count);
    }
    const int64_t offset = FPosition - FBufferStart;
    // A short source read leaves fewer buffered bytes than asked, so the count returned can be
    // below Count.
    const int64_t n = std::clamp<int64_t>(FBufferLength - offset, 0, Count);
    std::memcpy(Buffer, FBuffer.data() + offset, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TBufferedStream::Write(const void*, int64_t) { return 0; }

int64_t TBufferedStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    FPosition = SeekTarget(FPosition, Offset, Origin, [this] { return FSize; });
    return FPosition;
}

} // namespace krevan
