/*
 * Implements the record-file reader and writer. The reader pulls pieces of whole records and hands
 * each one on in order. The writer gathers records in a buffer that it flushes to a temporary file
 * until Commit replaces the target. Every failure raises the runtime's input/output error with the
 * platform's text for the last error code.
 */
#include "users/RecordFiles.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tw {

const char* const kReadBeyondEndOfFile = "Read beyond end of file";

void RaiseInOutError(DWORD code) {
    throw EInOutError(SysErrorText(code));
}

TRecordFileReader::TRecordFileReader(const std::string& path) {
    if (!FReader.Open(path))
        RaiseInOutError(GetLastError());
}

void TRecordFileReader::ReadRecords(std::size_t recordSize,
                                    const std::function<void(const char*)>& take) {
    // About a megabyte of whole records per read: few system calls, and a buffer that stays
    // in the cache while its records are taken.
    const std::size_t perPiece = std::max<std::size_t>(1, (std::size_t{1} << 20) / recordSize);
    std::vector<char> piece(perPiece * recordSize);
    for (;;) {
        std::size_t done = 0;
        if (!FReader.Read(piece.data(), piece.size(), done))
            RaiseInOutError(GetLastError());
        for (std::size_t offset = 0; offset + recordSize <= done; offset += recordSize)
            take(piece.data() + offset);
        // This check comes after the whole records were taken, so a file that ends inside a record
        // still delivers everything before the cut.
        if (done % recordSize != 0)
            throw EInOutError(kReadBeyondEndOfFile);
        // A read shorter than the piece means end of file. A full piece may be followed by more,
        // so the loop reads again, and a file of exactly whole pieces ends with a read of zero
        // bytes.
        if (done < piece.size())
            return;
    }
}

TRecordFileWriter::TRecordFileWriter(const std::string& path) : FPiece(std::size_t{2} << 20) {
    if (!FWriter.Open(path))
        RaiseInOutError(GetLastError());
}

char* TRecordFileWriter::Append(std::size_t size) {
    // The gathered bytes are flushed first, so a slot never straddles a flush. A record bigger
    // than the buffer makes the buffer grow to fit it.
    if (FUsed + size > FPiece.size()) {
        WritePiece();
        if (size > FPiece.size())
            FPiece.resize(size);
    }
    char* slot = FPiece.data() + FUsed;
    FUsed += size;
    return slot;
}

void TRecordFileWriter::Write(const void* record, std::size_t size) {
    std::memcpy(Append(size), record, size);
}

void TRecordFileWriter::WritePiece() {
    if (FUsed > 0 && !FWriter.Write(FPiece.data(), FUsed))
        RaiseInOutError(GetLastError());
    FUsed = 0;
}

void TRecordFileWriter::Commit() {
    WritePiece();
    if (!FWriter.Commit())
        RaiseInOutError(GetLastError());
}

} // namespace tw
