/*
 * Decodes one archive entry's payload, either into a given stream or into a newly created
 * temporary file, and supplies the path helpers this needs. DecodeEntry cuts the entry's offset
 * and length window out of the archive and hands it to DecodeChunks. ExtractToTemp asks
 * NewTempFileName for a fresh file; GetTempDir picks the directory and MakeTempName the name,
 * creating the file exclusively. The file's path is handed back only on success or on usable
 * salvage. ProposeSaveName suggests a save name from an entry's file extension.
 */
#include "payload/Extract.h"

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "records/Keys.h"
#include "records/Numbers.h"
#include "records/PartialStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace krevan {

namespace {

constexpr const char* kTempPrefix = "vyx";
// Random names tried in the temp directory before the fallback.
constexpr int kTempAttempts = 100;

std::string TempName(uint64_t Number) {
    char name[32];
    // The number is cast to unsigned first, so only the bits that fit there shape the name.
    std::snprintf(name, sizeof name, "%s%X.tmp", kTempPrefix, static_cast<unsigned>(Number));
    return name;
}

} // namespace

int32_t DecodeEntry(TStream& Archive, const TStringContainer& Entry, TStream& Dest, TDecodeReport* Report,
                    const TDecodeOptions& Options) {
    // A negative offset or length counts as 0.
    const int64_t offset = std::max<int64_t>(GetKeyNumber(Entry, fkOffset), 0);
    int64_t length = std::max<int64_t>(GetKeyNumber(Entry, fkLength), 0);
    // The window never reaches past the archive, so the decoder's size checks
    // see the bytes that really exist.
    const int64_t archiveSize = Archive.Size();
    // For example, a 1000-byte archive with offset 900 and length 500 gives length 100; an offset
    // past the end gives 0.
    length = std::clamp<int64_t>(length, 0, std::max<int64_t>(archiveSize - offset, 0));
    TPartialStream window(Archive, offset, length);
    return DecodeChunks(window, Dest, Report, Options);
}

std::string ExtractToTemp(TStream& Archive, const TStringContainer& Entry, TDecodeReport* Report,
                          const TDecodeOptions& Options) {
    TTempFileGuard guard(NewTempFileName());
    // Opened as the file just created; O_NOFOLLOW keeps a link swapped in for
    // it from redirecting the output.
    TFileStream dest(guard.Path(), TFileMode::OpenReadWrite);

    TDecodeReport local;
    TDecodeReport& report = Report ? *Report : local;
    const int32_t code = DecodeEntry(Archive, Entry, dest, &report, Options);
    // With Salvage the partial output is handed on too; the report tells it
    // is incomplete.
    if (code == dcOk || (Options.Salvage && code != dcCancelled && report.VerifiedBytes + report.SalvagedBytes > 0))
        return guard.Release();
    // An empty path means no file is handed out; a cancelled decode is never kept, even with
    // Salvage.
    return {};
}

std::string NewTempFileName() { return MakeTempName(GetTempDir()); }

std::string GetTempDir() {
    // TMPDIR comes first, then /tmp; an empty value, or one that is not a directory, is skipped.
    for (const std::string& candidate : {GetEnvironment("TMPDIR"), std::string("/tmp")}) {
        if (candidate.empty())
            continue;
        std::string s = ExpandFileName(candidate);
        if (PathKind(s) != 1)
            continue;
        if (!EndsWith(s, "/"))
            s += '/';
        return s;
    }
    // The last resort is the current directory.
    return ExpandFileName("./");
}

std::string MakeTempName(const std::string& Dir) {
    std::string dir = Dir;
    if (!dir.empty() && !EndsWith(dir, "/"))
        dir += '/';
    int lastError = 0;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const std::string name = ExpandFileName(dir + TempName(RandomNumber()));
        lastError = CreateNewFile(name);
        if (lastError == 0)
            return name;
        // Only a name that already exists is worth retrying; any other error will likely repeat,
        // so the loop stops early.
        if (lastError != EEXIST)
            break;
    }
    // Fallback: a name in the current directory, also created exclusively, so
    // a file that happens to exist there is never taken over.
    const std::string fallback = ExpandFileName(TempName(RandomNumber() & 0xFFFF));
    const int err = CreateNewFile(fallback);
    if (err != 0)
        throw EFOpenError(fallback, SystemErrorText(err));
    (void)lastError;
    return fallback;
}

int32_t PathKind(const std::string& Path) {
    std::string s = ExpandFileName(Path);
    // A trailing slash is dropped, except from "/" itself.
    if (s.size() > 1 && EndsWith(s, "/"))
        s.pop_back();
    // Returns 1 for a directory, 0 when missing, and -1 for anything else, such as a regular file.
    switch (QueryPathKind(s)) {
    case TPathKind::Directory:
        return 1;
    case TPathKind::Missing:
        return 0;
    default:
        return -1;
    }
}

bool EndsWith(const std::string& Text, const std::string& Suffix) {
    return Text.size() >= Suffix.size() && Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

TProposedName ProposeSaveName(const std::string& FileName) {
    std::string ext;
    const size_t dot = FileName.rfind('.');
    // A dot counts only after the last separator: "a.b/c" has no extension.
    const size_t sep = FileName.find_last_of("\\/:");
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep))
        ext = UpperAscii(FileName.substr(dot));
    // The extension is kept uppercased and without its dot: "x.qsb" gives "QSB" and the name
    // "MESSAGES.QSB".
    TProposedName out{FileName, ext.empty() ? std::string() : ext.substr(1)};
    if (ext == ".QSB")
        out.Name = "MESSAGES.QSB";
    else if (ext == ".QSI")
        out.Name = "MESSAGES.QSI";
    return out;
}

} // namespace krevan
