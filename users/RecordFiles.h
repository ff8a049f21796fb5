// Reading and writing the record files the service reads ("users.dat", "iprules.rec"):
// bulk reads, and writes that replace the file atomically, failures raised as the runtime's
// input/output error.
#pragma once

#include "platform/FileReader.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

#include <functional>
#include <string>
#include <vector>

namespace tw {

// The text of the input/output error for a record file that ends inside a record.
extern const char* const kReadBeyondEndOfFile;

// Raises EInOutError with the platform's text for code.
[[noreturn]] void RaiseInOutError(DWORD code);

// Reads a file of fixed-size records in large pieces, never holding the whole file. Every
// failure raises EInOutError.
class TRecordFileReader {
public:
    explicit TRecordFileReader(const std::string& path);

    std::uint64_t Size() const { return FReader.Size(); }
    // Hands each whole record, in order, to take; a file that ends inside a record raises
    // kReadBeyondEndOfFile after the whole records before it were taken.
    void ReadRecords(std::size_t recordSize, const std::function<void(const char*)>& take);

private:
    TFileReader FReader;
};

// Writes a record file through a temporary file that replaces the target only on Commit, so
// a failure at any step leaves the old file as it was. Records are gathered into pieces of a
// couple of megabytes and each piece goes to the file in one write. Every failure raises
// EInOutError.
class TRecordFileWriter {
public:
    explicit TRecordFileWriter(const std::string& path);
    TRecordFileWriter(const TRecordFileWriter&) = delete;
    TRecordFileWriter& operator=(const TRecordFileWriter&) = delete;

    // Room for the next record of size bytes, to be filled in place before the next call.
    char* Append(std::size_t size);
    void Write(const void* record, std::size_t size);
    void Commit();

private:
    void WritePiece();

    TAtomicFileWriter FWriter;
    std::vector<char> FPiece;
    std::size_t FUsed = 0;
};

} // namespace tw
