// An IPv4 range given by a low and a high address text, and the check of a range entry.
#pragma once

#include "platform/Windows.h"

#include <string>

namespace tw {

class TIPRange {
public:
    // SetLow(low), then SetHigh(high).
    TIPRange(const std::string& low, const std::string& high);

    // Removes characters of codes 0-32 from both ends and stores inet_addr of the rest
    // (network byte order; INADDR_NONE for a text it refuses).
    void SetLow(const std::string& text);
    void SetHigh(const std::string& text);
    // The low address is at most the high one, both in host byte order, unsigned.
    bool IsValid() const;

    DWORD LowAddress = 0;
    DWORD HighAddress = 0;
};

// The outcome of checking a range entry, in the order the checks run.
enum class TRangeCheck { Valid, InvalidLow, InvalidHigh, OutOfOrder };

// ValidAddress of low, then of high, then the order of the TIPRange of both.
TRangeCheck CheckRange(const std::string& low, const std::string& high);
// The message shown for a refused range ("" for a valid one).
std::string RangeCheckMessage(TRangeCheck check);

} // namespace tw
