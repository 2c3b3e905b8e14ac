#include "payload/BckZIP.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <string>
#include <zlib.h>

namespace krevan {

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr int64_t kChunkHeaderSize = 12;
constexpr int64_t kInitialBufferSize = 102400;
// Deflate cannot expand one input byte to more than 1032 output bytes (a
// 258-byte match coded in two bits), so PackedSize bytes never need more room
// than this; the slack covers the zlib wrapper and rounding.
constexpr int64_t kMaxDeflateRatio = 1032;
constexpr int64_t kRoomSlack = 1032;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// A byte buffer that only grows; its contents need no initialisation, since
// every byte used is read or decoded into it first.
class TGrowBuffer {
public:
    explicit TGrowBuffer(int64_t Size) { Reserve(Size); }
    uint8_t* Data() { return FData.get(); }
    int64_t Capacity() const { return FCapacity; }
    // Raises std::bad_alloc when the memory cannot be had.
    void Reserve(int64_t Size) {
        if (Size <= FCapacity)
            return;
        if (static_cast<uint64_t>(Size) > SIZE_MAX)
            throw std::bad_alloc();
        FData.reset(); // free the old block first: its contents are not kept
        FCapacity = 0;
        FData = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Size));
        FCapacity = Size;
    }

private:
    std::unique_ptr<uint8_t[]> FData;
    int64_t FCapacity = 0;
};

struct TDecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The two buffers and the decompressor. Each thread keeps one between calls:
// decoding many small entries would otherwise spend much of its time
// allocating and faulting in fresh buffers.
struct TWorkspace {
    TGrowBuffer Out{kInitialBufferSize};
    TGrowBuffer In{kInitialBufferSize};
    std::unique_ptr<libdeflate_decompressor, TDecompressorDeleter> Inflater{libdeflate_alloc_decompressor()};
    bool InUse = false;
};

// Hands out this thread's workspace, or a fresh one when it is already in use
// (a decode started from inside a progress callback); a workspace that grew
// past a few chunks' worth is not kept.
class TWorkspaceLease {
public:
    TWorkspaceLease() {
        thread_local std::unique_ptr<TWorkspace> kept;
        if (kept && !kept->InUse) {
            FKept = &kept;
        } else {
            FOwn = std::make_unique<TWorkspace>();
        }
        if (FKept && !*FKept)
            *FKept = std::make_unique<TWorkspace>();
        Work().InUse = true;
        if (!Work().Inflater)
            throw std::bad_alloc();
    }
    ~TWorkspaceLease() {
        Work().InUse = false;
        if (FKept && ((*FKept)->Out.Capacity() > kKeepLimit || (*FKept)->In.Capacity() > kKeepLimit))
            FKept->reset();
    }
    TWorkspaceLease(const TWorkspaceLease&) = delete;
    TWorkspaceLease& operator=(const TWorkspaceLease&) = delete;
    TWorkspace& Work() { return FKept ? **FKept : *FOwn; }

private:
    static constexpr int64_t kKeepLimit = 4 << 20;
    std::unique_ptr<TWorkspace>* FKept = nullptr;
    std::unique_ptr<TWorkspace> FOwn;
};

// Errors inside the chunk loop, each tied to the stream (or resource) that
// failed, so the code can say which.
struct TSourceFailure {
    std::string What;
};
struct TDestFailure {
    std::string What;
};

class TChunkDecoder {
public:
    TChunkDecoder(TStream& Source, TStream& Dest, TDecodeReport& Report, const TDecodeOptions& Options)
        : FSource(Source), FDest(Dest), FReport(Report), FOptions(Options),
          FOut(FLease.Work().Out), FIn(FLease.Work().In), FInflater(FLease.Work().Inflater.get()) {}

    int32_t Run();

private:
    int32_t DecodeOne(int64_t HeaderAt);
    int32_t Fail(int32_t Code, int64_t HeaderAt, std::string Reason);
    int64_t ReadSource(void* Buffer, int64_t Count);
    void WriteDest(const void* Buffer, int64_t Count, bool Salvaged);
    void SalvageStored(int64_t Available, int64_t Read);
    void SalvageCompressed(int64_t PackedRead, int64_t Limit);

