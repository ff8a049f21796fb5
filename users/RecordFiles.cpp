#include "users/RecordFiles.h"

#include "platform/Errors.h"

namespace tw {

const char* const kReadBeyondEndOfFile = "Read beyond end of file";

void RaiseInOutError(DWORD code) {
    throw EInOutError(SysErrorText(code));
}

std::string ReadRecordFile(const std::string& path) {
    std::string contents;
    if (!ReadWholeFile(path, contents))
        RaiseInOutError(GetLastError());
    return contents;
}

TRecordFileWriter::TRecordFileWriter(const std::string& path) {
    if (!FWriter.Open(path))
        RaiseInOutError(GetLastError());
}

void TRecordFileWriter::Write(const void* record, std::size_t size) {
    if (!FWriter.Write(record, size))
        RaiseInOutError(GetLastError());
}

void TRecordFileWriter::Commit() {
    if (!FWriter.Commit())
        RaiseInOutError(GetLastError());
}

} // namespace tw
