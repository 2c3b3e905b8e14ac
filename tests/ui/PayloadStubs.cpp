// TEMPORARY stand-ins for the payload library and the file-commit helpers,
// linked only while the krevan_payload target does not exist yet, so the
// window and its tests build and run. Delete this file (and the fallback in
// src/ui/CMakeLists.txt) once the payload branch is merged.
//
// They follow the declared contracts closely enough for the window's tests:
// chunks are verified one by one, decoding stops at the first bad chunk, and
// with Salvage the verified part is handed on (salvage adds nothing of the bad
// chunk itself here).

#include "payload/BckZIP.h"
#include "payload/Extract.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "records/Keys.h"
#include "records/Numbers.h"
#include "records/PartialStream.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace krevan {

// Nothing to prepare here: BufferCrc takes its CRC from zlib's crc32.
void BuildCrcTable() {}

// zlib's crc32 ends with an inversion; XORing the result with 0xFFFFFFFF undoes it, giving the
// checksum without final inversion that chunk headers carry. An empty buffer gives 0xFFFFFFFF, the
// same value that path would yield.
uint32_t BufferCrc(const void* Buffer, int64_t Length) {
    if (Length <= 0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(
               ::crc32(0, static_cast<const Bytef*>(Buffer), static_cast<uInt>(Length))) ^
           0xFFFFFFFFu;
}

const char* DecodeCodeText(int32_t Code) {
    switch (Code) {
    case dcOk:
        return "ok";
    case dcWriteFailed:
        return "write failed";
    case dcTruncated:
        return "truncated";
    case dcCorrupt:
        return "corrupt";
    case dcCancelled:
        return "cancelled";
    }
    return "unknown";
}

int32_t DecodeChunks(TStream& Source, TStream& Dest, TDecodeReport* Report,
                     const TDecodeOptions& Options) {
    TDecodeReport local;
    TDecodeReport& r = Report ? *Report : local;
    // The report is reset first, so earlier results never carry into this run; without a caller's
    // report, a local one collects the results.
    r = TDecodeReport{};
    const int64_t total = Source.Size();
    Source.SetPosition(0);
    // FailedChunk is the count of chunks already verified, which is the zero-based index of the
    // failing one: after two good chunks, a bad third gives 2.
    auto fail = [&](int32_t code, int64_t at, const std::string& why) {
        r.Code = code;
        r.FailedChunk = r.Chunks;
        r.FailedOffset = at;
        r.Reason = why;
        return code;
    };
    while (true) {
        const int64_t at = Source.Position();
        uint8_t h[12];
        const int64_t got = Source.Read(h, 12);
        // End of input exactly at a header boundary ends decoding cleanly, as does a header with
        // both sizes zero.
        if (got == 0)
            break;
        if (got != 12)
            return fail(dcTruncated, at, "the chunk header is cut short");
        // A header is 12 little-endian bytes: raw size, packed size, then the CRC of the raw
        // bytes.
        const int32_t raw = GetLE32(h), packed = GetLE32(h + 4);
        const uint32_t crc = static_cast<uint32_t>(GetLE32(h + 8));
        if (raw == 0 && packed == 0)
            break;
        if (raw < 0 || packed < 0)
            return fail(dcCorrupt, at, "the chunk header holds a negative size");
        // A packed size of 0 marks a stored chunk whose raw bytes follow directly; otherwise
        // packed bytes follow and must inflate to exactly raw bytes.
        std::vector<uint8_t> in(static_cast<size_t>(packed ? packed : raw));
        if (Source.Read(in.data(), static_cast<int64_t>(in.size())) !=
            static_cast<int64_t>(in.size()))
            return fail(dcTruncated, at, "the chunk data is cut short");
        std::vector<uint8_t> out;
        if (packed) {
            out.resize(static_cast<size_t>(raw));
            uLongf n = static_cast<uLongf>(raw);
            if (::uncompress(out.data(), &n, in.data(), static_cast<uLong>(in.size())) != Z_OK ||
                n != static_cast<uLongf>(raw))
                return fail(dcCorrupt, at, "the compressed data does not decode");
        } else {
            out = std::move(in);
        }
        // The checksum is taken over the decoded bytes, so stored and compressed chunks are
        // checked alike.
        if (BufferCrc(out.data(), static_cast<int64_t>(out.size())) != crc)
            return fail(dcCorrupt, at, "the checksum does not match");
        if (Dest.Write(out.data(), static_cast<int64_t>(out.size())) !=
            static_cast<int64_t>(out.size()))
            return fail(dcWriteFailed, at, "the temporary file took fewer bytes than offered");
        ++r.Chunks;
        r.VerifiedBytes += static_cast<int64_t>(out.size());
        // Progress is reported after each verified chunk with the source position and total size;
        // a false answer stops the run with dcCancelled at the current position.
        if (Options.Progress && !Options.Progress(Source.Position(), total))
            return fail(dcCancelled, Source.Position(), "cancelled");
    }
    return dcOk;
}

std::string GetTempDir() {
    const char* env = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, and a trailing slash is added so that names can
    // be appended directly.
    std::string dir = env && *env ? env : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::string NewTempFileName() {
    std::string name = GetTempDir() + "vyxXXXXXX";
    // mkstemp creates the file under a unique name; it is closed at once, leaving an empty file
    // that reserves the name.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw EFOpenError(name, std::strerror(errno));
    ::close(fd);
    return name;
}

std::string ExtractToTemp(TStream& Archive, const TStringContainer& Entry, TDecodeReport* Report,
                          const TDecodeOptions& Options) {
    TDecodeReport local;
    TDecodeReport& r = Report ? *Report : local;
    const std::string tmp = NewTempFileName();
    int32_t code;
    {
        // The destination is closed at the end of this block, before the file is unlinked or
        // handed on.
        TFileStream dest(tmp, TFileMode::OpenReadWrite);
        // Decoding sees only the entry's payload: the window of the archive starting at its
        // fkOffset and running for fkLength bytes.
        TPartialStream w(Archive, GetKeyNumber(Entry, fkOffset), GetKeyNumber(Entry, fkLength));
        code = DecodeChunks(w, dest, &r, Options);
    }
    // A complete decode is handed on. With Salvage, so are truncated or corrupt ones with their
    // verified prefix, but never a cancelled run or a failed write. Otherwise the file is removed
    // and an empty name is returned.
    const bool handOn =
        code == dcOk || (Options.Salvage && code != dcCancelled && code != dcWriteFailed);
    if (!handOn) {
        ::unlink(tmp.c_str());
        return {};
    }
    return tmp;
}

TProposedName ProposeSaveName(const std::string& FileName) {
    const size_t dot = FileName.rfind('.');
    const size_t sep = FileName.find_last_of("\\:");
    std::string ext;
    // A dot counts only after the last backslash or colon. "MAIL\INBOX.qsb" gives ".QSB", so the
    // name becomes MESSAGES.QSB with default extension "QSB", while "A.B\C" has no extension and
    // is kept as is.
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep))
        ext = UpperAscii(FileName.substr(dot));
    std::string name = FileName;
    if (ext == ".QSB")
        name = "MESSAGES.QSB";
    else if (ext == ".QSI")
        name = "MESSAGES.QSI";
    return {name, ext.empty() ? std::string() : ext.substr(1)};
}

