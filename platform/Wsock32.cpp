// The built-in "wsock32.dll": Windows Sockets over BSD sockets.
//
// A socket handle is the file descriptor. Every call sets the calling thread's Windows Sockets
// error on failure (WSAGetLastError), translated from errno. WSAAsyncSelect watches the
// descriptor for the thread that owns the window and posts the notifications to that window,
// with the Windows rules for re-enabling: after FD_READ no further FD_READ is posted until
// the next recv, after FD_WRITE none until a send meets a full buffer; FD_CONNECT and FD_CLOSE
// come once.
#include "platform/Winsock.h"

#include "platform/Inet.h"
#include "platform/Modules.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace tw {

// Maps each errno value to the nearest Windows Sockets error number, and several errno values
// share one. EAGAIN and EINPROGRESS both give WSAEWOULDBLOCK, so a non-blocking connect that is
// still under way reports WSAEWOULDBLOCK. Any errno without a case gives WSASYSCALLFAILURE.
int ErrnoToWinsockError(int err) {
    switch (err) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAENOTSOCK; // a handle that is no open descriptor is no socket either
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSASYSCALLFAILURE;
    }
}

namespace {

// Holds one error per thread, so a failure on one thread never shows in another thread's
// WSAGetLastError. Successful calls leave it unchanged.
thread_local int wsaLastError = 0;
// Counts WSAStartup calls that have not yet been matched by WSACleanup. Every export except
// WSAStartup and WSACleanup refuses to run while it is 0.
std::atomic<int> startups{0};

// Records code as the calling thread's last error and returns SOCKET_ERROR (-1), so a failing
// export can end with `return Fail(...)`.
int Fail(int code) {
    wsaLastError = code;
    return SOCKET_ERROR;
}

// Reads errno right away, before any later call can overwrite it.
int FailFromErrno() {
    return Fail(ErrnoToWinsockError(errno));
}

// Returns true while the startup count is positive. Otherwise it records WSANOTINITIALISED and
// returns false, and the caller then returns its own failure value without touching the
// descriptor.
bool Started() {
    if (startups.load(std::memory_order_relaxed) > 0)
        return true;
    wsaLastError = WSANOTINITIALISED;
    return false;
}

// ---- broken connections --------------------------------------------------------------------
//
// A connection that was reset stays unusable: every later receive, send and shutdown reports
// the reset, as the library does. The system reports it once only (the next call sees an end
// of data or a broken pipe), so the layer remembers it until the socket is closed.

std::mutex brokenLock;
// Keyed by descriptor and holding the Windows Sockets error that first broke the connection. An
// entry stays until closesocket removes it.
std::unordered_map<int, int> brokenSockets; // descriptor -> error number
// Mirrors the map's size so BrokenError and ForgetBroken can skip the mutex when no connection is
// broken, which is the common case.
std::atomic<int> brokenCount{0};

// Only these four errors mean the connection itself is gone. Others, such as WSAEWOULDBLOCK or
// WSAEINVAL, leave the socket usable and are never remembered.
bool IsBreakingError(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETRESET ||
           error == WSAETIMEDOUT;
}

// emplace keeps the first recorded error, so a later reset report on the same descriptor neither
// replaces it nor counts twice.
void MarkBroken(int fd, int error) {
    if (!IsBreakingError(error))
        return;
    std::lock_guard lock(brokenLock);
    if (brokenSockets.emplace(fd, error).second)
        brokenCount.fetch_add(1, std::memory_order_relaxed);
}

// Returns the remembered error, or 0 when the socket is not broken. recv, send and shutdown call
// it before touching the descriptor.
int BrokenError(int fd) {
    if (brokenCount.load(std::memory_order_relaxed) == 0)
        return 0;
    std::lock_guard lock(brokenLock);
    auto it = brokenSockets.find(fd);
    return it == brokenSockets.end() ? 0 : it->second;
}

// Called on close so that a new socket given the same descriptor number does not inherit the old
// reset.
void ForgetBroken(int fd) {
    if (brokenCount.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard lock(brokenLock);
    if (brokenSockets.erase(fd) != 0)
        brokenCount.fetch_sub(1, std::memory_order_relaxed);
}

// ---- WSAAsyncSelect -------------------------------------------------------------------------

struct AsyncSelect {
    // The window that receives the notifications; WSAAsyncSelect checks it with IsWindow before
    // storing it.
    HWND window = 0;
    UINT message = 0;
    // The FD_ events the caller asked for. Post drops any event outside it, but the arming flags
    // below change whether or not the event is in the mask.
    LONG mask = 0;
    // Identifies the watch returned by WatchFd; ChangeFdWatch and UnwatchFd take it.
    // WSAAsyncSelect treats 0 as failure.
    UINT watch = 0;
    bool active = false;         // connected or connecting: the descriptor is worth watching
    bool connectPending = false; // FD_CONNECT not yet posted
    bool readArmed = true;       // FD_READ / FD_CLOSE may be posted
    bool readWatched = true;     // the watch includes the read events
    bool writeArmed = true;      // FD_WRITE may be posted
    bool closePosted = false;
};

// Guards asyncSockets. OnSocketReady, UpdateSelected, Unselect, WSAAsyncSelect and the FIONBIO
// check all take it.
std::mutex asyncLock;
// Keyed by descriptor and holding at most one selection per socket, because WSAAsyncSelect removes
// any earlier one first.
std::unordered_map<int, AsyncSelect> asyncSockets;
std::atomic<int> asyncCount{0}; // lets recv and send skip the lock when nothing is selected

// The read events stay in the watch after an FD_READ until the descriptor is found ready
// while nobody has received since: a reader that takes the data at once (a receive per
// notification) thus costs no change of the watch per receive.
constexpr short kReadEvents = POLLIN | POLLRDHUP;

// Works out the poll events the watch should carry from the flags. An inactive socket gets none,
// and a pending connect waits only for POLLOUT. For example, with mask FD_READ|FD_WRITE and both
// armed this gives POLLIN|POLLRDHUP|POLLOUT; after FD_WRITE is posted, only the read events
// remain.
short WatchedEvents(const AsyncSelect& state) {
    if (!state.active)
        return 0;
    if (state.connectPending)
        return POLLOUT;
    short events = 0;
    if (state.readWatched && !state.closePosted && (state.mask & (FD_READ | FD_OOB | FD_CLOSE)))
        events |= kReadEvents;
    if (state.writeArmed && (state.mask & FD_WRITE))
        events |= POLLOUT;
    return events;
}

// Packs the lParam the Windows way, with the error in the high 16 bits and the event in the low
// 16. FD_CLOSE (0x20) with WSAECONNRESET (10054) gives (10054 << 16) | 0x20. The descriptor
// travels as wParam.
void Post(const AsyncSelect& state, int fd, LONG event, int error) {
    if (state.mask & event)
        PostMessage(
            state.window, state.message, static_cast<WPARAM>(fd),
            static_cast<LPARAM>((static_cast<DWORD>(error) << 16) | static_cast<DWORD>(event)));
}

// FD_READ, or FD_CLOSE when the peer has closed or reset and nothing is left to read.
void NotifyReadable(AsyncSelect& state, int fd, short revents) {
    // Without a hang-up or error flag the descriptor is only readable, so FD_READ goes out without
    // a peek.
    if (!(revents & (POLLRDHUP | POLLERR | POLLHUP))) {
        state.readArmed = false;
        Post(state, fd, FD_READ, 0);
        return;
    }
    char byte;
    // Peeks one byte without taking it and without blocking, to learn whether queued data still
    // lies before the end of the stream.
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        state.readArmed = false;
        Post(state, fd, FD_READ, 0);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // A result of 0 is an orderly close and reports error 0. A failure other than EAGAIN or
        // EINTR reports that error. After EAGAIN or EINTR nothing is posted and readArmed stays
        // set, so the next readiness tries again.
        int error = n == 0 ? 0 : ErrnoToWinsockError(errno);
        MarkBroken(fd, error); // the peek took the error from the socket
        state.readArmed = false;
        state.closePosted = true;
        Post(state, fd, FD_CLOSE, error);
    }
}

// Runs on the window's thread while it processes messages.
void OnSocketReady(int fd, short revents) {
    // All state changes and posts happen under asyncLock, so they cannot interleave with recv,
    // send, connect or closesocket changing the same entry.
    std::lock_guard lock(asyncLock);
    auto it = asyncSockets.find(fd);
    if (it == asyncSockets.end())
        return;
    AsyncSelect& state = it->second;
    // Saved so the watch is changed only when the events differ after this notification, not on
    // every wake-up.
    const short before = WatchedEvents(state);
    // While a connect is pending the watch carries only POLLOUT. The outcome comes from SO_ERROR,
    // and FD_CONNECT is posted once with that error.
    if (state.connectPending) {
        if (revents & (POLLOUT | POLLERR | POLLHUP)) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            state.connectPending = false;
            Post(state, fd, FD_CONNECT, err == 0 ? 0 : ErrnoToWinsockError(err));
            // A failed connect makes the socket inactive, so WatchedEvents drops to 0 and no read
            // or write events follow. On success the watch grows to the read and write events.
            if (err != 0)
                state.active = false;
        }
    } else {
        // FD_WRITE is posted once and then disarmed. Only a send that meets a full buffer arms it
        // again.
        if ((revents & POLLOUT) && state.writeArmed) {
            state.writeArmed = false;
            Post(state, fd, FD_WRITE, 0);
        }
        // Readiness is ignored after FD_CLOSE. If no receive has happened since the last FD_READ,
        // the read events are taken out of the watch instead, so an unread socket does not wake
        // the thread again and again.
        if ((revents & (kReadEvents | POLLERR | POLLHUP)) && !state.closePosted) {
            if (state.readArmed)
                NotifyReadable(state, fd, revents);
            else
                state.readWatched = false; // ready, but not received from since: stop watching
        }
    }
    if (WatchedEvents(state) != before)
        ChangeFdWatch(state.watch, WatchedEvents(state));
}