    TStream& FSource;
    TStream& FDest;
    TDecodeReport& FReport;
    const TDecodeOptions& FOptions;
    TWorkspaceLease FLease;
    TGrowBuffer& FOut;
    TGrowBuffer& FIn;
    libdeflate_decompressor* FInflater;
    int64_t FPos = 0;  // the source position, tracked here to spare Seek calls
    int64_t FSize = 0;
    int64_t FChunk = 0;
};

// Reads until Count bytes came or the source gives nothing more: a source may
// hand out data in smaller pieces than asked, which is not the end.
int64_t TChunkDecoder::ReadSource(void* Buffer, int64_t Count) {
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    try {
        while (done < Count) {
            const int64_t n = FSource.Read(out + done, Count - done);
            if (n <= 0)
                break;
            done += n;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw TSourceFailure{e.what()};
    }
    FPos += done;
    return done;
}

void TChunkDecoder::WriteDest(const void* Buffer, int64_t Count, bool Salvaged) {
    int64_t n = 0;
    try {
        n = FDest.Write(Buffer, Count);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw TDestFailure{e.what()};
    }
    (Salvaged ? FReport.SalvagedBytes : FReport.VerifiedBytes) += n;
    if (n != Count) {
        const std::string why = FDest.LastErrorText();
        throw TDestFailure{"the destination took " + std::to_string(n) + " of " + std::to_string(Count) +
                           " bytes" + (why.empty() ? "" : ": " + why)};
    }
}

int32_t TChunkDecoder::Fail(int32_t Code, int64_t HeaderAt, std::string Reason) {
    FReport.Code = Code;
    FReport.FailedChunk = FChunk;
    FReport.FailedOffset = HeaderAt;
    FReport.Reason = std::move(Reason);
    return Code;
}

int32_t TChunkDecoder::Run() {
    try {
        FSource.SetPosition(0);
        FPos = 0;
        FSize = FSource.Size();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return Fail(dcTruncated, 0, std::string("cannot read the source: ") + e.what());
    }
    while (FPos < FSize) {
        const int64_t headerAt = FPos;
        int32_t code = dcOk;
        try {
            code = DecodeOne(headerAt);
        } catch (const TSourceFailure& e) {
            code = Fail(dcTruncated, headerAt, "read error: " + e.What);
        } catch (const TDestFailure& e) {
            code = Fail(dcWriteFailed, headerAt, "write error: " + e.What);
        } catch (const std::bad_alloc&) {
            // A chunk whose sizes ask for more memory than there is cannot be
            // checked, so its data counts as corrupt.
            code = Fail(dcCorrupt, headerAt, "out of memory for the chunk's buffers");
        }
        if (code == -1)
            break; // the end marker
        if (code != dcOk)
            return code;
        ++FChunk;
        ++FReport.Chunks;
        if (FOptions.Progress && !FOptions.Progress(FPos, FSize))
            return Fail(dcCancelled, FPos, "cancelled");
    }
    return dcOk;
}

// Decodes the chunk whose header is at HeaderAt; -1 for the end marker.
int32_t TChunkDecoder::DecodeOne(int64_t HeaderAt) {
    uint8_t header[kChunkHeaderSize];
    const int64_t got = ReadSource(header, kChunkHeaderSize);
    if (got < kChunkHeaderSize)
        return Fail(dcTruncated, HeaderAt,
                    "chunk header cut short (" + std::to_string(got) + " of 12 bytes)");
    const int32_t rawSize = GetLE32(header);
    const int32_t packedSize = GetLE32(header + 4);
    const auto rawCrc = static_cast<uint32_t>(GetLE32(header + 8));
    if (rawSize == 0 && packedSize == 0)
        return -1;
    const int64_t left = FSize - FPos;

    if (packedSize < 0)
        return Fail(dcTruncated, HeaderAt, "negative packed size " + std::to_string(packedSize));

    if (packedSize == 0) {
        if (rawSize < 0)
            return Fail(dcTruncated, HeaderAt, "negative size " + std::to_string(rawSize) + " of a stored chunk");
        // Checked before allocating: a stored chunk cannot hold more bytes
        // than the source has left.
        if (rawSize > left) {
            const int32_t code = Fail(dcTruncated, HeaderAt,
                                      "stored chunk of " + std::to_string(rawSize) + " bytes runs past the end (" +
                                          std::to_string(left) + " bytes left)");
            if (FOptions.Salvage)
                SalvageStored(left, 0);
            return code;
        }
        FOut.Reserve(rawSize);
        const int64_t n = ReadSource(FOut.Data(), rawSize);
        if (n < rawSize) {
            const int32_t code = Fail(dcTruncated, HeaderAt,
                                      "stored chunk cut short (" + std::to_string(n) + " of " +
                                          std::to_string(rawSize) + " bytes)");
            if (FOptions.Salvage)
                SalvageStored(0, n);
            return code;
        }
        const uint32_t crc = BufferCrc(FOut.Data(), rawSize);
        if (crc != rawCrc) {
            const int32_t code = Fail(dcCorrupt, HeaderAt,
                                      "checksum mismatch (stored " + Hex32(rawCrc) + ", computed " + Hex32(crc) + ")");
            if (FOptions.Salvage)
                SalvageStored(0, rawSize);
            return code;
        }
        WriteDest(FOut.Data(), rawSize, false);
        return dcOk;
    }

    // Compressed chunk.
    const int64_t room = std::min<int64_t>(rawSize, packedSize * kMaxDeflateRatio + kRoomSlack);
    if (packedSize > left) {
        const int32_t code = Fail(dcTruncated, HeaderAt,
                                  "compressed chunk of " + std::to_string(packedSize) +
                                      " bytes runs past the end (" + std::to_string(left) + " bytes left)");
        if (FOptions.Salvage && left > 0) {
            FIn.Reserve(left);
            SalvageCompressed(ReadSource(FIn.Data(), left), rawSize >= 0 ? room : packedSize * kMaxDeflateRatio);
        }
        return code;
    }
    FIn.Reserve(packedSize);
    const int64_t n = ReadSource(FIn.Data(), packedSize);
    if (n < packedSize) {
        const int32_t code = Fail(dcTruncated, HeaderAt,
                                  "compressed chunk cut short (" + std::to_string(n) + " of " +
                                      std::to_string(packedSize) + " bytes)");
        if (FOptions.Salvage)
            SalvageCompressed(n, rawSize >= 0 ? room : packedSize * kMaxDeflateRatio);
        return code;
    }
    if (rawSize < 0) {
        // The data is all there but its header cannot be right: corrupt.
        const int32_t code = Fail(dcCorrupt, HeaderAt, "negative size " + std::to_string(rawSize) +
                                                            " of a compressed chunk");
        if (FOptions.Salvage)
            SalvageCompressed(n, packedSize * kMaxDeflateRatio);
        return code;
    }

    // zlib's uncompress given no room decodes into a one-byte scratch space
    // and reports success with length 0 when the stream held at most one
    // byte; the same verdict needs that byte of room here.
    const int64_t offered = std::max<int64_t>(room, 1);
    FOut.Reserve(offered);
    size_t inUsed = 0;
    size_t outUsed = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress_ex(FInflater, FIn.Data(), static_cast<size_t>(packedSize), FOut.Data(),
                                      static_cast<size_t>(offered), &inUsed, &outUsed);
    // Success means one complete zlib stream within the room; bytes after its
    // trailer are ignored, and it may decode to fewer than RawSize bytes.
    if (r != LIBDEFLATE_SUCCESS) {
        std::string why = r == LIBDEFLATE_INSUFFICIENT_SPACE
                              ? "zlib stream decodes to more than the chunk's size of " + std::to_string(rawSize) +
                                    " bytes"
                              : "zlib stream does not decode (bad header, data or Adler-32, or cut short)";
        const int32_t code = Fail(dcCorrupt, HeaderAt, why);
        if (FOptions.Salvage)
            SalvageCompressed(n, room);
        return code;
    }
    const int64_t decoded = rawSize == 0 ? 0 : static_cast<int64_t>(outUsed);
    const uint32_t crc = BufferCrc(FOut.Data(), decoded);
    if (crc != rawCrc) {
        const int32_t code =
            Fail(dcCorrupt, HeaderAt, "checksum mismatch (stored " + Hex32(rawCrc) + ", computed " + Hex32(crc) + ")");
        if (FOptions.Salvage)
            SalvageStored(0, decoded); // inflate would give these same bytes
        return code;
    }
    WriteDest(FOut.Data(), decoded, false);
    return dcOk;
}

// Writes the first Read bytes of the output buffer, then copies up to
// Available more bytes from the source in pieces (never a buffer larger than
// the one already held).
void TChunkDecoder::SalvageStored(int64_t Available, int64_t Read) {
    try {
        if (Read > 0)
            WriteDest(FOut.Data(), Read, true);
        while (Available > 0) {
            const int64_t piece = std::min<int64_t>(Available, kInitialBufferSize);
            const int64_t n = ReadSource(FOut.Data(), piece);
            if (n <= 0)
                break;
            WriteDest(FOut.Data(), n, true);
            Available -= n;
        }
    } catch (const TSourceFailure&) {
    } catch (const TDestFailure&) {
    }
}

// Runs zlib's streaming inflate over the PackedRead bytes of the input buffer
// and writes whatever comes out before the damage, at most Limit bytes.
void TChunkDecoder::SalvageCompressed(int64_t PackedRead, int64_t Limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return;
    uint8_t piece[65536];
    int64_t left = PackedRead;
    int64_t fed = 0;
    try {
        while (Limit > 0) {
            if (z.avail_in == 0 && left > 0) {
                const auto take = static_cast<uInt>(std::min<int64_t>(left, 1 << 30));
                z.next_in = FIn.Data() + fed;
                z.avail_in = take;
                fed += take;
                left -= take;
            }
            z.next_out = piece;
            z.avail_out = static_cast<uInt>(std::min<int64_t>(Limit, sizeof piece));
            const int r = inflate(&z, Z_NO_FLUSH);
            const int64_t produced = static_cast<int64_t>(z.next_out - piece);
            if (produced > 0) {
                WriteDest(piece, produced, true);
                Limit -= produced;
            }
            if (r != Z_OK || (produced == 0 && z.avail_in == 0 && left == 0))
                break;
        }
    } catch (const TSourceFailure&) {
        // Salvage is best effort: the chunk's own failure stays the verdict.
    } catch (const TDestFailure&) {
    }
    inflateEnd(&z);
}

} // namespace

