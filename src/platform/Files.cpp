/*
 * Supplies file-system helpers over POSIX calls, chiefly CommitFileCopy, which copies into a
 * randomly named file beside the destination, flushes it and renames it into place. Two local
 * guards tie cleanup to scope: TRemoveOnExit unlinks the partial file unless released, and
 * TCloseOnExit closes a descriptor unless closed first. Failures are raised as EFileError with the
 * path and the system's error text.
 */
#include "platform/Files.h"

#include "platform/FileStream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace krevan {

namespace {

int OpenRetry(const char* Path, int Flags, mode_t Mode) {
    int fd;
    do {
        fd = ::open(Path, Flags, Mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int Fd, const uint8_t* Data, size_t Count) {
    while (Count > 0) {
        const ssize_t n = ::write(Fd, Data, Count);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is treated as a failure so the loop cannot spin on it.
        if (n <= 0)
            return false;
        Data += n;
        Count -= static_cast<size_t>(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& FullPath) {
    const size_t slash = FullPath.rfind('/');
    // Example: '/a/b' gives '/a' and '/a' gives '/', since a slash at index 0 is the root.
    return slash == 0 ? "/" : FullPath.substr(0, slash);
}

[[noreturn]] void Raise(const std::string& What, const std::string& Path, int Error) {
    throw EFileError(What + " \"" + Path + "\": " + SystemErrorText(Error));
}

// Removes the partial file unless released.
class TRemoveOnExit {
public:
    explicit TRemoveOnExit(std::string Path) : FPath(std::move(Path)) {}
    ~TRemoveOnExit() {
        if (!FPath.empty())
            ::unlink(FPath.c_str());
    }
    void Release() { FPath.clear(); }

private:
    std::string FPath;
};

class TCloseOnExit {
public:
    explicit TCloseOnExit(int Fd) : FFd(Fd) {}
    ~TCloseOnExit() {
        if (FFd >= 0)
            ::close(FFd);
    }
    // Closes now; false (errno set) when the close reports a failed write.
    bool Close() {
        // The descriptor is cleared before closing so the destructor never closes it again, even
        // when close fails.
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

} // namespace

std::string SystemErrorText(int Error) { return std::strerror(Error); }

std::string GetEnvironment(const std::string& Name) {
    const char* value = std::getenv(Name.c_str());
    return value ? value : "";
}

TPathKind QueryPathKind(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0)
        return errno == ENOENT ? TPathKind::Missing : TPathKind::Other;
    return S_ISDIR(st.st_mode) ? TPathKind::Directory : TPathKind::Other;
}

int CreateNewFile(const std::string& Path) {
    const int fd = OpenRetry(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

void MakeDirectory(const std::string& Path) {
    // 0777 leaves the final permissions to the umask.
    if (::mkdir(Path.c_str(), 0777) == 0)
        return;
    const int err = errno;
    struct stat st {};
    // lstat: a link placed where a folder should be could lead writes elsewhere.
    if (err == EEXIST && ::lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    // An existing name that is not a directory, or is a link, is reported as ENOTDIR instead of
    // EEXIST.
    Raise("Cannot create the folder", Path, err == EEXIST ? ENOTDIR : err);
}

uint64_t RandomNumber() {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value))
        return value;
    // Used only when getrandom does not return all eight bytes; seeded once per process.
    static std::mt19937_64 fallback{std::random_device{}()};
    return fallback();
}

bool DeleteFile(const std::string& Path) { return ::unlink(Path.c_str()) == 0; }

void CommitFileCopy(const std::string& Source, const std::string& Destination, bool ReplaceExisting) {
    const std::string dest = ExpandFileName(Destination);
    struct stat destStat {};
    const bool destExists = ::stat(dest.c_str(), &destStat) == 0;
    if (destExists && S_ISDIR(destStat.st_mode))
        Raise("Cannot write", dest, EISDIR);
    if (destExists && !ReplaceExisting)
        Raise("Cannot write", dest, EEXIST);

    const int in = OpenRetry(Source.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0)
        Raise("Cannot read", Source, errno);
    TCloseOnExit closeIn(in);

    // The new file sits beside the destination so the rename stays within one
    // file system; 0666 lets the user's umask decide its permissions.
    const std::string dir = DirectoryOf(dest);
    std::string partial;
    int out = -1;
    // Only a name collision (EEXIST) tries another random name, up to 100 times; any other open
    // error raises at once. The name is '/.vyx', 12 hex digits from 48 random bits, and '.tmp'.
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "/.vyx%012llx.tmp",
                      static_cast<unsigned long long>(RandomNumber() & 0xFFFFFFFFFFFFull));
        partial = dir + name;
        out = OpenRetry(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out < 0 && errno != EEXIST)
            Raise("Cannot write", dest, errno);
    }
    if (out < 0)
        Raise("Cannot write", dest, EEXIST);
    // Declared before closeOut, so on unwinding the descriptor is closed first and the partial
    // file removed afterwards.
    TRemoveOnExit removePartial(partial);
    TCloseOnExit closeOut(out);
    if (destExists)
        ::fchmod(out, destStat.st_mode & 07777); // a replaced file keeps its permissions

    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Raise("Cannot read", Source, errno);
        if (n == 0)
            break;
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n)))
            Raise("Cannot write", dest, errno ? errno : ENOSPC);
    }
    // The data reaches the device before the new file takes the destination's name, and close is
    // checked because it can report a failed write.
    if (::fsync(out) != 0)
        Raise("Cannot write", dest, errno);
    if (!closeOut.Close())
        Raise("Cannot write", dest, errno);

    int renamed;
    bool viaLink = false;
    if (ReplaceExisting)
        renamed = ::rename(partial.c_str(), dest.c_str());
    else {
        renamed = ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE);
        // File systems without that flag: a hard link also refuses an existing name.
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS) && ::link(partial.c_str(), dest.c_str()) == 0) {
            renamed = 0;
            viaLink = true; // the partial name is then removed on exit
        }
    }
    if (renamed != 0)
        Raise("Cannot write", dest, errno);
    // After a rename the partial name no longer exists, so the guard must not unlink anything.
    if (!viaLink)
        removePartial.Release();

    // Make the rename itself durable; a failure here loses nothing already named.
    const int dirFd = OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace krevan