// Re-evaluates the watch of a selected socket after recv, send or connect.
template <typename Change> void UpdateSelected(int fd, Change change) {
    // Skips the lock when no socket is selected at all.
    if (asyncCount.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard lock(asyncLock);
    auto it = asyncSockets.find(fd);
    if (it == asyncSockets.end())
        return;
    // The change reports whether the watch events may have changed. It returns false when only an
    // arming flag moved, and then the watch is left alone.
    if (change(it->second))
        ChangeFdWatch(it->second.watch, WatchedEvents(it->second));
}

// Removes the watch and the entry together, so no notification is posted for the descriptor
// afterwards. Sockets that were never selected return early.
void Unselect(int fd) {
    if (asyncCount.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard lock(asyncLock);
    auto it = asyncSockets.find(fd);
    if (it == asyncSockets.end())
        return;
    UnwatchFd(it->second.watch);
    asyncSockets.erase(it);
    asyncCount.fetch_sub(1, std::memory_order_relaxed);
}

bool SetNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    // Changes only the O_NONBLOCK bit. When the flag is already as wanted, the second fcntl call
    // is skipped.
    int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

// getpeername succeeds only on a connected socket, so this tells WSAAsyncSelect whether the
// descriptor is worth watching yet.
bool IsConnected(int fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

// A connect under way (the notifications were selected after connect was called).
bool IsConnecting(int fd) {
    // Only a TCP socket in state SYN_SENT counts as connecting. For other sockets TCP_INFO fails
    // and this returns false.
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
           info.tcpi_state == TCP_SYN_SENT;
}

// ---- address records -----------------------------------------------------------------------

bool ToBsdAddress(const SOCKADDR* address, int length, sockaddr_in& out) {
    // The record must be at least a full SOCKADDR_IN (16 bytes); a null or shorter one fails with
    // WSAEFAULT.
    if (address == nullptr || length < static_cast<int>(sizeof(SOCKADDR_IN))) {
        Fail(WSAEFAULT);
        return false;
    }
    // Copying into a local record avoids reading a caller's record that may not be aligned for
    // these fields.
    SOCKADDR_IN in;
    std::memcpy(&in, address, sizeof in);
    if (in.sin_family != WS_AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return false;
    }
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    // Port and address are already in network byte order on both sides, so they are copied
    // unchanged.
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr;
    return true;
}

// ---- host entries --------------------------------------------------------------------------

struct HostEntryStore {
    std::string name;
    std::vector<DWORD> addresses;
    // Holds pointers into addresses followed by a null terminator. It must be rebuilt whenever
    // addresses is replaced, because those pointers follow that vector's storage.
    std::vector<char*> addressList;
    // An empty, null-terminated alias list that every result shares.
    char* aliases[1] = {nullptr};
    HOSTENT entry{};
};

// Each gethostbyname call on a thread overwrites the previous result, so pointers from an earlier
// call on that thread then show the new entry.
thread_local HostEntryStore hostStore; // one result per thread, as the library keeps it

HOSTENT* FillHostEntry(const std::string& name, std::vector<DWORD> addresses) {
    HostEntryStore& store = hostStore;
    store.name = name;
    store.addresses = std::move(addresses);
    store.addressList.clear();
    // Builds the pointer list only after addresses is moved in, so the pointers refer to the
    // store's own vector.
    for (DWORD& address : store.addresses)
        store.addressList.push_back(reinterpret_cast<char*>(&address));
    store.addressList.push_back(nullptr);
    store.entry.h_name = store.name.data();
    store.entry.h_aliases = store.aliases;
    store.entry.h_addrtype = WS_AF_INET;
    store.entry.h_length = 4;
    store.entry.h_addr_list = store.addressList.data();
    return &store.entry;
}

// Gives an empty name when uname fails. gethostname then copies just the terminator, and
// gethostbyname compares against an empty name.
std::string LocalHostName() {
    utsname names{};
    if (::uname(&names) != 0)
        return {};
    return names.nodename;
}

// The IPv4 addresses of the interfaces that are up, loopback only when there is nothing else.
std::vector<DWORD> InterfaceAddresses() {
    std::vector<DWORD> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            // Skips entries without an IPv4 address, interfaces that are down, and loopback
            // interfaces.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
                !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
                continue;
            DWORD address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(address);
        }
        ::freeifaddrs(list);
    }
    if (addresses.empty())
        addresses.push_back(HostToNetLong(0x7F000001));
    return addresses;
}

// Names under the reserved top-level domain "invalid" never exist: they are refused at once,
// without asking a name server.
bool IsReservedInvalidName(const std::string& name) {
    // Lower-cases the name and strips trailing dots first, so "Host.INVALID." becomes
    // "host.invalid" and matches.
    std::string lower = LowerCaseAscii(name);
    while (!lower.empty() && lower.back() == '.')
        lower.pop_back();
    // The length test keeps a label in front: ".invalid" alone (8 characters) fails the suffix
    // test, while "x.invalid" (9) passes.
    return lower == "invalid" || (lower.size() > 8 && lower.ends_with(".invalid"));
}

int AddrInfoErrorToWinsock(int code) {
    switch (code) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
    case EAI_MEMORY:
        return WSAENOBUFS;
    // EAI_SYSTEM means the failure is in errno, so that value is translated instead.
    case EAI_SYSTEM:
        return ErrnoToWinsockError(errno);
    default:
        return WSANO_RECOVERY;
    }
}

