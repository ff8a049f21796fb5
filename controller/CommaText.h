// Comma text: a list of texts as one text. The event records of the service and the
// registry lists "Greeting" and "IP Homes" are written in it.
#pragma once

#include "platform/SysUtils.h"

#include <string>

namespace tw {

// Encodes lines: joined by commas; a line holding a character of code 1 to 32, a double
// quote or a comma is quoted (inner double quotes doubled); one empty line alone is "".
std::string GetCommaText(const TStrings& lines);

// Empties list, then decodes text into it. Text ends at its first NUL.
void SetCommaText(TStrings& list, const std::string& text);

// The decoded list of text.
TStrings CommaTextToList(const std::string& text);

} // namespace tw
