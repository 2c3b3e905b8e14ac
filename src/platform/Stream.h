#pragma once
// Byte streams: the abstract stream every reader and writer in the core goes
// through, and the errors the stream layer raises.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace krevan {

enum class TSeekOrigin : int { Beginning = 0, Current = 1, End = 2 };

// Raised when a file cannot be opened; the message names the full path and the
// system's reason: Cannot open file "<path>". <reason>
class EFOpenError : public std::runtime_error {
public:
    EFOpenError(const std::string& path, const std::string& reason);
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// Raised by ReadBuffer/WriteBuffer when fewer bytes than asked for move, and by
// streams whose underlying file reports an error.
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Positions and sizes are 64-bit throughout. Seek may place the position past
// the end; a Read there transfers nothing.
class TStream {
public:
    virtual ~TStream() = default;

    // Number of bytes transferred; 0 for Count <= 0 or at the end.
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::Current); }
    void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::Beginning); }
    // A seek to the end, with the previous position restored afterwards.
    virtual int64_t Size();

    // Read or write exactly Count bytes, or raise EStreamError.
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);

    // Reads a little-endian int32 whole; false when fewer than 4 bytes came.
    bool ReadInt32(int32_t& Value);

    // Streams that can read at a given position without touching their own
    // position, safely from another thread while the owner goes on using
    // the stream, say so and implement ReadAt.
    virtual bool CanReadAt() const { return false; }

    // Why the last Read or Write moved fewer bytes than asked, in the
    // system's words; empty when the stream cannot tell.
    virtual std::string LastErrorText() const { return {}; }
    virtual int64_t ReadAt(int64_t Pos, void* Buffer, int64_t Count);
};

// Where a seek lands for a stream that keeps its own position: never before
// 0, past the end allowed. Size is asked only for seeks from the end.
template <typename SizeFn>
int64_t SeekTarget(int64_t Current, int64_t Offset, TSeekOrigin Origin, SizeFn Size) {
    int64_t target = Offset;
    if (Origin == TSeekOrigin::Current)
        target = Current + Offset;
    else if (Origin == TSeekOrigin::End)
        target = Size() + Offset;
    return target < 0 ? 0 : target;
}

// Little-endian helpers for byte buffers.
inline int32_t GetLE32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}
inline void PutLE32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

} // namespace krevan
