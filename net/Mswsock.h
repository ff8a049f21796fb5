// The one way into the socket library: TmsWinsock loads "wsock32.dll" at run time, starts it,
// offers each socket function as a method that looks its entry point up anew at every call,
// and turns socket error numbers into EWinsockError with readable texts.
#pragma once

#include "platform/Inet.h"
#include "platform/Modules.h"
#include "platform/SysUtils.h"
#include "platform/Winsock.h"

#include <memory>
#include <string>

namespace tw {

class EWinsockError : public Exception {
public:
    using Exception::Exception;
};

class TmsWinsock {
public:
    // Loads and starts the library. A library that does not load leaves the object unloaded
    // (every socket operation then raises "Winsock not loaded"); a refused version raises
    // "Invalid winsock version".
    explicit TmsWinsock(WORD RequestedVersion);
    ~TmsWinsock();
    TmsWinsock(const TmsWinsock&) = delete;
    TmsWinsock& operator=(const TmsWinsock&) = delete;

    HMODULE LibHandle = nullptr;
    WORD Version = 0;
    WORD HighVersion = 0;
    std::string Description;
    std::string SystemStatus;
    WORD MaxSockets = 0;
    WORD MaxUdpDg = 0;

    int bind(SOCKET s, const SOCKADDR* address, int length);
    int closesocket(SOCKET s);
    int connect(SOCKET s, const SOCKADDR* address, int length);
    int ioctlsocket(SOCKET s, LONG command, DWORD* argument);
    WORD htons(WORD value);
    DWORD inet_addr(const char* text);
    char* inet_ntoa(DWORD address);
    int recv(SOCKET s, char* buffer, int length, int flags);
    int send(SOCKET s, const char* buffer, int length, int flags);
    int setsockopt(SOCKET s, int level, int option, const char* value, int length);
    int shutdown(SOCKET s, int how);
    SOCKET socket(int family, int type, int protocol);
    HOSTENT* gethostbyname(const char* name);
    int gethostname(char* buffer, int length);
    int WSAStartup(WORD requested, WSADATA* data);
    int WSACleanup();
    int WSAGetLastError();
    int WSAAsyncSelect(SOCKET s, HWND window, UINT message, LONG mask);

    static WORD WSAGetSelectError(LPARAM lParam) { return static_cast<WORD>(lParam >> 16); }
    static WORD WSAGetSelectEvent(LPARAM lParam) { return static_cast<WORD>(lParam & 0xFFFF); }

    bool IsLoaded() const { return LibHandle != nullptr; }
    // The entry point of Name; raises "Winsock not loaded" or "Function <Name> not found".
    FARPROC GetProc(const char* Name);
    [[noreturn]] void RaiseWinsockError(int Code);
    // A dotted address unchanged, a name looked up: the first address of the host, dotted.
    std::string ResolveHost(const std::string& Name);
    // inet_addr that raises the socket error instead of answering INADDR_NONE.
    DWORD InetAddrChecked(const std::string& Text);
    // Every address of the local host, dotted, in the resolver's order.
    TStrings GetLocalAddresses();

private:
    template <typename F, typename... Args> auto Call(const char* name, Args... args) {
        return ProcAs<F>(GetProc(name))(args...);
    }
};

// The message RaiseWinsockError gives for an error number.
std::string WinsockErrorText(int Code);

// The process's one instance, made at program start-up with version 1.1 before any window and
// freed at shutdown; null outside that span.
extern TmsWinsock* GlobalWinsock;

// Makes GlobalWinsock for the lifetime of the object (the program's start-up and shutdown).
class TGlobalWinsockScope {
public:
    TGlobalWinsockScope();
    ~TGlobalWinsockScope();
    TGlobalWinsockScope(const TGlobalWinsockScope&) = delete;
    TGlobalWinsockScope& operator=(const TGlobalWinsockScope&) = delete;
};

} // namespace tw
