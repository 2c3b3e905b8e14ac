#pragma once
// A read buffer in front of another stream. Reads and seeks behave exactly as
// the underlying stream's would (same bytes, same counts, same positions);
// they are only served from memory where they can be.

#include "platform/Stream.h"

#include <vector>

namespace krevan {

class TBufferedStream : public TStream {
public:
    // Reads of the underlying stream happen in blocks of at least BlockSize.
    explicit TBufferedStream(TStream& Source, int64_t BlockSize = 64 * 1024);

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override; // not supported: 0
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return FSize; }

private:
    void Fill(int64_t Pos, int64_t Want);

    TStream& FSource;
    int64_t FBlockSize;
    int64_t FSize;
    int64_t FPosition = 0;
    std::vector<uint8_t> FBuffer;
    int64_t FBufferStart = 0;
    int64_t FBufferLength = 0;
};

} // namespace krevan
