/*
 * Mswsock.cpp loads and starts the socket library in the constructor, copying its start-up data,
 * then cleans it up and unloads it in the destructor. Lookups of names and addresses are built on
 * the by-name wrappers. Failures in them become EWinsockError through WinsockErrorText and
 * LoadStr. GlobalWinsock is the single shared instance; TGlobalWinsockScope sets it and clears it.
 */
#include "net/Mswsock.h"

#include "net/msconst.h"

#include <algorithm>
#include <cstring>

namespace tw {

TmsWinsock* GlobalWinsock = nullptr;

TmsWinsock::TmsWinsock(WORD RequestedVersion) {
    // The error mode is switched only around the load, so a missing library gives a null handle
    // instead of a system message box; the previous mode is restored either way.
    UINT previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    LibHandle = LoadLibrary("wsock32.dll");
    SetErrorMode(previousMode);
    if (LibHandle == nullptr)
        return;
    WSADATA data{};
    int result;
    // WSAStartup goes through GetProc, which raises when the export is missing; the library is
    // freed before that error leaves, since the destructor would not run.
    try {
        result = WSAStartup(RequestedVersion, &data);
    } catch (...) {
        FreeLibrary(LibHandle);
        throw;
    }
    if (result != 0) {
        FreeLibrary(LibHandle); // the destructor does not run for a failed construction
        throw EWinsockError("Invalid winsock version");
    }
    Version = data.wVersion;
    HighVersion = data.wHighVersion;
    // At most 255 bytes are taken from each text field, so a field with no terminating NUL is not
    // read past.
    Description.assign(data.szDescription, strnlen(data.szDescription, 255));
    SystemStatus.assign(data.szSystemStatus, strnlen(data.szSystemStatus, 255));
    MaxSockets = data.iMaxSockets;
    MaxUdpDg = data.iMaxUdpDg;
}

TmsWinsock::~TmsWinsock() {
    if (!IsLoaded())
        return;
    // WSACleanup also goes through GetProc, so a library lacking that export raises here;
    // swallowing it lets FreeLibrary still run.
    try {
        WSACleanup();
    } catch (const Exception&) {
        // the result of the clean-up is of no interest, nor is a library that lacks it
    }
    FreeLibrary(LibHandle);
    LibHandle = nullptr;
}

FARPROC TmsWinsock::GetProc(const char* Name) {
    if (!IsLoaded())
        throw EWinsockError("Winsock not loaded");
    FARPROC proc = GetProcAddress(LibHandle, Name);
    if (proc == nullptr)
        throw EWinsockError(std::string("Function ") + Name + " not found");
    return proc;
}

// Each wrapper passes its arguments straight through and returns the library's result unchecked;
// callers fetch the error with WSAGetLastError.
int TmsWinsock::bind(SOCKET s, const SOCKADDR* address, int length) {
    return Call<wsock32::bind_t>("bind", s, address, length);
}
int TmsWinsock::closesocket(SOCKET s) {
    return Call<wsock32::closesocket_t>("closesocket", s);
}
int TmsWinsock::connect(SOCKET s, const SOCKADDR* address, int length) {
    return Call<wsock32::connect_t>("connect", s, address, length);
}
int TmsWinsock::ioctlsocket(SOCKET s, LONG command, DWORD* argument) {
    return Call<wsock32::ioctlsocket_t>("ioctlsocket", s, command, argument);
}
WORD TmsWinsock::htons(WORD value) {
    return Call<wsock32::htons_t>("htons", value);
}
DWORD TmsWinsock::inet_addr(const char* text) {
    return Call<wsock32::inet_addr_t>("inet_addr", text);
}
char* TmsWinsock::inet_ntoa(DWORD address) {
    return Call<wsock32::inet_ntoa_t>("inet_ntoa", address);
}
int TmsWinsock::recv(SOCKET s, char* buffer, int length, int flags) {
    return Call<wsock32::recv_t>("recv", s, buffer, length, flags);
}
int TmsWinsock::send(SOCKET s, const char* buffer, int length, int flags) {
    return Call<wsock32::send_t>("send", s, buffer, length, flags);
}
int TmsWinsock::setsockopt(SOCKET s, int level, int option, const char* value, int length) {
    return Call<wsock32::setsockopt_t>("setsockopt", s, level, option, value, length);
}
int TmsWinsock::shutdown(SOCKET s, int how) {
    return Call<wsock32::shutdown_t>("shutdown", s, how);
}
SOCKET TmsWinsock::socket(int family, int type, int protocol) {
    return Call<wsock32::socket_t>("socket", family, type, protocol);
}
HOSTENT* TmsWinsock::gethostbyname(const char* name) {
    return Call<wsock32::gethostbyname_t>("gethostbyname", name);
}
int TmsWinsock::gethostname(char* buffer, int length) {
    return Call<wsock32::gethostname_t>("gethostname", buffer, length);
}
int TmsWinsock::WSAStartup(WORD requested, WSADATA* data) {
    return Call<wsock32::WSAStartup_t>("WSAStartup", requested, data);
}
int TmsWinsock::WSACleanup() {
    return Call<wsock32::WSACleanup_t>("WSACleanup");
}
int TmsWinsock::WSAGetLastError() {
    return Call<wsock32::WSAGetLastError_t>("WSAGetLastError");
}
int TmsWinsock::WSAAsyncSelect(SOCKET s, HWND window, UINT message, LONG mask) {
    return Call<wsock32::WSAAsyncSelect_t>("WSAAsyncSelect", s, window, message, mask);
}

std::string WinsockErrorText(int Code) {
    // Only the low 16 bits count: 10061 stays 10061, while -1 becomes 65535.
    const unsigned number = static_cast<WORD>(Code);
    std::string text = LoadStr(WinsockErrorStringBase + number);
    if (text.empty())
        text = "Winsock error no " + std::to_string(number);
    return text;
}

void TmsWinsock::RaiseWinsockError(int Code) {
    throw EWinsockError(WinsockErrorText(Code));
}

std::string TmsWinsock::ResolveHost(const std::string& Name) {
    // Host names of up to 127 characters, as the 128-byte buffer of the lookup holds; a longer
    // name is cut there (a name server refuses such a name anyway).
    char buffer[128] = {};
    std::memcpy(buffer, Name.data(), std::min<size_t>(Name.size(), sizeof buffer - 1));
    // A name that already parses as a dotted address is returned as given, with no lookup.
    if (inet_addr(buffer) != INADDR_NONE_VALUE)
        return Name;
    HOSTENT* host = gethostbyname(buffer);
    if (host == nullptr)
        RaiseWinsockError(WSAGetLastError());
    // A lookup that succeeds but lists no address is reported as WSANO_DATA instead of being read.
    if (host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
        RaiseWinsockError(WSANO_DATA);
    DWORD address = 0;
    // At most four bytes are copied, so a longer address length cannot overrun address, and a
    // shorter one leaves the rest zero.
    std::memcpy(&address, host->h_addr_list[0],
                std::min<size_t>(static_cast<size_t>(host->h_length), sizeof address));
    return inet_ntoa(address);
}

DWORD TmsWinsock::InetAddrChecked(const std::string& Text) {
    DWORD address = inet_addr(Text.c_str());
    if (address == INADDR_NONE_VALUE)
        RaiseWinsockError(WSAGetLastError());
    return address;
}

TStrings TmsWinsock::GetLocalAddresses() {
    char name[128] = {};
    if (gethostname(name, sizeof name) == SOCKET_ERROR)
        RaiseWinsockError(WSAGetLastError());
    HOSTENT* host = gethostbyname(name);
    if (host == nullptr)
        RaiseWinsockError(WSAGetLastError());
    TStrings addresses;
    // Each entry is converted as in ResolveHost; the list ends at its null entry.
    for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
        DWORD address = 0;
        std::memcpy(&address, *entry,
                    std::min<size_t>(static_cast<size_t>(host->h_length), sizeof address));
        addresses.push_back(inet_ntoa(address));
    }
    return addresses;
}

TGlobalWinsockScope::TGlobalWinsockScope() {
    // If the constructor raises, the new expression frees the object and GlobalWinsock keeps its
    // previous value.
    GlobalWinsock = new TmsWinsock(0x0101);
}

TGlobalWinsockScope::~TGlobalWinsockScope() {
    // Cleared after the delete so later code sees null instead of a freed instance.
    delete GlobalWinsock;
    GlobalWinsock = nullptr;
}

} // namespace tw
