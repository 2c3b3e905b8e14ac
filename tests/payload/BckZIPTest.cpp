// The chunk decoder: check values, its codes on each kind of damage, buffer
// growth, and the faults an error inside the loop used to hide.
#include "payload/BckZIP.h"

#include "ArchiveWriter.h"
#include "platform/MemoryStream.h"

#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>

namespace krevan {
namespace {

using testing::Bytes;
using testing::ChunkHeader;
using testing::Concat;
using testing::CompressedChunk;
using testing::EndMarker;
using testing::JamCrc;
using testing::StoredChunk;
using testing::Text;
using testing::ZlibStream;

struct TDecoded {
    int32_t Code;
    Bytes Output;
    TDecodeReport Report;
};

TDecoded Decode(const Bytes& Stream, const TDecodeOptions& Options = {}) {
    TMemoryStream source(Stream);
    TMemoryStream dest;
    TDecoded out;
    out.Code = DecodeChunks(source, dest, &out.Report, Options);
    out.Output = dest.Bytes();
    return out;
}

Bytes Pattern(size_t Size, uint32_t Seed = 1) {
    Bytes out(Size);
    uint32_t x = Seed;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        // Half text-like, half noise, so it compresses but not to nothing.
        b = static_cast<uint8_t>((x >> 16) % 4 == 0 ? (x >> 8) : 'a' + (x >> 24) % 8);
    }
    return out;
}

TEST(BckZIPChecksum, CheckValuesAndTableForm) {
    EXPECT_EQ(BufferCrc("123456789", 9), 0x340BC6D9u);
    EXPECT_EQ(BufferCrc("abc", 3), 0xCADBBE3Du);
    EXPECT_EQ(BufferCrc("abc", 0), 0xFFFFFFFFu);
    EXPECT_EQ(BufferCrc("abc", -5), 0xFFFFFFFFu);

    BuildCrcTable();
    // The fast form and the table form agree on lengths around the fast
    // form's block boundaries.
    const Bytes data = Pattern(5000, 7);
    for (size_t len : {1u, 2u, 3u, 7u, 8u, 15u, 16u, 31u, 64u, 65u, 255u, 256u, 1023u, 4999u, 5000u}) {
        uint32_t table = 0xFFFFFFFFu;
        for (size_t i = 0; i < len; ++i)
            table = UpdateCrc(data[i], table);
        EXPECT_EQ(BufferCrc(data.data(), static_cast<int64_t>(len)), table) << "length " << len;
    }
}

TEST(BckZIPDecode, AbcStoredAndCompressed) {
    const Bytes stored = {0x03, 0, 0, 0, 0, 0, 0, 0, 0x3D, 0xBE, 0xDB, 0xCA, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes packed = {0x03, 0, 0, 0, 0x0B, 0, 0, 0, 0x3D, 0xBE, 0xDB, 0xCA, 0x78, 0x9C, 0x4B, 0x4C,
                          0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const Bytes& stream : {stored, packed}) {
        const TDecoded d = Decode(stream);
        EXPECT_EQ(d.Code, dcOk);
        EXPECT_EQ(d.Output, Text("abc"));
        EXPECT_EQ(d.Report.Chunks, 1);
        EXPECT_EQ(d.Report.VerifiedBytes, 3);
    }
}

// One row per kind of damage: the chunk stream, the code, and the output that
// must already be in the destination (the chunks before the damage).
struct TDamageCase {
    const char* Name;
    Bytes Stream;
    int32_t Code;
    Bytes Output;
    int64_t FailedChunk = -1;
};

std::vector<TDamageCase> DamageCases() {
    const Bytes abc = Text("abc");
    const Bytes good = CompressedChunk(Text("first "));
    const Bytes abcZ = ZlibStream(abc);
    Bytes badAdler = abcZ;
    badAdler.back() ^= 1;
    Bytes fdict = abcZ;
    fdict[1] = 0xBB; // FLG: FDICT set, FLEVEL 2, FCHECK made right (0x78BB % 31 == 0)
    Bytes wideWindow = abcZ;
    wideWindow[0] = 0x88; // CINFO 8: a 64 KiB window
    wideWindow[1] = 0x1C; // FCHECK made right for it: 0x881C % 31 == 0
    Bytes badCheck = abcZ;
    badCheck[1] ^= 1; // FCHECK wrong
    const auto packed = [](const Bytes& z) { return static_cast<int32_t>(z.size()); };

    return {
        {"empty source", {}, dcOk, {}},
        {"no end marker", Concat({good, StoredChunk(abc)}), dcOk, Text("first abc")},
        {"bytes after the end marker", Concat({good, EndMarker(), Text("junk that is no chunk")}), dcOk, Text("first ")},
        {"stored chunk", Concat({StoredChunk(Text("as is")), EndMarker()}), dcOk, Text("as is")},
        // RawSize 10 promises more than the stream holds; the 3 decoded bytes
        // and their checksum are what counts.
        {"short output", Concat({ChunkHeader(10, packed(abcZ), JamCrc(abc)), abcZ, EndMarker()}), dcOk, abc},
        // Trailing bytes inside PackedSize, after the Adler-32 trailer.
        {"trailing bytes in chunk",
         Concat({ChunkHeader(3, packed(abcZ) + 4, JamCrc(abc)), abcZ, Text("tail"), EndMarker()}), dcOk, abc},
        // An empty zlib stream with RawSize 0 and the checksum of nothing.
        {"empty compressed chunk",
         Concat({ChunkHeader(0, packed(ZlibStream({})), 0xFFFFFFFFu), ZlibStream({}), StoredChunk(abc)}), dcOk, abc},
        {"empty compressed chunk, wrong checksum",
         Concat({ChunkHeader(0, packed(ZlibStream({})), 0), ZlibStream({})}), dcCorrupt, {}, 0},
        {"header cut to 1 byte", Concat({good, Bytes(1, 0)}), dcTruncated, Text("first "), 1},
        {"header cut to 11 bytes", Concat({good, Bytes(11, 0)}), dcTruncated, Text("first "), 1},
        {"checksum off by one bit", Concat({good, ChunkHeader(3, packed(abcZ), JamCrc(abc) ^ 1), abcZ}), dcCorrupt,
         Text("first "), 1},
        {"stored checksum off by one bit", Concat({good, ChunkHeader(3, 0, JamCrc(abc) ^ 0x80000000u), abc}),
         dcCorrupt, Text("first "), 1},
        {"bad Adler-32", Concat({good, ChunkHeader(3, packed(badAdler), JamCrc(abc)), badAdler}), dcCorrupt,
         Text("first "), 1},
        {"preset dictionary flag", Concat({ChunkHeader(3, packed(fdict), JamCrc(abc)), fdict}), dcCorrupt, {}, 0},
        {"window above 32 KiB", Concat({ChunkHeader(3, packed(wideWindow), JamCrc(abc)), wideWindow}), dcCorrupt, {}, 0},
        {"bad header check", Concat({ChunkHeader(3, packed(badCheck), JamCrc(abc)), badCheck}), dcCorrupt, {}, 0},
        // RawSize 2 leaves too little room for the 3 bytes.
        {"too little room", Concat({good, ChunkHeader(2, packed(abcZ), JamCrc(abc)), abcZ}), dcCorrupt, Text("first "), 1},
        // PackedSize one short: the Adler-32 trailer is cut.
        {"zlib stream cut short", Concat({ChunkHeader(3, packed(abcZ) - 1, JamCrc(abc)), abcZ}), dcCorrupt, {}, 0},
        {"payload past the end", Concat({good, ChunkHeader(3, packed(abcZ) + 1, JamCrc(abc)), abcZ}), dcTruncated,
         Text("first "), 1},
        {"stored payload past the end", Concat({good, ChunkHeader(4, 0, JamCrc(abc)), abc}), dcTruncated,
         Text("first "), 1},
        {"negative packed size", Concat({good, ChunkHeader(3, -1, JamCrc(abc)), abcZ}), dcTruncated, Text("first "), 1},
        {"negative stored size", Concat({good, ChunkHeader(-3, 0, JamCrc(abc)), abc}), dcTruncated, Text("first "), 1},
        // A compressed chunk with a negative RawSize is refused as corrupt.
        {"negative compressed size", Concat({good, ChunkHeader(-3, packed(abcZ), JamCrc(abc)), abcZ}), dcCorrupt,
         Text("first "), 1},
    };
}

TEST(BckZIPDecode, CodeForEachKindOfDamage) {
    for (const TDamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.Name);
        const TDecoded d = Decode(c.Stream);
        EXPECT_EQ(d.Code, c.Code);
        EXPECT_EQ(d.Report.Code, c.Code);
        EXPECT_EQ(d.Output, c.Output);
        EXPECT_EQ(d.Report.FailedChunk, c.FailedChunk);
        EXPECT_EQ(d.Report.Reason.empty(), c.Code == dcOk) << d.Report.Reason;
        if (c.Code != dcOk) {
            // The failing chunk's header sits right after the chunks before it.
            EXPECT_EQ(d.Report.FailedOffset, c.FailedChunk == 0 ? 0 : static_cast<int64_t>(CompressedChunk(Text("first ")).size()));
        }
    }
}

TEST(BckZIPDecode, EveryTruncationOfAValidStreamIsReported) {
    const Bytes first = CompressedChunk(Pattern(3000));
    const Bytes stream = Concat({first, StoredChunk(Text("stored")), EndMarker()});
    const size_t withoutMarker = stream.size() - 12;
    for (size_t len = 1; len < withoutMarker; ++len) {
        const TDecoded d = Decode(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(len)));
        // A cut that ends exactly after a whole chunk is indistinguishable
        // from a stream without an end marker.
        const bool atChunkEnd = len == first.size();
        EXPECT_EQ(d.Code, atChunkEnd ? dcOk : dcTruncated) << "length " << len;
    }
}

