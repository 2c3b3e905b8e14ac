#pragma once
// Decoding one entry's payload into a fresh temporary file, and the path
// helpers that find the temporary directory and a unique name in it.

#include "payload/BckZIP.h"
#include "records/StringContainer.h"

#include <string>

namespace krevan {

// Decodes Entry's payload (fkOffset, fkLength) from Archive into Dest. The
// payload window is cut at the archive's end, so no header can make the
// decoder expect bytes the archive does not have. Returns a TDecodeCode; the
// report's offsets are relative to the payload's start.
int32_t DecodeEntry(TStream& Archive, const TStringContainer& Entry, TStream& Dest,
                    TDecodeReport* Report = nullptr, const TDecodeOptions& Options = {});

// Decodes Entry's payload (fkOffset, fkLength) from Archive into a new
// temporary file and returns its full path, or empty text when decoding did
// not succeed (the temporary file is then removed). With Options.Salvage a
// failed decoding that still wrote bytes hands its file on as well; the
// report's code tells it is incomplete. Raises EFOpenError when no temporary
// file can be created.
std::string ExtractToTemp(TStream& Archive, const TStringContainer& Entry,
                          TDecodeReport* Report = nullptr, const TDecodeOptions& Options = {});

// MakeTempName(GetTempDir()).
std::string NewTempFileName();
// The system temporary directory ($TMPDIR, else /tmp), as a full path ending
// in a separator; the current directory when that is not a directory.
std::string GetTempDir();
// Creates a new, empty, owner-only file named "vyx..." in Dir and returns its
// full path; never reuses or follows an existing name. When Dir will not do,
// falls back to a name in the current directory, created the same way; raises
// EFOpenError when that fails too.
std::string MakeTempName(const std::string& Dir);
// 1 an existing directory, 0 nothing by that name, -1 anything else.
int32_t PathKind(const std::string& Path);
// True when Text ends with exactly Suffix.
bool EndsWith(const std::string& Text, const std::string& Suffix);

// The name the save dialog proposes for an entry's fkFileName: MESSAGES.QSB
// and MESSAGES.QSI for those extensions (any letter case), else the name
// itself; DefaultExt is the extension in upper case without its dot.
struct TProposedName {
    std::string Name;
    std::string DefaultExt;
};
TProposedName ProposeSaveName(const std::string& FileName);

} // namespace krevan
