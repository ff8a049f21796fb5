// Files and directories.
#pragma once

#include "platform/Windows.h"

#include <cstddef>
#include <string>

namespace tw {

// Renames a file; fails with ERROR_ALREADY_EXISTS when the target exists, and never replaces it.
BOOL MoveFile(const std::string& existing, const std::string& target);
BOOL DeleteFile(const std::string& path);
bool FileExists(const std::string& path); // an existing file that is not a directory
bool DirectoryExists(const std::string& path);
// Creates one directory; fails with ERROR_ALREADY_EXISTS when it exists, ERROR_PATH_NOT_FOUND
// when its parent does not.
BOOL CreateDirectory(const std::string& path);
// Creates a directory and every missing parent; true when it exists afterwards.
BOOL ForceDirectories(const std::string& path);

// Replaces a file atomically: the bytes go to a temporary file in the target's directory,
// which Commit flushes to disk and renames over the target. Until Commit succeeds the old
// file is untouched; a writer destroyed without a successful Commit removes its temporary
// file. A replaced file keeps the old one's permission bits.
class TAtomicFileWriter {
public:
    TAtomicFileWriter() = default;
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    // Starts the temporary file beside path; false with the last error set.
    BOOL Open(const std::string& path);
    // Appends bytes (buffered); false with the last error set, e.g. ERROR_DISK_FULL.
    BOOL Write(const void* data, std::size_t size);
    // Flushes, syncs and renames over the target; false with the last error set, in which
    // case the target is as it was.
    BOOL Commit();
    // Drops the temporary file; the target stays as it was.
    void Discard();

private:
    BOOL FlushBuffer();

    int fd_ = -1;
    std::string target_;
    std::string temp_;
    std::string buffer_;
};

// Replaces path with the given bytes atomically (see TAtomicFileWriter).
BOOL WriteFileAtomic(const std::string& path, const void* data, std::size_t size);

// Reads a whole file; false with the last error set.
BOOL ReadWholeFile(const std::string& path, std::string& contents);

} // namespace tw