TEST(BckZIPDecode, BuffersGrowPastTheirStartAndAreReused) {
    const Bytes big = Pattern(300000, 3);
    const Bytes bigger = Pattern(450000, 4);
    const Bytes noise = [] {
        Bytes b(200000);
        uint32_t x = 99;
        for (auto& c : b)
            c = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        return b;
    }();
    // Noise compresses to more than 102400 bytes, so the input buffer grows too.
    const TDecoded d = Decode(Concat({CompressedChunk(big), StoredChunk(bigger), CompressedChunk(noise, 1),
                                      CompressedChunk(Text("small")), EndMarker()}));
    ASSERT_EQ(d.Code, dcOk) << d.Report.Reason;
    EXPECT_EQ(d.Output, Concat({big, bigger, noise, Text("small")}));
    EXPECT_EQ(d.Report.Chunks, 4);
}

TEST(BckZIPDecode, ProgressCanCancel) {
    int calls = 0;
    TDecodeOptions options;
    options.Progress = [&](int64_t Done, int64_t Total) {
        EXPECT_LE(Done, Total);
        return ++calls < 2;
    };
    const TDecoded d = Decode(Concat({StoredChunk(Text("a")), StoredChunk(Text("b")), StoredChunk(Text("c"))}), options);
    EXPECT_EQ(d.Code, dcCancelled);
    EXPECT_EQ(d.Output, Text("ab"));
}

