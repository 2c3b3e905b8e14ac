// The decoder in use (libdeflate) held against zlib's one-call uncompress,
// which the chunk rules were written for: on every chunk of a corpus of valid
// and damaged chunks both must give the same verdict and the same bytes.
#include "payload/BckZIP.h"

#include "ArchiveWriter.h"
#include "platform/MemoryStream.h"

#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

namespace krevan {
namespace {

using testing::Bytes;
using testing::ChunkHeader;
using testing::Concat;
using testing::JamCrc;
using testing::ZlibStream;

struct TVerdict {
    int32_t Code;
    Bytes Output;
};

// The chunk rules for one compressed chunk, with uncompress as the inflater.
TVerdict Control(int32_t RawSize, const Bytes& Packed, uint32_t RawCrc) {
    Bytes out(static_cast<size_t>(RawSize) + 1);
    uLongf len = static_cast<uLongf>(RawSize);
    if (uncompress(out.data(), &len, Packed.data(), static_cast<uLong>(Packed.size())) != Z_OK)
        return {dcCorrupt, {}};
    out.resize(len);
    if (JamCrc(out) != RawCrc)
        return {dcCorrupt, {}};
    return {dcOk, out};
}

TVerdict InUse(int32_t RawSize, const Bytes& Packed, uint32_t RawCrc) {
    TMemoryStream source(Concat({ChunkHeader(RawSize, static_cast<int32_t>(Packed.size()), RawCrc), Packed}));
    TMemoryStream dest;
    const int32_t code = DecodeChunks(source, dest);
    return {code, dest.Bytes()};
}

// The checksum zlib's output would carry, so that a verdict differs only when
// the two inflaters differ and not by a checksum both reject.
uint32_t CrcOfControl(int32_t RawSize, const Bytes& Packed, uint32_t Otherwise) {
    Bytes out(static_cast<size_t>(RawSize) + 1);
    uLongf len = static_cast<uLongf>(RawSize);
    if (uncompress(out.data(), &len, Packed.data(), static_cast<uLong>(Packed.size())) != Z_OK)
        return Otherwise;
    out.resize(len);
    return JamCrc(out);
}

struct TChunk {
    std::string Name;
    int32_t RawSize;
    Bytes Packed;
};

Bytes Sample(size_t Size, uint32_t Seed, int Kind) {
    std::mt19937 rng(Seed);
    Bytes out(Size);
    for (size_t i = 0; i < Size; ++i) {
        switch (Kind) {
        case 0: out[i] = static_cast<uint8_t>(rng()); break;                   // noise
        case 1: out[i] = static_cast<uint8_t>("From: ann\r\nHello, "[i % 18]); break; // text
        case 2: out[i] = 0; break;                                             // one long run
        default: out[i] = static_cast<uint8_t>('a' + rng() % 4); break;        // small alphabet
        }
    }
    return out;
}

std::vector<TChunk> Corpus() {
    std::vector<TChunk> out;
    int n = 0;
    for (size_t size : {0u, 1u, 2u, 100u, 5000u, 70000u})
        for (int kind = 0; kind < 4; ++kind)
            for (int level : {0, 1, 6, 9}) {
                const Bytes data = Sample(size, static_cast<uint32_t>(++n), kind);
                const Bytes z = ZlibStream(data, level);
                const auto raw = static_cast<int32_t>(data.size());
                const std::string tag = std::to_string(size) + "/" + std::to_string(kind) + "/" + std::to_string(level);
                out.push_back({"valid " + tag, raw, z});
                out.push_back({"trailing bytes " + tag, raw, Concat({z, Bytes{1, 2, 3, 4, 5}})});
                out.push_back({"more room " + tag, raw + 17, z});
                if (raw > 0)
                    out.push_back({"too little room " + tag, raw - 1, z});
                if (raw == 1)
                    // uncompress given no room still accepts a one-byte stream.
                    out.push_back({"no room, one byte " + tag, 0, z});
                Bytes adler = z;
                adler.back() ^= 0x10;
                out.push_back({"bad Adler-32 " + tag, raw, adler});
                Bytes fdict = z;
                fdict[1] = static_cast<uint8_t>((fdict[1] & 0xC0) | 0x20);
                fdict[1] = static_cast<uint8_t>(fdict[1] + (31 - ((fdict[0] << 8) | fdict[1]) % 31) % 31);
                out.push_back({"preset dictionary " + tag, raw, fdict});
                for (uint8_t cinfo : {0, 7, 8, 15}) {
                    Bytes w = z;
                    w[0] = static_cast<uint8_t>((cinfo << 4) | 8);
                    w[1] = static_cast<uint8_t>(w[1] & 0xE0);
                    w[1] = static_cast<uint8_t>(w[1] + (31 - ((w[0] << 8) | w[1]) % 31) % 31);
                    out.push_back({"window field " + std::to_string(cinfo) + " " + tag, raw, w});
                }
                for (size_t cut : {size_t{1}, size_t{2}, size_t{4}, z.size() / 2, z.size() - 1})
                    if (cut < z.size())
                        out.push_back({"cut to " + std::to_string(cut) + " " + tag, raw,
                                       Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut))});
            }
    // Random damage: flipped bits and overwritten bytes.
    std::mt19937 rng(2024);
    const std::vector<TChunk> valid(out.begin(), out.end());
    for (int i = 0; i < 4000; ++i) {
        TChunk c = valid[rng() % valid.size()];
        if (c.Packed.empty())
            continue;
        const int hits = 1 + static_cast<int>(rng() % 3);
        for (int h = 0; h < hits; ++h) {
            auto& b = c.Packed[rng() % c.Packed.size()];
            b = (rng() & 1) ? static_cast<uint8_t>(b ^ (1u << (rng() % 8))) : static_cast<uint8_t>(rng());
        }
        c.Name = "damaged " + std::to_string(i) + " of " + c.Name;
        out.push_back(std::move(c));
    }
    return out;
}

TEST(BckZIPDifferential, SameVerdictAndBytesAsUncompress) {
    int accepted = 0, refused = 0;
    for (const TChunk& c : Corpus()) {
        const uint32_t crc = CrcOfControl(c.RawSize, c.Packed, 0x12345678u);
        const TVerdict control = Control(c.RawSize, c.Packed, crc);
        const TVerdict inUse = InUse(c.RawSize, c.Packed, crc);
        ASSERT_EQ(inUse.Code, control.Code) << c.Name;
        ASSERT_EQ(inUse.Output, control.Output) << c.Name;
        (control.Code == dcOk ? accepted : refused)++;
    }
    // The corpus must exercise both verdicts in earnest.
    EXPECT_GT(accepted, 300);
    EXPECT_GT(refused, 1000);
}

} // namespace
} // namespace krevan
