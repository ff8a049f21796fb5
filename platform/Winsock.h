// The built-in "wsock32.dll": Windows Sockets 1.1 over BSD sockets. The controller reaches it
// only through LoadLibrary/GetProcAddress; this header gives the record layouts, the values and
// the types of its exports.
//
// Constants that share a name with a C library macro carry the prefix WS_ (as Inet.h does for
// the byte-order helpers), so this header and the BSD headers can meet in one source.
#pragma once

#include "platform/Messages.h"
#include "platform/Windows.h"

#include <cstdint>

namespace tw {

using SOCKET = std::int32_t;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int WS_AF_INET = 2;
constexpr int WS_SOCK_STREAM = 1;
constexpr int WS_SOCK_DGRAM = 2;
constexpr int WS_IPPROTO_TCP = 6;
constexpr int WS_TCP_NODELAY = 1;
constexpr int WS_SOL_SOCKET = 0xFFFF;
constexpr int WS_SO_REUSEADDR = 0x0004;
constexpr int WS_SO_KEEPALIVE = 0x0008;
constexpr int WS_SO_LINGER = 0x0080;
constexpr int WS_SO_SNDBUF = 0x1001;
constexpr int WS_SO_RCVBUF = 0x1002;
constexpr LONG WS_FIONBIO = static_cast<LONG>(0x8004667Eu);
constexpr LONG WS_FIONREAD = static_cast<LONG>(0x4004667Fu);
constexpr int WS_MSG_OOB = 1;
constexpr int WS_MSG_PEEK = 2;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// WSAAsyncSelect events.
constexpr LONG FD_READ = 0x01;
constexpr LONG FD_WRITE = 0x02;
constexpr LONG FD_OOB = 0x04;
constexpr LONG FD_ACCEPT = 0x08;
constexpr LONG FD_CONNECT = 0x10;
constexpr LONG FD_CLOSE = 0x20;

// Windows Sockets error numbers the layer reports.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSASYSCALLFAILURE = 10107;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The Windows Sockets error number nearest to a POSIX errno value.
int ErrnoToWinsockError(int err);

struct SOCKADDR {
    WORD sa_family;
    char sa_data[14];
};

struct SOCKADDR_IN {
    std::int16_t sin_family;
    WORD sin_port;  // network byte order
    DWORD sin_addr; // network byte order
    char sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16);

struct LINGER {
    WORD l_onoff;
    WORD l_linger;
};
static_assert(sizeof(LINGER) == 4);

struct HOSTENT {
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list; // null-terminated list of h_length-byte addresses
};

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    WORD iMaxSockets;
    WORD iMaxUdpDg;
    char* lpVendorInfo;
};

// The types of the module's exports, one per entry point name.
namespace wsock32 {
using bind_t = int (*)(SOCKET, const SOCKADDR*, int);
using closesocket_t = int (*)(SOCKET);
using connect_t = int (*)(SOCKET, const SOCKADDR*, int);
using ioctlsocket_t = int (*)(SOCKET, LONG, DWORD*);
using htons_t = WORD (*)(WORD);
using inet_addr_t = DWORD (*)(const char*);
using inet_ntoa_t = char* (*)(DWORD);
using recv_t = int (*)(SOCKET, char*, int, int);
using send_t = int (*)(SOCKET, const char*, int, int);
using setsockopt_t = int (*)(SOCKET, int, int, const char*, int);
using shutdown_t = int (*)(SOCKET, int);
using socket_t = SOCKET (*)(int, int, int);
using gethostbyname_t = HOSTENT* (*)(const char*);
using gethostname_t = int (*)(char*, int);
using WSAStartup_t = int (*)(WORD, WSADATA*);
using WSACleanup_t = int (*)();
using WSAGetLastError_t = int (*)();
using WSAAsyncSelect_t = int (*)(SOCKET, HWND, UINT, LONG);
} // namespace wsock32

} // namespace tw