// A memory stream that fails on request: after FailAfter bytes it either
// raises (as a failing file does) or moves fewer bytes than asked.
class TFailingStream : public TMemoryStream {
public:
    enum class TMode { Raise, Short };
    TFailingStream(testing::Bytes Data, int64_t FailAfter, TMode Mode)
        : TMemoryStream(std::move(Data)), FBudget(FailAfter), FMode(Mode) {}
    int64_t Read(void* Buffer, int64_t Count) override { return Move(Count, [&](int64_t n) { return TMemoryStream::Read(Buffer, n); }); }
    int64_t Write(const void* Buffer, int64_t Count) override { return Move(Count, [&](int64_t n) { return TMemoryStream::Write(Buffer, n); }); }

private:
    template <class F> int64_t Move(int64_t Count, F Transfer) {
        if (Count > FBudget && FMode == TMode::Raise)
            throw EStreamError("device error");
        const int64_t n = Transfer(std::min(Count, FBudget));
        FBudget -= n;
        return n;
    }
    int64_t FBudget;
    TMode FMode;
};

TEST(BckZIPDecode, ErrorsInsideTheLoopAreNeverSuccess) {
    const Bytes first = Pattern(5000, 5);
    const Bytes stream = Concat({CompressedChunk(first), CompressedChunk(Pattern(5000, 6)), EndMarker()});
    const int64_t secondAt = static_cast<int64_t>(CompressedChunk(first).size());
    struct TCase {
        const char* Name;
        bool FailSource;
        TFailingStream::TMode Mode;
        int32_t Code;
    };
    for (const TCase& c : {TCase{"destination raises", false, TFailingStream::TMode::Raise, dcWriteFailed},
                           TCase{"destination takes less", false, TFailingStream::TMode::Short, dcWriteFailed},
                           TCase{"source raises", true, TFailingStream::TMode::Raise, dcTruncated}}) {
        SCOPED_TRACE(c.Name);
        // Fail inside the second chunk, after the first went through.
        TFailingStream source(stream, c.FailSource ? secondAt + 20 : INT64_MAX, c.Mode);
        TFailingStream dest({}, c.FailSource ? INT64_MAX : 5000 + 100, c.Mode);
        TDecodeReport report;
        EXPECT_EQ(DecodeChunks(source, dest, &report), c.Code);
        EXPECT_EQ(report.FailedChunk, 1);
        EXPECT_EQ(report.FailedOffset, secondAt);
        EXPECT_EQ(Bytes(dest.Bytes().begin(), dest.Bytes().begin() + 5000), first);
        EXPECT_FALSE(report.Reason.empty());
    }
}

