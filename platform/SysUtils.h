// The runtime's exception classes and the platform error the code above the layer raises
// after a failed system call.
#pragma once

#include "platform/Windows.h"

#include <exception>
#include <string>
#include <vector>

namespace tw {

// A list of texts, the string list of the controller's design.
using TStrings = std::vector<std::string>;

// The common exception class: every failure of the controller is one of these, carrying
// the message that the application's error box shows.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The platform error: "System Error.  Code: %d." CR LF + the system's text for the code
// (without its trailing full stops).
class EOSError : public Exception {
public:
    EOSError(std::string message, DWORD code) : Exception(std::move(message)), ErrorCode(code) {}
    DWORD ErrorCode;
};

// The runtime's input/output error.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// A text that does not convert (number conversions, incompatible assignments).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A list index out of range.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// The runtime's out-of-resources error ("Not enough timers").
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// The message of the platform error for a code.
std::string SysErrorText(DWORD code);

// Raise the platform error for the calling thread's last error, or for the given code.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(DWORD code);

// Raise the platform error when ok is false (the result of a platform call).
inline void Win32Check(BOOL ok) {
    if (!ok)
        RaiseLastOSError();
}

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The list-index error of a list of count items read at index.
[[noreturn]] void RaiseListIndexError(long index);

// Texts compare without regard to ASCII case.
bool SameText(const std::string& a, const std::string& b);
std::string LowerCaseAscii(std::string text);

// Where the character that holds byte index of a UTF-8 text begins: index itself, unless that
// byte continues a well-formed multi-byte character that begins before it. A byte that is no
// part of a well-formed character is a character of its own.
std::size_t CharStart(const std::string& text, std::size_t index);

} // namespace tw
