#pragma once
// File operations beyond streams.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace krevan {

// Raised when a file operation fails; the message says which file and why.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Copies Source to Destination atomically: the bytes go to a new file beside
// Destination, are flushed, and the new file is renamed over Destination. On
// any failure Destination is exactly as it was and no partial file remains.
// A Destination that is a directory is refused. Raises EFileError.
// With ReplaceExisting false an existing Destination is refused as well, and
// the check cannot race with another writer (the final rename will not
// replace a file).
void CommitFileCopy(const std::string& Source, const std::string& Destination,
                    bool ReplaceExisting = true);

// Removes a file; false when it could not be removed.
bool DeleteFile(const std::string& Path);

// Removes a file this program created on every path that does not hand it on.
class TTempFileGuard {
public:
    explicit TTempFileGuard(std::string Path) : FPath(std::move(Path)) {}
    ~TTempFileGuard() {
        if (!FPath.empty())
            DeleteFile(FPath);
    }
    TTempFileGuard(const TTempFileGuard&) = delete;
    TTempFileGuard& operator=(const TTempFileGuard&) = delete;
    const std::string& Path() const { return FPath; }
    std::string Release() { return std::exchange(FPath, std::string()); }

private:
    std::string FPath;
};

// What a path names. Symbolic links are followed.
enum class TPathKind { Missing, Directory, Other };
TPathKind QueryPathKind(const std::string& Path);

// The value of an environment variable; empty when unset.
std::string GetEnvironment(const std::string& Name);

// Creates Path as a new, empty file readable and writable by its owner only,
// never through a symbolic link and never over an existing file. Returns 0 on
// success, else the system's error number (EEXIST when the name is taken).
int CreateNewFile(const std::string& Path);

// Creates the directory Path, or accepts it when it already is a directory
// (not a symbolic link to one). Raises EFileError otherwise.
void MakeDirectory(const std::string& Path);

// A number from the system's random source, for unique names.
uint64_t RandomNumber();

// The system's text for an error number.
std::string SystemErrorText(int Error);

} // namespace krevan
