// Writes the seed corpora of the fuzz targets from our own archive writer.
#include "ArchiveWriter.h"

#include <filesystem>
#include <string>

using namespace krevan::testing;

// Takes the corpus root as its only argument and returns 2 otherwise; each fuzz target gets a
// subfolder named after it.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 2)
        return 2;
    const fs::path out(argv[1]);
    auto put = [&](const std::string& target, const std::string& name, const Bytes& b) {
        fs::create_directories(out / target);
        WriteFile((out / target / name).string(), b);
    };
    const BuiltArchive sample = BuildArchive(SampleSections());
    put("read_archive", "sample", sample.Data);
    // The first half of the archive, so the scan meets an end that cuts a record or payload.
    put("read_archive", "cut", Bytes(sample.Data.begin(), sample.Data.begin() + static_cast<std::ptrdiff_t>(sample.Data.size() / 2)));
    // The archive without its first four bytes.
    put("read_archive", "no-magic", Bytes(sample.Data.begin() + 4, sample.Data.end()));
    put("read_archive", "empty-section", BuildArchive({{"Empty", "", {}, {}}}).Data);
    put("read_archive", "folders", BuildArchive({{"FOLDERS", "", {{"T", "T.TRE", "", {}, {{"F", "F.QSB", "", StoredChunk(Text("f")), {}, {}}}, {}}}, {}}}).Data);

    // An op stream for the container target, read as op byte, key byte, then for a set a length
    // and text: set key 1 to "abc", set key 2 to "hello", save and reload, assign, then a load of
    // zero bytes.
    put("string_container", "ops", Concat({Text("\x00\x02\x03" "abc\x01\x03\x05" "hello\x03\x00\x04\x00\x02\x00\x00")}));
    // Op 2 with key byte 0 and tail length 0x20: the load reads the last min(size, 32) input
    // bytes, which end with the record form.
    put("string_container", "load", Concat({Text("\x02\x00\x20"), RecordForm({{1, "Inbox"}, {5, "IN.QSB"}})}));

    const Bytes data = Text("The quick brown fox jumps over the lazy dog, again and again and again.");
    put("decode_chunks", "stored", Concat({StoredChunk(data), EndMarker()}));
    put("decode_chunks", "compressed", ChunkStream(data, 20));
    put("decode_chunks", "mixed", Concat({StoredChunk(data), CompressedChunk(data), EndMarker(), Text("trailing")}));
    const Bytes z = CompressedChunk(data);
    // The compressed chunk without its 12-byte header; the target takes the first two of these
    // bytes, times four, as the room and the rest as packed data.
    put("inflate_differential", "one", Bytes(z.begin() + 12, z.end()));
    // Five bytes short, so zlib fails and the decoder must answer dcCorrupt.
    put("inflate_differential", "cut", Bytes(z.begin() + 12, z.end() - 5));
    return 0;
}