// ---- the exports ---------------------------------------------------------------------------

int ws_bind(SOCKET s, const SOCKADDR* address, int length) {
    // Started() comes first, so a library that was never started reports WSANOTINITIALISED before
    // the address is examined. ToBsdAddress sets its own error.
    sockaddr_in in;
    if (!Started() || !ToBsdAddress(address, length, in))
        return SOCKET_ERROR;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0)
        return FailFromErrno();
    return 0;
}

// Works on any descriptor number. The layer keeps no table of the sockets it created.
int ws_closesocket(SOCKET s) {
    if (!Started())
        return SOCKET_ERROR;
    // Drops the watch and the broken record before closing, because after close the descriptor
    // number can be reused at once.
    Unselect(s);
    ForgetBroken(s);
    if (::close(s) != 0)
        return FailFromErrno();
    return 0;
}

// Selected sockets are non-blocking, so for them connect usually fails with EINPROGRESS and the
// caller sees WSAEWOULDBLOCK, as on Windows.
int ws_connect(SOCKET s, const SOCKADDR* address, int length) {
    sockaddr_in in;
    if (!Started() || !ToBsdAddress(address, length, in))
        return SOCKET_ERROR;
    int result = ::connect(s, reinterpret_cast<const sockaddr*>(&in), sizeof in);
    // Saved before UpdateSelected, whose locking and watch change could overwrite errno.
    int err = errno;
    // Both an immediate success and a connect under way make a selected socket active with
    // FD_CONNECT pending. Readiness for writing then posts FD_CONNECT, even for a connect that
    // finished at once.
    if (result == 0 || err == EINPROGRESS)
        UpdateSelected(s, [](AsyncSelect& state) {
            state.active = true;
            state.connectPending = true;
            return true;
        });
    if (result != 0)
        return Fail(ErrnoToWinsockError(err));
    return 0;
}

