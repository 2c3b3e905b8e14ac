#pragma once
// A stream over an operating-system file.

#include "platform/Stream.h"

#include <string>

namespace krevan {

enum class TFileMode {
    OpenRead,        // an existing file, read only; others may read and write it too
    OpenReadWrite,   // an existing file, read and write, never truncated
    CreateExclusive, // a new file only (never an existing one, never through a
                     // symbolic link), readable and writable by its owner only
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError when the file cannot be opened.
    TFileStream(const std::string& FileName, TFileMode Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override;
    bool CanReadAt() const override { return true; }
    std::string LastErrorText() const override { return FLastError; }
    int64_t ReadAt(int64_t Pos, void* Buffer, int64_t Count) override;

    const std::string& FileName() const { return FFileName; }
    // Flushes written data to the device; raises EStreamError on failure.
    void Sync();

private:
    std::string FFileName;
    int FHandle = -1;
    int64_t FPosition = 0;
    std::string FLastError;
};

// The absolute form of a path (relative to the current directory), without
// resolving symbolic links; "." and ".." components are folded.
std::string ExpandFileName(const std::string& Path);

} // namespace krevan
