/*
 * Wraps a POSIX file descriptor as a stream that keeps its own position and reads and writes at it
 * with pread and pwrite, so the descriptor's own offset is never used. Reads raise EStreamError
 * only when nothing was read; writes never raise and leave the reason in FLastError.
 * ExpandFileName makes names absolute, and the constructor stores that form for its messages.
 */
#include "platform/FileStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace krevan {

namespace {

std::string SystemReason(int err) { return std::strerror(err); }

} // namespace

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode)
    : FFileName(ExpandFileName(FileName)) {
    int flags = O_CLOEXEC;
    switch (Mode) {
    case TFileMode::OpenRead:
        flags |= O_RDONLY;
        break;
    case TFileMode::OpenReadWrite:
        flags |= O_RDWR | O_NOFOLLOW;
        break;
    case TFileMode::CreateExclusive:
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    }
    do {
        // 0600 matters only for CreateExclusive, the one mode with O_CREAT; an open interrupted by
        // a signal is retried.
        FHandle = ::open(FFileName.c_str(), flags, 0600);
    } while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0)
        throw EFOpenError(FFileName, SystemReason(errno));
    struct stat st {};
    // A read-only open succeeds on a directory, so a directory is refused here, with the handle
    // closed before raising.
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError(FFileName, SystemReason(EISDIR));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    const int64_t done = ReadAt(FPosition, Buffer, Count);
    FPosition += done;
    return done;
}

int64_t TFileStream::ReadAt(int64_t Pos, void* Buffer, int64_t Count) {
    if (Count <= 0 || Pos < 0)
        return 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::pread(FHandle, out + done, static_cast<size_t>(Count - done),
                                  static_cast<off_t>(Pos + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // An error after some bytes were read returns what was read instead of raising.
            if (done > 0)
                break;
            throw EStreamError("Read error on \"" + FFileName + "\": " + SystemReason(errno));
        }
        // Zero means end of file, so a read past the end returns fewer bytes than asked, down to
        // 0.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition < 0)
        return 0;
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::pwrite(FHandle, in + done, static_cast<size_t>(Count - done),
                                   static_cast<off_t>(FPosition + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FLastError = SystemReason(errno); // a short count tells the caller; this tells why
            break;
        }
        if (n == 0)
            break;
        done += n;
    }
    FPosition += done;
    return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    // Size calls fstat each time, so a seek from the end uses the file's current length.
    FPosition = SeekTarget(FPosition, Offset, Origin, [this] { return Size(); });
    return FPosition;
}

int64_t TFileStream::Size() {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0)
        throw EStreamError("Cannot read the size of \"" + FFileName + "\": " + SystemReason(errno));
    return static_cast<int64_t>(st.st_size);
}

void TFileStream::Sync() {
    if (::fsync(FHandle) != 0)
        throw EStreamError("Cannot write \"" + FFileName + "\": " + SystemReason(errno));
}

std::string ExpandFileName(const std::string& Path) {
    std::string full;
    if (!Path.empty() && Path[0] == '/') {
        full = Path;
    } else {
        std::vector<char> cwd(4096);
        // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles until it
        // fits; any other failure returns Path unchanged.
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE)
                return Path;
            cwd.resize(cwd.size() * 2);
        }
        full = std::string(cwd.data()) + "/" + Path;
    }
    // Fold "." and ".." and repeated separators; keep a trailing separator.
    const bool trailing = full.size() > 1 && full.back() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos)
            j = full.size();
        std::string part = full.substr(i, j - i);
        // '..' drops the last kept component and is ignored at the root, so '/..' becomes '/'.
        // Example: current directory /home/u and 'a/../b/./c' give /home/u/b/c.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    // Every component was folded away, or the path was the root itself.
    if (out.empty())
        return "/";
    if (trailing)
        out += "/";
    return out;
}

} // namespace krevan
