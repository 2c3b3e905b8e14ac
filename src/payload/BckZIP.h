#pragma once
// The chunk decoder and its checksum.
//
// A chunk stream is chunks back to back, each a 12-byte header
//   int32 RawSize, int32 PackedSize (0 = stored), uint32 RawCrc
// followed by PackedSize bytes of one zlib stream, or RawSize bytes when
// stored. A header with RawSize = PackedSize = 0, or the end of the source,
// ends the stream. RawCrc is CRC-32 without the final inversion.

#include "platform/Stream.h"

#include <cstdint>
#include <functional>
#include <string>

namespace krevan {

enum TDecodeCode : int32_t {
    dcOk = 0,          // every chunk decoded, verified and written
    dcWriteFailed = 1, // the destination took fewer bytes than offered
    dcTruncated = 2,   // a chunk header or payload cannot be read whole
    dcCorrupt = 3,     // a payload did not decode, or a checksum did not match
    dcCancelled = 4,   // the progress callback asked to stop
};

// Called after each chunk with the source bytes consumed and the source size;
// returning false cancels decoding (dcCancelled).
using TDecodeProgress = std::function<bool(int64_t Done, int64_t Total)>;

struct TDecodeOptions {
    // On a failing chunk, also write what zlib's streaming inflate recovers of
    // it before the damage (unverified).
    bool Salvage = false;
    TDecodeProgress Progress;
};

// Where and why decoding stopped.
struct TDecodeReport {
    int32_t Code = dcOk;
    int64_t Chunks = 0;          // chunks decoded and verified
    int64_t FailedChunk = -1;    // 0-based index of the chunk that failed
    int64_t FailedOffset = -1;   // its header's offset in the source
    int64_t VerifiedBytes = 0;   // bytes written from verified chunks
    int64_t SalvagedBytes = 0;   // unverified bytes written by Salvage
    std::string Reason;          // what went wrong, in words; empty for dcOk
};

// Decodes the chunk stream of Source (from position 0) into Dest (from its
// current position). Returns a TDecodeCode; never reports dcOk for output cut
// short by an error.
int32_t DecodeChunks(TStream& Source, TStream& Dest, TDecodeReport* Report = nullptr,
                     const TDecodeOptions& Options = {});

// CRC-32 without the final inversion; 0xFFFFFFFF for Length <= 0.
uint32_t BufferCrc(const void* Buffer, int64_t Length);
// One byte's step of the same checksum.
uint32_t UpdateCrc(uint8_t Byte, uint32_t Crc);
// Fills the checksum table; safe to call more than once.
void BuildCrcTable();

// Human-readable name of a code ("truncated", "corrupt", ...).
const char* DecodeCodeText(int32_t Code);

} // namespace krevan
