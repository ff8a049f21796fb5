#include "platform/Inet.h"

#include <arpa/inet.h>

namespace tw {

DWORD inet_addr(const std::string& text) { return ::inet_addr(text.c_str()); }

DWORD htonl(DWORD host) { return ::htonl(host); }

DWORD ntohl(DWORD network) { return ::ntohl(network); }

WORD htons(WORD host) { return ::htons(host); }

WORD ntohs(WORD network) { return ::ntohs(network); }

} // namespace tw
