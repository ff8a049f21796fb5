/*
 * Thin forwarders to the C library's address parsing and byte-order conversions, returning each
 * library result unchanged.
 */
#include "platform/Inet.h"

#include <arpa/inet.h>

namespace tw {

DWORD inet_addr(const std::string& text) {
    return ::inet_addr(text.c_str());
}

DWORD HostToNetLong(DWORD host) {
    return htonl(host);
}

DWORD NetToHostLong(DWORD network) {
    return ntohl(network);
}

WORD HostToNetShort(WORD host) {
    return htons(host);
}

WORD NetToHostShort(WORD network) {
    return ntohs(network);
}

} // namespace tw
