#include "BenchArchives.h"

#include "ArchiveWriter.h"
#include "platform/FileStream.h"
#include "reading/Archive.h"
#include "records/Keys.h"
#include "records/Numbers.h"

#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace krevan::bench {

using namespace krevan::testing;
namespace fs = std::filesystem;

namespace {

// Writes a file through a temporary name, so a half-written one is never
// taken for a finished one.
class TOutFile {
public:
    explicit TOutFile(const std::string& Path) : FPath(Path), FTemp(Path + ".part") {
        FOut.open(FTemp, std::ios::binary | std::ios::trunc);
        if (!FOut)
            throw std::runtime_error("cannot write " + FTemp);
    }
    void Put(const Bytes& b) {
        FOut.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        FWritten += static_cast<int64_t>(b.size());
    }
    void Skip(int64_t n) {
        FOut.seekp(n, std::ios::cur);
        FWritten += n;
    }
    int64_t Written() const { return FWritten; }
    void Finish() {
        FOut.close();
        if (!FOut)
            throw std::runtime_error("cannot write " + FTemp);
        fs::rename(FTemp, FPath);
    }

private:
    std::string FPath, FTemp;
    std::ofstream FOut;
    int64_t FWritten = 0;
};

std::string Cached(const std::string& Name) { return (fs::path(BenchDir()) / Name).string(); }

Bytes Random(std::mt19937_64& rng, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&b[i], &v, 8);
    }
    return b;
}

Bytes MailText(std::mt19937_64& rng, size_t n) {
    static const char* words[] = {"Hello", "meeting", "tomorrow", "the", "report", "attached",
                                  "regards", "please", "see", "invoice", "project", "thanks",
                                  "Subject:", "From:", "To:", "\r\n", "and", "we", "will", "send"};
    std::string s;
    while (s.size() < n) {
        s += words[rng() % 20];
        s += ' ';
    }
    s.resize(n);
    return Text(s);
}

Bytes SectionBytes(const TestSection& s) {
    const BuiltArchive a = BuildArchive({s});
    return Bytes(a.Data.begin() + a.SectionOffsets[0], a.Data.end());
}

Bytes SmallSection(std::mt19937_64& rng, int i) {
    return SectionBytes({"Found " + std::to_string(i), "bench", {{"Mail", "MAIL.QSB", "bench", ChunkStream(MailText(rng, 3000)), {}, {}}}, {}});
}

// The magic and a header whose offset names the byte right after it.
Bytes Header() {
    const std::string off = "0000000043"; // 4 + 12 + (8 + 1) + (8 + 10)
    return Concat({Le32(kMagic), RecordForm({{28, "+"}, {26, off}})});
}

} // namespace

std::string BenchDir() {
    const char* env = std::getenv("KREVAN_BENCH_DIR");
    const std::string dir = env && *env ? env : "/tmp/krevan-bench";
    fs::create_directories(dir);
    return dir;
}

std::string RandomWithSections(int64_t Size) {
    const std::string path = Cached("a-random-" + std::to_string(Size) + ".qsk");
    if (fs::exists(path))
        return path;
    std::mt19937_64 rng(1);
    TOutFile out(path);
    int placed = 0;
    while (out.Written() < Size) {
        Bytes block = Random(rng, static_cast<size_t>(std::min<int64_t>(1 << 20, Size - out.Written())));
        // Every 97th MiB, a section at an odd offset inside the block.
        if ((out.Written() >> 20) % 97 == 3 && block.size() > 100000) {
            const Bytes s = SmallSection(rng, placed++);
            std::copy(s.begin(), s.end(), block.begin() + 12345 + placed);
        }
        out.Put(block);
    }
    out.Finish();
    return path;
}

std::string SparseZerosWithSection(int64_t Size) {
    const std::string path = Cached("b-sparse-" + std::to_string(Size) + ".qsk");
    if (fs::exists(path))
        return path;
    std::mt19937_64 rng(2);
    const Bytes s = SmallSection(rng, 0);
    TOutFile out(path);
    out.Skip(Size - static_cast<int64_t>(s.size()));
    out.Put(s);
    out.Finish();
    return path;
}

