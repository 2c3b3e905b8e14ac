#pragma once
// File operations beyond streams.

#include <stdexcept>
#include <string>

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
void CommitFileCopy(const std::string& Source, const std::string& Destination);

// Removes a file; false when it could not be removed.
bool DeleteFile(const std::string& Path);

} // namespace krevan
