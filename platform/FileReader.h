// Reading a file from start to end in pieces, for record files too large to hold twice.
#pragma once

#include "platform/Windows.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tw {

class TFileReader {
public:
    TFileReader() = default;
    ~TFileReader();
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    // Opens path for reading; false with the last error set.
    BOOL Open(const std::string& path);
    // The file's size when it was opened.
    std::uint64_t Size() const { return size_; }
    // Reads up to size bytes, fewer only at the end of the file; done says how many.
    // False with the last error set.
    BOOL Read(void* buffer, std::size_t size, std::size_t& done);
    void Close();

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace tw
