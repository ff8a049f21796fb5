/*
 * Wraps a read-only descriptor for sequential reading. Open records the size and hints sequential
 * access. Read fills the buffer fully unless the file ends first. Close resets both fields and is
 * run by the destructor and at the start of each Open.
 */
#include "platform/FileReader.h"

#include "platform/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

TFileReader::~TFileReader() {
    Close();
}

BOOL TFileReader::Open(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return FailFromErrno();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // errno is saved before Close, whose close call may overwrite it.
        int err = errno;
        Close();
        return FailFromErrno(err);
    }
    // A directory opens for reading on POSIX, so it is refused here with ERROR_ACCESS_DENIED.
    if (S_ISDIR(st.st_mode)) {
        Close();
        return FailWith(ERROR_ACCESS_DENIED);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return TRUE;
}

BOOL TFileReader::Read(void* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    if (fd_ < 0)
        return FailWith(ERROR_INVALID_HANDLE);
    char* bytes = static_cast<char*>(buffer);
    while (done < size) {
        ssize_t n = ::read(fd_, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FailFromErrno();
        }
        // Zero bytes means end of file, and done then falls short of size. EINTR retries instead
        // of failing.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return TRUE;
}

void TFileReader::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    size_ = 0;
}

} // namespace tw