int32_t DecodeChunks(TStream& Source, TStream& Dest, TDecodeReport* Report, const TDecodeOptions& Options) {
    TDecodeReport local;
    TDecodeReport& report = Report ? *Report : local;
    report = TDecodeReport{};
    TChunkDecoder decoder(Source, Dest, report, Options);
    report.Code = decoder.Run();
    return report.Code;
}

uint32_t BufferCrc(const void* Buffer, int64_t Length) {
    if (Length <= 0)
        return 0xFFFFFFFFu;
    // libdeflate computes the common CRC-32, the complement of this checksum.
    uint32_t crc = 0;
    const auto* p = static_cast<const uint8_t*>(Buffer);
    while (Length > 0) {
        const auto piece = static_cast<size_t>(std::min<int64_t>(Length, int64_t{1} << 30));
        crc = libdeflate_crc32(crc, p, piece);
        p += piece;
        Length -= static_cast<int64_t>(piece);
    }
    return ~crc;
}

uint32_t UpdateCrc(uint8_t Byte, uint32_t Crc) { return kCrcTable[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8); }

void BuildCrcTable() {
    // The table is computed at compile time; nothing is left to do.
}

const char* DecodeCodeText(int32_t Code) {
    switch (Code) {
    case dcOk:
        return "ok";
    case dcWriteFailed:
        return "unwritable";
    case dcTruncated:
        return "truncated";
    case dcCorrupt:
        return "corrupt";
    case dcCancelled:
        return "cancelled";
    default:
        return "unknown";
    }
}

} // namespace krevan
