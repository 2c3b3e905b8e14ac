#pragma once
// A window onto a contiguous range of another stream (the parent). Positions
// count from the window's start; reads and writes cannot pass its end. The
// window keeps no position of its own: it is always the parent's position
// less the window's offset, clamped to the window, so moving either moves
// both. The parent is not owned and must outlive the window.

#include "platform/Stream.h"

namespace krevan {

class TPartialStream : public TStream {
public:
    // Sets the window's position to 0, which moves the parent to Offset.
    TPartialStream(TStream& Parent, int64_t Offset, int64_t Length);

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

    int64_t WindowOffset() const { return FOffset; }
    int64_t WindowLength() const { return FLength; }

private:
    int64_t Room(int64_t Count);

    int64_t FOffset;
    int64_t FLength;
    TStream& FStream;
};

} // namespace krevan
