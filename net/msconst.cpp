/*
 * The socket error texts are held as a fixed table compiled into the program and served by
 * identifier through LoadStr. WinsockErrorText calls it with an error number added to a base. An
 * identifier with no entry gives an empty string, so the caller's fallback text applies.
 */
#include "net/msconst.h"

#include <algorithm>
#include <iterator>

namespace tw {

namespace {

// One table entry: the identifier a caller asks for and the text returned for it; the text points
// to a string literal, so it lives as long as the program.
struct StringResource {
    unsigned ident;
    const char* text;
};

// Sorted by identifier.
constexpr StringResource kStrings[] = {
    {40000 + 10000, "[0] No Error"},
    {40000 + 10004, "[10004] Interrupted function call"},
    {40000 + 10009, "[10009] Bad file number"},
    {40000 + 10013, "[10013] Permission denied."},
    {40000 + 10014, "[10014] Bad address"},
    {40000 + 10022, "[10022] Invalid argument"},
    {40000 + 10024, "[10024] Too many open files"},
    {40000 + 10035, "[10035] Resource temporarily not available"},
    {40000 + 10036, "[10036] Operation now in progress"},
    {40000 + 10037, "[10037] Operation already in progress"},
    {40000 + 10038, "[10038] Socket operation on non-socket"},
    {40000 + 10039, "[10039] Destination address required"},
    {40000 + 10040, "[10040] Message too long"},
    {40000 + 10041, "[10041] Protocol wrong type for socket"},
    {40000 + 10042, "[10042] Bad protocol option"},
    {40000 + 10043, "[10043] Protocol not supported"},
    {40000 + 10044, "[10044] Socket type not supported"},
    {40000 + 10045, "[10045] Operation not supported"},
    {40000 + 10046, "[10046] Protocol family not supported"},
    {40000 + 10047, "[10047] Address family not supported by protocol family"},
    {40000 + 10048, "[10048] Address already in use"},
    {40000 + 10049, "[10049] Cannot assign requested address"},
    {40000 + 10050, "[10050] Network is down"},
    {40000 + 10051, "[10051] Network is unreachable"},
    {40000 + 10052, "[10052] Network dropped connection or reset"},
    {40000 + 10053, "[10053] Software caused connection abort"},
    {40000 + 10054, "[10054] Connection reset by peer"},
    {40000 + 10055, "[10055] No buffer space available"},
    {40000 + 10056, "[10056] Socket is already connected"},
    {40000 + 10057, "[10057] Socket is not connected"},
    {40000 + 10058, "[10058] Can't send after socket shutdown"},
    {40000 + 10059, "[10059] Too many references, can't splice"},
    {40000 + 10060, "[10060] Connection timed out"},
    {40000 + 10061, "[10061] Connection refused"},
    {40000 + 10062, "[10062] Too many levels of symbolic links"},
    {40000 + 10063, "[10063] File name too long"},
    {40000 + 10064, "[10064] Host is down"},
    {40000 + 10065, "[10065] No Route to Host"},
    {40000 + 10066, "[10066] Directory not empty"},
    {40000 + 10067, "[10067] Too many processes"},
    {40000 + 10068, "[10068] Too many users"},
    {40000 + 10069, "[10069] Disc Quota Exceeded"},
    {40000 + 10070, "[10070] Stale NFS file handle"},
    {40000 + 10071, "[10071] Too many levels of remote in path"},
    {40000 + 10091, "[10091] Network subsystem is unavailable"},
    {40000 + 10092, "[10092] WINSOCK DLL Version out of range"},
    {40000 + 10093, "[10093] Successful WSAStartup() not yet performed"},
    {40000 + 10094, "[10094] Graceful shutdown in progress"},
    {40000 + 11001, "[11001] Host not found"},
    {40000 + 11002, "[11002] Non-Authoritative Host not found"},
    {40000 + 11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {40000 + 11004, "[11004] Valid name, no data record of requested type"},
};

} // namespace

std::string LoadStr(unsigned ident) {
    // lower_bound finds the first entry whose ident is not below the one asked for, which needs
    // kStrings in ascending order of ident; an entry out of order can make lookups of it or its
    // neighbours miss.
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), ident,
                               [](const StringResource& r, unsigned id) { return r.ident < id; });
    // A miss lands on the next larger entry or on the end: asking for 40000 + 10001 stops at the
    // 10004 entry, whose ident differs, so an empty string comes back.
    if (it == std::end(kStrings) || it->ident != ident)
        return {};
    // The text is copied into the returned string.
    return it->text;
}

} // namespace tw