// A source that hands out at most Piece bytes per read.
class TDribbleStream : public TMemoryStream {
public:
    TDribbleStream(testing::Bytes Data, int64_t Piece) : TMemoryStream(std::move(Data)), FPiece(Piece) {}
    int64_t Read(void* Buffer, int64_t Count) override { return TMemoryStream::Read(Buffer, std::min(Count, FPiece)); }

private:
    int64_t FPiece;
};

TEST(BckZIPDecode, SourcesThatReadInSmallPiecesDecodeTheSame) {
    const Bytes data = Pattern(250000, 21);
    const Bytes stream = testing::ChunkStream(data, 70000);
    for (int64_t piece : {1, 5, 12, 13, 4096}) {
        TDribbleStream source(stream, piece);
        TMemoryStream dest;
        EXPECT_EQ(DecodeChunks(source, dest), dcOk) << "pieces of " << piece;
        EXPECT_EQ(dest.Bytes(), data) << "pieces of " << piece;
    }
}

TEST(BckZIPDecode, RandomDamageNeverPassesForWhole) {
    // Whatever is hit, the verified output is a true prefix of the data and
    // the counts add up; with salvage, too.
    const Bytes data = Pattern(60000, 31);
    // Compressed chunks, then stored ones (the first part's end marker dropped).
    Bytes stream = testing::ChunkStream(Bytes(data.begin(), data.begin() + 40000), 8000);
    stream.resize(stream.size() - 12);
    testing::Append(stream, testing::ChunkStream(Bytes(data.begin() + 40000, data.end()), 5000, true));
    std::mt19937 rng(77);
    for (int round = 0; round < 1500; ++round) {
        Bytes damaged = stream;
        for (int hits = 1 + static_cast<int>(rng() % 4); hits > 0; --hits)
            damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        if (rng() % 4 == 0)
            damaged.resize(rng() % damaged.size());
        TDecodeOptions options;
        options.Salvage = rng() % 2 == 0;
        const TDecoded d = Decode(damaged, options);
        ASSERT_GE(d.Code, dcOk);
        ASSERT_LE(d.Code, dcCorrupt);
        ASSERT_EQ(static_cast<int64_t>(d.Output.size()), d.Report.VerifiedBytes + d.Report.SalvagedBytes);
        ASSERT_LE(d.Report.VerifiedBytes, static_cast<int64_t>(data.size()));
        ASSERT_TRUE(std::equal(d.Output.begin(), d.Output.begin() + d.Report.VerifiedBytes, data.begin()))
            << "round " << round;
        if (!options.Salvage) {
            ASSERT_EQ(d.Report.SalvagedBytes, 0);
        }
    }
}

// A source of Size bytes of which only Data exists; the rest reads as zeros.
class TSparseStream : public TMemoryStream {
public:
    TSparseStream(testing::Bytes Data, int64_t Size) : TMemoryStream(std::move(Data)), FSize(Size) {}
    int64_t Size() override { return FSize; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        return TMemoryStream::Seek(Origin == TSeekOrigin::End ? FSize + Offset : Offset,
                                   Origin == TSeekOrigin::End ? TSeekOrigin::Beginning : Origin);
    }

private:
    int64_t FSize;
};

