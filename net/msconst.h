// The network library's string table.
#pragma once

#include <string>

namespace tw {

// The socket error texts are string resources 40000 + error number.
constexpr unsigned WinsockErrorStringBase = 40000;

// The string resource of an identifier: its text, or empty when the table has none.
std::string LoadStr(unsigned ident);

} // namespace tw
