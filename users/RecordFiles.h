// Reading and writing the record files the service reads ("users.dat", "iprules.rec"):
// bulk reads, and writes that replace the file atomically, failures raised as the runtime's
// input/output error.
#pragma once

#include "platform/Files.h"
#include "platform/SysUtils.h"

#include <string>

namespace tw {

// The text of the input/output error for a record file that ends inside a record.
extern const char* const kReadBeyondEndOfFile;

// Raises EInOutError with the platform's text for code.
[[noreturn]] void RaiseInOutError(DWORD code);

// The whole file; raises EInOutError when it cannot be read.
std::string ReadRecordFile(const std::string& path);

// Writes a record file through a temporary file that replaces the target only on Commit, so
// a failure at any step leaves the old file as it was. Every failure raises EInOutError.
class TRecordFileWriter {
public:
    explicit TRecordFileWriter(const std::string& path);
    TRecordFileWriter(const TRecordFileWriter&) = delete;
    TRecordFileWriter& operator=(const TRecordFileWriter&) = delete;

    void Write(const void* record, std::size_t size);
    void Commit();

private:
    TAtomicFileWriter FWriter;
};

} // namespace tw
