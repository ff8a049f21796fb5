/*
 * Implements file and directory helpers over POSIX calls, reporting failures through FailWith and
 * FailFromErrno. TAtomicFileWriter writes into a mkostemp temporary beside the target and buffers
 * up to kWriteBufferSize bytes. Commit flushes, fsyncs, closes and renames over the target, then
 * syncs the directory. Discard, run by the destructor and by Open, closes and unlinks any
 * temporary. Write and Commit fail with ERROR_INVALID_HANDLE unless Open succeeded.
 */
#include "platform/Files.h"

#include "platform/Errors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw {

namespace {

constexpr std::size_t kWriteBufferSize = 1 << 20;

// "a/b" gives "a", "/a" gives "/", and a name without a slash gives ".".
std::string DirectoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Loops because write may take fewer bytes than asked. On a non-EINTR error it returns false with
// errno left for the caller.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Syncing the directory makes a rename in it durable; an open failure is silently skipped.
void SyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

BOOL MoveFile(const std::string& existing, const std::string& target) {
    if (::syscall(SYS_renameat2, AT_FDCWD, existing.c_str(), AT_FDCWD, target.c_str(),
                  1 /* RENAME_NOREPLACE */) == 0)
        return TRUE;
    // EINVAL or ENOSYS means the no-replace flag is unsupported. Any other error, such as EEXIST,
    // is reported.
    if (errno != EINVAL && errno != ENOSYS)
        return FailFromErrno();
    // File systems without the no-replace rename: a hard link fails on an existing target.
    if (::link(existing.c_str(), target.c_str()) != 0)
        return FailFromErrno();
    // If this unlink fails, both names still point to the file.
    if (::unlink(existing.c_str()) != 0)
        return FailFromErrno();
    return TRUE;
}

BOOL DeleteFile(const std::string& path) {
    struct stat st {};
    // lstat means a symlink to a directory is unlinked as a link rather than refused.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return FailWith(ERROR_ACCESS_DENIED);
    if (::unlink(path.c_str()) != 0)
        return FailFromErrno();
    return TRUE;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

BOOL CreateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == ENOENT)
            return FailWith(ERROR_PATH_NOT_FOUND);
        return FailFromErrno();
    }
    return TRUE;
}

BOOL ForceDirectories(const std::string& path) {
    if (path.empty())
        return FailWith(ERROR_PATH_NOT_FOUND);
    if (DirectoryExists(path))
        return TRUE;
    std::string parent = DirectoryOf(path);
    // For "a/b/c" with only "a" present, "a/b" is made before "a/b/c". Recursion stops at "." or
    // "/", whose parent is itself.
    if (parent != path && parent != "." && !DirectoryExists(parent) && !ForceDirectories(parent))
        return FALSE;
    // EEXIST is tolerated; the final check then refuses a non-directory of that name.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return FailFromErrno();
    return DirectoryExists(path) ? TRUE : FailWith(ERROR_PATH_NOT_FOUND);
}

TAtomicFileWriter::~TAtomicFileWriter() {
    Discard();
}

BOOL TAtomicFileWriter::Open(const std::string& path) {
    Discard();
    target_ = path;
    temp_ = path + ".tmp-XXXXXX";
    // mkostemp rewrites the six X's in place, so temp_ holds the real name for the later rename or
    // unlink.
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        int err = errno;
        temp_.clear();
        return FailFromErrno(err);
    }
    struct stat st {};
    mode_t mode = 0644;
    // An existing target's permission bits are copied; a new file gets 0644.
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    ::fchmod(fd_, mode);
    buffer_.clear();
    buffer_.reserve(kWriteBufferSize);
    return TRUE;
}

BOOL TAtomicFileWriter::FlushBuffer() {
    if (!buffer_.empty()) {
        if (!WriteAll(fd_, buffer_.data(), buffer_.size()))
            return FailFromErrno();
        buffer_.clear();
    }
    return TRUE;
}

BOOL TAtomicFileWriter::Write(const void* data, std::size_t size) {
    if (fd_ < 0)
        return FailWith(ERROR_INVALID_HANDLE);
    const char* bytes = static_cast<const char*>(data);
    // With 900 KiB buffered, a 200 KiB write flushes first, then buffers. After the flush, a write
    // of 1 MiB or more goes straight to the file.
    if (buffer_.size() + size > kWriteBufferSize) {
        if (!FlushBuffer())
            return FALSE;
        if (size >= kWriteBufferSize)
            return WriteAll(fd_, bytes, size) ? TRUE : FailFromErrno();
    }
    buffer_.append(bytes, size);
    return TRUE;
}

BOOL TAtomicFileWriter::Commit() {
    if (fd_ < 0)
        return FailWith(ERROR_INVALID_HANDLE);
    if (!FlushBuffer() || ::fsync(fd_) != 0) {
        int err = errno;
        // Discard closes and unlinks the temporary; errno is saved first because its calls may
        // change it.
        Discard();
        return FailFromErrno(err);
    }
    int fd = fd_;
    // fd_ is cleared before close, so the cleanup below unlinks the temporary by hand.
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        return FailFromErrno(err);
    }
    temp_.clear();
    SyncDirectory(DirectoryOf(target_));
    return TRUE;
}

void TAtomicFileWriter::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    buffer_.clear();
}

BOOL WriteFileAtomic(const std::string& path, const void* data, std::size_t size) {
    TAtomicFileWriter writer;
    // On a failed step the writer's destructor discards the temporary.
    return writer.Open(path) && writer.Write(data, size) && writer.Commit();
}

BOOL ReadWholeFile(const std::string& path, std::string& contents) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FailFromErrno();
    contents.clear();
    struct stat st {};
    // The size only reserves memory; the loop reads until end of file, so a zero or stale stat
    // size is still read whole.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        contents.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            return FailFromErrno(err);
        }
        if (n == 0)
            break;
        contents.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return TRUE;
}

} // namespace tw
