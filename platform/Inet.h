// The socket functions bound at load time: address conversion and byte order.
#pragma once

#include "platform/Windows.h"

#include <string>

namespace tw {

constexpr DWORD INADDR_NONE_VALUE = 0xFFFFFFFF;

// The IPv4 address of a dotted text in network byte order; INADDR_NONE (all bits set) for a
// text it refuses, as for "255.255.255.255". Accepts the classic forms: one to four parts,
// each decimal, octal (leading 0) or hexadecimal (0x).
DWORD inet_addr(const std::string& text);
// htonl, ntohl, htons and ntohs (the C library defines those names as macros).
DWORD HostToNetLong(DWORD host);
DWORD NetToHostLong(DWORD network);
WORD HostToNetShort(WORD host);
WORD NetToHostShort(WORD network);

} // namespace tw