// Runs Body in a child whose address space is capped at 1 GiB, so any attempt
// to allocate by a header's say-so fails there, and exits with its result.
void WithMemoryCap(const std::function<int()>& Body) {
    rlimit cap{1u << 30, 1u << 30};
    setrlimit(RLIMIT_AS, &cap);
    std::exit(Body());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true; // its shadow memory cannot live under the cap
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(BckZIPDecodeDeathTest, HeadersCannotMakeItAllocateBeyondTheFile) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space cap and the address sanitizer do not mix";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes abcZ = ZlibStream(Text("abc"));
    // A stored chunk claiming 2 GiB in a 15-byte source: truncated, and found
    // so before allocating (an allocation would fail and give dcCorrupt).
    EXPECT_EXIT(WithMemoryCap([] {
                    TMemoryStream source(Concat({ChunkHeader(0x7FFFFFFF, 0, 0), Text("abc")}));
                    TMemoryStream dest;
                    return DecodeChunks(source, dest);
                }),
                ::testing::ExitedWithCode(dcTruncated), "");
    // A compressed chunk claiming 2 GiB of output from 11 bytes decodes
    // normally: its room is capped at what 11 bytes of deflate can give.
    EXPECT_EXIT(WithMemoryCap([&] {
                    TMemoryStream source(Concat({ChunkHeader(0x7FFFFFFF, 11, JamCrc(Text("abc"))), abcZ}));
                    TMemoryStream dest;
                    const int32_t code = DecodeChunks(source, dest);
                    return code == dcOk && dest.Bytes() == Text("abc") ? 0 : 100 + code;
                }),
                ::testing::ExitedWithCode(0), "");
    // Memory that cannot be had inside the loop is reported, never taken as
    // success: 2 GiB of input the source claims to hold.
    EXPECT_EXIT(WithMemoryCap([] {
                    TSparseStream source(ChunkHeader(100, 0x7FFFFFF0, 0), int64_t{1} << 32);
                    TMemoryStream dest;
                    return DecodeChunks(source, dest);
                }),
                ::testing::ExitedWithCode(dcCorrupt), "");
}

TEST(BckZIPSalvage, RecoversVerifiedChunksAndWhatInflateGivesBeforeTheDamage) {
    const Bytes first = Pattern(4000, 11);
    const Bytes second = Pattern(20000, 12);
    const Bytes secondZ = ZlibStream(second);
    const Bytes good = CompressedChunk(first);

    Bytes badAdler = secondZ;
    badAdler[badAdler.size() - 2] ^= 0x40;
    Bytes cut(secondZ.begin(), secondZ.begin() + static_cast<std::ptrdiff_t>(secondZ.size() / 2));
    const Bytes storedBad = Concat({ChunkHeader(static_cast<int32_t>(second.size()), 0, JamCrc(second) ^ 4), second});

    struct TCase {
        const char* Name;
        Bytes Stream;
        int32_t Code;
        bool WholeSecond; // all of the damaged chunk's data comes back
    };
    const auto z = [](int32_t Raw, const Bytes& Packed, uint32_t Crc) {
        return Concat({ChunkHeader(Raw, static_cast<int32_t>(Packed.size()), Crc), Packed});
    };
    const auto raw = static_cast<int32_t>(second.size());
    for (const TCase& c : {
             TCase{"bad Adler-32", Concat({good, z(raw, badAdler, JamCrc(second))}), dcCorrupt, true},
             TCase{"bad checksum", Concat({good, z(raw, secondZ, JamCrc(second) ^ 1)}), dcCorrupt, true},
             TCase{"stored, bad checksum", Concat({good, storedBad}), dcCorrupt, true},
             // The header promises the whole stream; the file ends halfway.
             TCase{"cut short", Concat({good, ChunkHeader(raw, static_cast<int32_t>(secondZ.size()), JamCrc(second)), cut}),
                   dcTruncated, false},
         }) {
        SCOPED_TRACE(c.Name);
        TDecodeOptions options;
        options.Salvage = true;
        const TDecoded d = Decode(c.Stream, options);
        EXPECT_EQ(d.Code, c.Code);
        EXPECT_EQ(d.Report.VerifiedBytes, static_cast<int64_t>(first.size()));
        ASSERT_EQ(static_cast<int64_t>(d.Output.size()), d.Report.VerifiedBytes + d.Report.SalvagedBytes);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), d.Output.begin()));
        // What was salvaged is a prefix of the damaged chunk's true data.
        const Bytes salvaged(d.Output.begin() + static_cast<std::ptrdiff_t>(first.size()), d.Output.end());
        ASSERT_LE(salvaged.size(), second.size());
        EXPECT_TRUE(std::equal(salvaged.begin(), salvaged.end(), second.begin()));
        if (c.WholeSecond)
            EXPECT_EQ(salvaged.size(), second.size());
        else
            EXPECT_GT(salvaged.size(), 0u);

        // Without salvage only the verified chunk is written.
        EXPECT_EQ(Decode(c.Stream).Output, first);
    }
}

} // namespace
} // namespace krevan
