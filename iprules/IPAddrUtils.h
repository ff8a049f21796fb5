// The checks an address text and a mask text must pass before a rule is stored, and the
// messages shown when they fail.
#pragma once

#include "platform/SysUtils.h"

#include <string>

namespace tw {

// The parts of an address or mask text: every "." becomes ",", then the text is split by the
// comma-text rules (blanks and control characters also separate; a final "." gives an empty
// last part; the text ends at a NUL).
TStrings IPAddressParts(const std::string& text);

// The value of one part: plain decimal digits (leading zeros allowed) give their number;
// anything else, or a number above 255, gives -1.
int IPAddressPartValue(const std::string& part);

// Exactly four parts, each a number 0-255.
bool ValidAddress(const std::string& text);
// Exactly four parts, each "*" or a number 0-255.
bool ValidMask(const std::string& text);

// "The low IP address is invalid.  ..." for which = "low", likewise "high".
std::string InvalidAddressMessage(const std::string& which);
extern const char* const kInvalidRangeMessage;
extern const char* const kInvalidMaskMessage;

} // namespace tw
