/*
 * Builds and raises the platform error, formats printf-style text, and compares and measures text.
 * SysErrorText makes the message that RaiseLastOSError throws as an EOSError together with the
 * code. The case helpers and CharStart work on their own.
 */
#include "platform/SysUtils.h"

#include "platform/Errors.h"

#include <cstdarg>
#include <cstdio>

namespace tw {

std::string SysErrorText(DWORD code) {
    // A failure that left no error code gets a generic message instead of the system's text for
    // success.
    if (code == ERROR_SUCCESS)
        return "A call to an OS function failed";
    // The system's text, at most 256 characters, without trailing blanks, control characters
    // and full stops.
    std::string text = FormatMessage(code).substr(0, 256);
    // The cast keeps UTF-8 bytes (128 and up) from reading as negative, which would count them as
    // blanks. For example, "Access is denied.\r\n" becomes "Access is denied".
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
    // The first pass only measures, and it uses a copy because a vsnprintf call uses up its
    // va_list. A size of 0, or a negative size on a format error, gives an empty string.
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    if (size > 0) {
        // There is one extra byte for the terminator vsnprintf writes, and the resize below drops
        // it.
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
    // The sizes are checked first, so texts of different lengths are never lowered.
    return LowerCaseAscii(a) == LowerCaseAscii(b);
}

std::size_t CharStart(const std::string& text, std::size_t index) {
    auto continues = [&](std::size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    if (index >= text.size() || !continues(index))
        return index;
    // A UTF-8 character has at most 4 bytes, so the lead lies at most 3 bytes back. For example,
    // with "a\xC3\xA9" and index 2, back 1 finds lead 0xC3 of length 2, so the result is 1.
    for (std::size_t back = 1; back <= 3 && back <= index; ++back) {
        const std::size_t lead = index - back;
        if (continues(lead))
            continue;
        const unsigned char c = static_cast<unsigned char>(text[lead]);
        // The bytes 0xC0, 0xC1 and 0xF5 and above can never start a well-formed character, so they
        // count as one byte.
        const std::size_t length = c >= 0xF5   ? 1
                                   : c >= 0xF0 ? 4
                                   : c >= 0xE0 ? 3
                                   : c >= 0xC2 ? 2
                                               : 1;
        if (length <= back)
            return index; // the lead's character ends before index
        for (std::size_t i = index + 1; i < lead + length && i < text.size(); ++i)
            if (!continues(i))
                return index; // cut short: its bytes are characters of their own
        return lead;
    }
    return index;
}

} // namespace tw