// Only FIONBIO and FIONREAD are handled; any other command fails with WSAEINVAL.
int ws_ioctlsocket(SOCKET s, LONG command, DWORD* argument) {
    if (!Started())
        return SOCKET_ERROR;
    if (argument == nullptr)
        return Fail(WSAEFAULT);
    if (command == WS_FIONBIO) {
        // Refuses to turn a selected socket back to blocking, because recv and send on it would
        // then block the thread that must process the notifications.
        if (*argument == 0 && asyncCount.load() > 0) {
            std::lock_guard lock(asyncLock);
            if (asyncSockets.count(s) != 0)
                return Fail(WSAEINVAL); // a selected socket stays non-blocking
        }
        return SetNonBlocking(s, *argument != 0) ? 0 : FailFromErrno();
    }
    // Reports how many bytes a receive could take now. The count comes from the system's FIONREAD.
    if (command == WS_FIONREAD) {
        int available = 0;
        if (::ioctl(s, FIONREAD, &available) != 0)
            return FailFromErrno();
        *argument = static_cast<DWORD>(available);
        return 0;
    }
    return Fail(WSAEINVAL);
}

WORD ws_htons(WORD value) {
    return HostToNetShort(value);
}

// A null text counts as unparsable and gives the same value as an unparsable address.
DWORD ws_inet_addr(const char* text) {
    DWORD address = text == nullptr ? INADDR_NONE_VALUE : inet_addr(text);
    if (address == INADDR_NONE_VALUE)
        wsaLastError = WSAEINVAL; // so that a caller that raises the last error says why
    return address;
}

