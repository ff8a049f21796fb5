#include "platform/SysUtils.h"

#include "platform/Errors.h"

#include <cstdarg>
#include <cstdio>

namespace tw {

std::string SysErrorText(DWORD code) {
    if (code == ERROR_SUCCESS)
        return "A call to an OS function failed";
    // The system's text, at most 256 characters, without trailing blanks, control characters
    // and full stops.
    std::string text = FormatMessage(code).substr(0, 256);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
        text.pop_back();
    return Format("System Error.  Code: %d.\r\n", static_cast<int>(code)) + text;
}

void RaiseLastOSError() {
    RaiseLastOSError(GetLastError());
}

void RaiseLastOSError(DWORD code) {
    throw EOSError(SysErrorText(code), code);
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    if (size > 0) {
        result.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(result.data(), result.size(), format, args);
        result.resize(static_cast<size_t>(size));
    }
    va_end(args);
    return result;
}

void RaiseListIndexError(long index) {
    throw EListError(Format("List index out of bounds (%ld)", index));
}

std::string LowerCaseAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    return LowerCaseAscii(a) == LowerCaseAscii(b);
}

} // namespace tw
