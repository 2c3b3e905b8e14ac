/*
 * Declares the in-memory stream, whose size is always the vector's size and whose position is a
 * separate field.
 */
#pragma once
// A stream over bytes held in memory; writes past the end extend it.

#include "platform/Stream.h"

#include <vector>

namespace krevan {

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> Bytes) : FBytes(std::move(Bytes)) {}

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }
    bool CanReadAt() const override { return true; }
    int64_t ReadAt(int64_t Pos, void* Buffer, int64_t Count) override;

    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    // Changing the bytes through this reference leaves the position as it was; reads at or past
    // the new end return 0.
    std::vector<uint8_t>& Bytes() { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
    int64_t FPosition = 0;
};

} // namespace krevan
