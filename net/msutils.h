// Small pieces of the network library: the exceptions of the socket waits and Base64.
#pragma once

#include "platform/SysUtils.h"

#include <string>

namespace tw {

class EmsTimedOutError : public Exception {
public:
    EmsTimedOutError() : Exception("Operation timed out") {}
};

class EmsCanceledError : public Exception {
public:
    EmsCanceledError() : Exception("Operation has been canceled") {}
};

class EmsTooMuchDataError : public Exception {
public:
    EmsTooMuchDataError() : Exception("Buffer is full. Will disconnect.") {}
};

// Standard Base64 ("A"-"Z", "a"-"z", "0"-"9", "+", "/", "=" fill), no line breaks.
// Processes the calling thread's pending messages once (for non-empty input).
std::string EncodeBase64(const std::string& bytes);

// The inverse of EncodeBase64. An empty text and the text "." give empty bytes; any other
// character outside the alphabet and "=", or a length that is not a multiple of four,
// raises EInOutError "Invalid Character". Processes the calling thread's pending messages
// once (for input other than those two).
std::string DecodeBase64(const std::string& text);

} // namespace tw
