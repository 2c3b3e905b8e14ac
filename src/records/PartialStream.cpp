/*
 * Passes every read, write and seek on to the parent stream. Counts are first cut to the room left
 * before the window's end, and window positions are mapped onto parent positions. After each seek
 * the parent's position is read back and pulled into the window, so the position returned never
 * falls outside 0..FLength.
 */
#include "records/PartialStream.h"

#include <algorithm>

namespace krevan {

TPartialStream::TPartialStream(TStream& Parent, int64_t Offset, int64_t Length)
    : FOffset(Offset), FLength(Length), FStream(Parent) {
    SetPosition(0);
}

int64_t TPartialStream::Room(int64_t Count) { return std::min(Count, FLength - Position()); }

int64_t TPartialStream::Read(void* Buffer, int64_t Count) {
    const int64_t n = Room(Count);
    // A count of zero or less, or no room left before the window's end, returns 0 without touching
    // the parent.
    return n <= 0 ? 0 : FStream.Read(Buffer, n);
}

int64_t TPartialStream::Write(const void* Buffer, int64_t Count) {
    const int64_t n = Room(Count);
    return n <= 0 ? 0 : FStream.Write(Buffer, n);
}

int64_t TPartialStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
    case TSeekOrigin::Beginning:
        FStream.Seek(FOffset + std::clamp<int64_t>(Offset, 0, std::max<int64_t>(FLength, 0)),
                     TSeekOrigin::Beginning);
        break;
    case TSeekOrigin::End:
        FStream.Seek(FOffset + FLength + std::clamp<int64_t>(Offset, std::min<int64_t>(-FLength, 0), 0),
                     TSeekOrigin::Beginning);
        break;
    case TSeekOrigin::Current:
        FStream.Seek(Offset, TSeekOrigin::Current);
        break;
    }
    // A Current seek moves the parent unclamped; reading the position back here is what pulls it
    // back into the window.
    int64_t r = FStream.Seek(0, TSeekOrigin::Current) - FOffset;
    if (r < 0) {
        r = 0;
        FStream.Seek(FOffset, TSeekOrigin::Beginning);
    }
    if (r > FLength) {
        r = FLength;
        FStream.Seek(FOffset + FLength, TSeekOrigin::Beginning);
    }
    return r;
}

} // namespace krevan