void CommitFileCopy(const std::string& Source, const std::string& Destination) {
    struct stat st {};
    if (::stat(Destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw EFileError("\"" + Destination + "\" is a directory");
    const size_t slash = Destination.rfind('/');
    // The copy is written beside the destination, so the final rename stays within one directory
    // and replaces the target in one step.
    std::string tmp =
        (slash == std::string::npos ? std::string() : Destination.substr(0, slash + 1)) +
        ".krevan-XXXXXX";
    const int out = ::mkstemp(tmp.data());
    if (out < 0)
        throw EFileError("Cannot create a file beside \"" + Destination + "\". " +
                         std::strerror(errno));
    const int in = ::open(Source.c_str(), O_RDONLY);
    bool ok = in >= 0;
    int err = ok ? 0 : errno;
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            err = errno;
        }
    }
    if (in >= 0)
        ::close(in);
    // Data is flushed to disk before the rename, so the renamed file holds data already written
    // out.
    if (ok && ::fsync(out) != 0) {
        ok = false;
        err = errno;
    }
    ::close(out);
    if (ok && ::rename(tmp.c_str(), Destination.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // Any failure removes the partial copy and throws with the errno of the failing step; the
    // destination is changed only by a successful rename.
    if (!ok) {
        ::unlink(tmp.c_str());
        throw EFileError("Cannot write \"" + Destination + "\". " + std::strerror(err));
    }
}

// Returns true only when the file was removed.
bool DeleteFile(const std::string& Path) {
    return ::unlink(Path.c_str()) == 0;
}

} // namespace krevan