std::string ManyItems(int64_t Items) {
    const std::string path = Cached("c-items-" + std::to_string(Items) + ".qsk");
    if (fs::exists(path))
        return path;
    std::mt19937_64 rng(3);
    // A few dozen distinct payloads, reused: writing stays fast, decoding
    // still does the full work for each item.
    std::vector<Bytes> payloads;
    for (int i = 0; i < 48; ++i)
        payloads.push_back(ChunkStream(MailText(rng, 2000 + static_cast<size_t>(rng() % 2000))));
    TOutFile out(path);
    out.Put(Header());
    constexpr int64_t kPerSection = 3000;
    int64_t done = 0;
    for (int section = 0; done < Items; ++section) {
        TestSection s{section == 1 ? "FOLDERS" : "Mail " + std::to_string(section), "bench@example.com", {}, {}};
        for (int64_t i = 0; i < kPerSection && done < Items; ++i) {
            const std::string n = std::to_string(done);
            TestItem item{"Message " + n, "M" + n + ".QSB", "bench@example.com",
                          payloads[static_cast<size_t>(rng() % payloads.size())], {}, {}};
            if (section == 1 && i % 10 == 0 && done + 3 < Items) {
                for (int f = 0; f < 3; ++f)
                    item.FolderItems.push_back({"Folder " + n + "." + std::to_string(f), "F.QSB", "",
                                                payloads[static_cast<size_t>(rng() % payloads.size())], {}, {}});
                done += 3;
            }
            s.Items.push_back(std::move(item));
            ++done;
        }
        out.Put(SectionBytes(s));
    }
    out.Finish();
    return path;
}

std::string DenseSmallInts(int64_t Size) {
    const std::string path = Cached("d-dense-v3-" + std::to_string(Size) + ".qsk");
    if (fs::exists(path))
        return path;
    // Integers below 4096 whose low byte is at least 16: every 4-byte-aligned
    // position passes the byte tests (the words are small), and each next
    // integer is 33 to 4032 above the last (mod 4096), so as capacity it is
    // never within 32 above used: the word tests run everywhere and nothing
    // passes. Unaligned positions fail on the nonzero low bytes.
    std::mt19937_64 rng(4);
    TOutFile out(path);
    Bytes block(1 << 20);
    uint32_t v = 100;
    while (out.Written() < Size) {
        for (size_t i = 0; i < block.size(); i += 4) {
            uint32_t next;
            do
                next = (v + 33 + static_cast<uint32_t>(rng() % 4000)) % 4096;
            while ((next & 0xFF) < 16);
            v = next;
            std::memcpy(&block[i], &v, 4);
        }
        out.Put(block);
    }
    out.Finish();
    return path;
}

std::string ListsToTheEnd(int64_t Size) {
    const std::string path = Cached("e-lists-" + std::to_string(Size) + ".qsk");
    if (fs::exists(path))
        return path;
    // Small sections back to back, each declaring that its item list runs to
    // the end of the file; the lists hold the sections after them.
    const Bytes record = RecordForm({{1, "Greedy"}});
    const int64_t sectionSize = static_cast<int64_t>(record.size()) + 4 + 20;
    TOutFile out(path);
    out.Put(Le32(0)); // no magic: the scan starts at 0
    while (out.Written() + sectionSize <= Size) {
        const int64_t rest = Size - (out.Written() + static_cast<int64_t>(record.size()) + 4);
        out.Put(Concat({record, Le32(static_cast<int32_t>(std::min<int64_t>(rest, INT32_MAX))), Bytes(20, 0xEE)}));
    }
    out.Put(Bytes(static_cast<size_t>(Size - out.Written()), 0xEE));
    out.Finish();
    return path;
}

std::string ProbesEverywhere(int64_t Size) {
    const std::string path = Cached("g-probes-" + std::to_string(Size) + ".qsk");
    if (fs::exists(path))
        return path;
    // "00 01 00 00" repeated: positions 4k read used = capacity = 256 and
    // positions 4k+1 used = capacity = 1. A passing position needs its bytes
    // 2 and 3 zero, so its neighbour at +2 cannot pass: this is as dense as
    // the probe allows.
    TOutFile out(path);
    Bytes block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = i % 4 == 1 ? 1 : 0;
    while (out.Written() < Size)
        out.Put(Bytes(block.begin(), block.begin() + std::min<int64_t>(Size - out.Written(), block.size())));
    out.Finish();
    return path;
}

std::string OneBigPayload(int64_t PayloadSize) {
    const std::string path = Cached("f-payload-" + std::to_string(PayloadSize) + ".qsk");
    if (fs::exists(path))
        return path;
    std::mt19937_64 rng(6);
    TOutFile out(path);
    out.Put(Header());
    Bytes chunks;
    for (int64_t done = 0; done < PayloadSize; done += 100 * 1024)
        Append(chunks, CompressedChunk(MailText(rng, static_cast<size_t>(std::min<int64_t>(100 * 1024, PayloadSize - done)))));
    Append(chunks, EndMarker());
    out.Put(SectionBytes({"Mail", "", {{"Big", "BIG.QSB", "", chunks, {}, {}}}, {}}));
    out.Finish();
    return path;
}

TPayloadPlace OneBigPayloadPlace(const std::string& Path) {
    TFileStream file(Path, TFileMode::OpenRead);
    TEntryList entries;
    ReadArchive(file, entries);
    if (entries.size() != 2)
        throw std::runtime_error("unexpected layout in " + Path);
    return {GetKeyNumber(*entries[1], fkOffset), GetKeyNumber(*entries[1], fkLength)};
}

} // namespace krevan::bench