char* ws_inet_ntoa(DWORD address) {
    thread_local char text[16];
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// A socket known to be reset fails every receive with that reset before the system is asked.
int ws_recv(SOCKET s, char* buffer, int length, int flags) {
    if (!Started())
        return SOCKET_ERROR;
    if (int error = BrokenError(s))
        return Fail(error);
    // Re-arms FD_READ before the receive, so readiness noticed from here on posts the next
    // FD_READ. The watch changes only if readiness had taken the read events out of it.
    UpdateSelected(s, [](AsyncSelect& state) {
        state.readArmed = true; // a receive enables the next FD_READ
        if (state.readWatched || state.closePosted)
            return false;
        state.readWatched = true;
        return true;
    });
    // A negative length is treated as 0. Only the low two flag bits, WS_MSG_OOB (1) and
    // WS_MSG_PEEK (2), are passed on, and the system takes them with the same values.
    ssize_t n = ::recv(s, buffer, static_cast<size_t>(std::max(length, 0)), flags & 3);
    if (n < 0) {
        int error = ErrnoToWinsockError(errno);
        MarkBroken(s, error);
        return Fail(error);
    }
    return static_cast<int>(n);
}

// Like recv, it fails at once with the remembered reset.
int ws_send(SOCKET s, const char* buffer, int length, int flags) {
    if (!Started())
        return SOCKET_ERROR;
    if (int error = BrokenError(s))
        return Fail(error);
    ssize_t n =
        ::send(s, buffer, static_cast<size_t>(std::max(length, 0)), (flags & 1) | MSG_NOSIGNAL);
    if (n < 0) {
        int err = errno;
        // A full buffer is the one case that arms FD_WRITE again, which the next POLLOUT then
        // posts.
        if (err == EAGAIN)
            UpdateSelected(s, [](AsyncSelect& state) {
                state.writeArmed = true; // a full buffer enables the next FD_WRITE
                return true;
            });
        int error = ErrnoToWinsockError(err);
        MarkBroken(s, error);
        return Fail(error);
    }
    return static_cast<int>(n);
}

// Each accepted option is translated to its system level and number, and the value is copied out
// of the caller's bytes.
int ws_setsockopt(SOCKET s, int level, int option, const char* value, int length) {
    if (!Started())
        return SOCKET_ERROR;
    if (value == nullptr)
        return Fail(WSAEFAULT);
    int result;
    // The Windows LINGER has two 16-bit fields and the system linger has ints, so the record is
    // converted. Any nonzero l_onoff counts as on.
    if (level == WS_SOL_SOCKET && option == WS_SO_LINGER) {
        if (length < static_cast<int>(sizeof(LINGER)))
            return Fail(WSAEFAULT);
        LINGER in;
        std::memcpy(&in, value, sizeof in);
        linger out{in.l_onoff != 0 ? 1 : 0, in.l_linger};
        result = ::setsockopt(s, SOL_SOCKET, SO_LINGER, &out, sizeof out);
    } else {
        // The remaining options are all ints. An unknown option at a known level gives
        // WSAENOPROTOOPT; an unknown level gives WSAEINVAL.
        int bsdLevel, bsdOption;
        if (level == WS_SOL_SOCKET && option == WS_SO_REUSEADDR)
            bsdLevel = SOL_SOCKET, bsdOption = SO_REUSEADDR;
        else if (level == WS_SOL_SOCKET && option == WS_SO_KEEPALIVE)
            bsdLevel = SOL_SOCKET, bsdOption = SO_KEEPALIVE;
        else if (level == WS_SOL_SOCKET && option == WS_SO_SNDBUF)
            bsdLevel = SOL_SOCKET, bsdOption = SO_SNDBUF;
        else if (level == WS_SOL_SOCKET && option == WS_SO_RCVBUF)
            bsdLevel = SOL_SOCKET, bsdOption = SO_RCVBUF;
        else if (level == WS_IPPROTO_TCP && option == WS_TCP_NODELAY)
            bsdLevel = IPPROTO_TCP, bsdOption = TCP_NODELAY;
        else
            return Fail(level == WS_SOL_SOCKET || level == WS_IPPROTO_TCP ? WSAENOPROTOOPT
                                                                          : WSAEINVAL);
        // A value shorter than an int fails with WSAEFAULT; the bytes are copied because the
        // caller's buffer may not be aligned.
        if (length < static_cast<int>(sizeof(int)))
            return Fail(WSAEFAULT);
        int number;
        std::memcpy(&number, value, sizeof number);
        result = ::setsockopt(s, bsdLevel, bsdOption, &number, sizeof number);
    }
    return result == 0 ? 0 : FailFromErrno();
}

int ws_shutdown(SOCKET s, int how) {
    if (!Started())
        return SOCKET_ERROR;
    // Indexed by the Windows value: SD_RECEIVE (0), SD_SEND (1) and SD_BOTH (2) give SHUT_RD,
    // SHUT_WR and SHUT_RDWR.
    static constexpr int directions[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    // The range check must come before the table is indexed.
    if (how < SD_RECEIVE || how > SD_BOTH)
        return Fail(WSAEINVAL);
    if (int error = BrokenError(s))
        return Fail(error);
    if (::shutdown(s, directions[how]) == 0)
        return 0;
    int error = ErrnoToWinsockError(errno);
    if (error == WSAENOTCONN) {
        // A reset that no receive or send has seen leaves the socket unconnected with the
        // reset pending: report the reset, now and from then on.
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0 &&
            IsBreakingError(ErrnoToWinsockError(pending))) {
            error = ErrnoToWinsockError(pending);
            MarkBroken(s, error);
        }
    }
    return Fail(error);
}

// Only IPv4 stream and datagram sockets can be made. protocol is passed on unchanged.
SOCKET ws_socket(int family, int type, int protocol) {
    if (!Started())
        return INVALID_SOCKET;
    if (family != WS_AF_INET)
        return Fail(WSAEAFNOSUPPORT);
    int bsdType;
    if (type == WS_SOCK_STREAM)
        bsdType = SOCK_STREAM;
    else if (type == WS_SOCK_DGRAM)
        bsdType = SOCK_DGRAM;
    else
        return Fail(WSAESOCKTNOSUPPORT);
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    int fd = ::socket(AF_INET, bsdType | SOCK_CLOEXEC, protocol);
    // Fail returns -1, the same value as INVALID_SOCKET, so every failure path here returns
    // INVALID_SOCKET.
    return fd < 0 ? FailFromErrno() : fd;
}

// Returns a pointer into the thread's own store, or null with the last error set.
HOSTENT* ws_gethostbyname(const char* name) {
    if (!Started())
        return nullptr;
    std::string wanted = name == nullptr ? std::string() : std::string(name);
    std::string local = LocalHostName();
    // A null or empty name, or the local host name in any ASCII case, gives the addresses of this
    // machine's interfaces without a lookup.
    if (wanted.empty() || SameText(wanted, local))
        return FillHostEntry(local, InterfaceAddresses());
    if (IsReservedInvalidName(wanted)) {
        Fail(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    int code = ::getaddrinfo(wanted.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        Fail(AddrInfoErrorToWinsock(code));
        return nullptr;
    }
    std::vector<DWORD> addresses;
    // Uses the canonical name from the first result when the resolver gives one, and the asked-for
    // name otherwise.
    std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : wanted;
    // Each address is taken once, in the resolver's order, even when it appears in several
    // results.
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        DWORD address = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return FillHostEntry(canonical, std::move(addresses));
}

// Fails with WSAEFAULT unless the name and its terminator fit: for a name of 3 characters, length
// must be at least 4.
int ws_gethostname(char* buffer, int length) {
    if (!Started())
        return SOCKET_ERROR;
    std::string name = LocalHostName();
    if (buffer == nullptr || length <= static_cast<int>(name.size()))
        return Fail(WSAEFAULT);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

// Unlike the other exports, this returns its error directly and leaves the thread's last error
// alone. It also runs before the library is started.
int ws_WSAStartup(WORD requested, WSADATA* data) {
    // The requested version keeps the major number in the low byte and the minor in the high byte,
    // so 0x0101 is 1.1 and 0x0202 is 2.2.
    const int major = requested & 0xFF;
    const int minor = requested >> 8;
    if (data == nullptr)
        return WSAEFAULT;
    *data = WSADATA{};
    data->wHighVersion = 0x0202;
    if (major < 1)
        return WSAVERNOTSUPPORTED;
    // Grants the requested version up to 2.2: 0x0101 is granted as 0x0101, while 0x0303 (3.3) or
    // 0x0302 (2.3) becomes 0x0202. The data is filled, with wHighVersion 0x0202, even when major 0
    // is refused.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? 0x0202 : requested;
    std::snprintf(data->szDescription, sizeof data->szDescription,
                  "Windows Sockets over BSD sockets");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65467;
    // Every successful call adds one startup, and each needs its own WSACleanup.
    startups.fetch_add(1);
    return 0;
}

int ws_WSACleanup() {
    int count = startups.load();
    // Takes one away only while the count is positive, retrying when another thread changed it
    // meanwhile. count ends as the value before the decrement, so 0 means there was nothing to
    // clean up.
    while (count > 0 && !startups.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? 0 : Fail(WSANOTINITIALISED);
}

int ws_WSAGetLastError() {
    return wsaLastError;
}

// Replaces any earlier selection for the socket; a mask of 0 only cancels it. The socket stays
// non-blocking either way.
int ws_WSAAsyncSelect(SOCKET s, HWND window, UINT message, LONG mask) {
    if (!Started())
        return SOCKET_ERROR;
    // The socket is made non-blocking before anything else, so it changes even when the later
    // steps fail.
    if (!SetNonBlocking(s, true))
        return FailFromErrno();
    Unselect(s);
    if (mask == 0)
        return 0;
    if (!IsWindow(window))
        return Fail(WSAEINVAL);
    // Held across WatchFd and the insert, so a readiness callback cannot look up the socket before
    // its entry exists.
    std::lock_guard lock(asyncLock);
    AsyncSelect state;
    state.window = window;
    state.message = message;
    state.mask = mask;
    // Reads the current state, so selecting after connect was called still yields FD_CONNECT, and
    // selecting a connected socket watches its reads and writes at once.
    state.connectPending = IsConnecting(s);
    state.active = state.connectPending || IsConnected(s);
    // OnSocketReady is called on the window's thread for every readiness of this descriptor.
    state.watch = WatchFd(window, s, WatchedEvents(state), OnSocketReady);
    if (state.watch == 0)
        return Fail(WSAEINVAL);
    asyncSockets[s] = state;
    asyncCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

} // namespace

// Built once, on first use. It maps each export name to its function, and the names match the
// entry point names of the types in the wsock32 namespace.
const BuiltinModule& Wsock32Module() {
    static const BuiltinModule module{"wsock32.dll",
                                      {
                                          {"bind", AsProc(ws_bind)},
                                          {"closesocket", AsProc(ws_closesocket)},
                                          {"connect", AsProc(ws_connect)},
                                          {"ioctlsocket", AsProc(ws_ioctlsocket)},
                                          {"htons", AsProc(ws_htons)},
                                          {"inet_addr", AsProc(ws_inet_addr)},
                                          {"inet_ntoa", AsProc(ws_inet_ntoa)},
                                          {"recv", AsProc(ws_recv)},
                                          {"send", AsProc(ws_send)},
                                          {"setsockopt", AsProc(ws_setsockopt)},
                                          {"shutdown", AsProc(ws_shutdown)},
                                          {"socket", AsProc(ws_socket)},
                                          {"gethostbyname", AsProc(ws_gethostbyname)},
                                          {"gethostname", AsProc(ws_gethostname)},
                                          {"WSAStartup", AsProc(ws_WSAStartup)},
                                          {"WSACleanup", AsProc(ws_WSACleanup)},
                                          {"WSAGetLastError", AsProc(ws_WSAGetLastError)},
                                          {"WSAAsyncSelect", AsProc(ws_WSAAsyncSelect)},
                                      }};
    return module;
}

} // namespace tw
