/*
 * Tests TmsWinsock against the built-in wsock32.dll. It covers the error texts that
 * RaiseWinsockError puts into EWinsockError, the start-up values, and how hiding the module or one
 * export turns into errors at first use. Further tests cover host resolution, address conversion
 * and the per-thread last error. The last test shows that the raw exports fail until a TmsWinsock
 * has started the library, and fail again once it is destroyed. Hidden hides only for its own
 * scope, so a test cannot leak the hiding into later tests.
 */
#include "net/Mswsock.h"
#include "net/tests/NetTestSupport.h"
#include "platform/Modules.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tw;
using tw::testing::RaisedMessage;

namespace {

// Hides a module or one of its exports for the lifetime of the object.
class Hidden {
public:
    // An empty name hides the whole module; any other name hides just that export.
    explicit Hidden(std::string exportName = "") : export_(std::move(exportName)) {
        if (export_.empty())
            SetBuiltinModuleHidden("wsock32.dll", true);
        else
            SetBuiltinExportHidden("wsock32.dll", export_, true);
    }
    // Undoes exactly what the constructor hid, choosing again by whether a name was given.
    ~Hidden() {
        if (export_.empty())
            SetBuiltinModuleHidden("wsock32.dll", false);
        else
            SetBuiltinExportHidden("wsock32.dll", export_, false);
    }

private:
    std::string export_;
};

} // namespace

// The table shows that the code is read as 16 bits: 65536 + 10061 gives the 10061 text, and -1
// gives 65535. 10000 shows the number 0, and codes without a text, such as 10010 or 11005, fall
// back to "Winsock error no" followed by the number.
TEST(WinsockErrors, TextsByNumberWithTheFallback) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {10061, "[10061] Connection refused"},
        {10000, "[0] No Error"},
        {0, "Winsock error no 0"},
        {10010, "Winsock error no 10010"},
        {10013, "[10013] Permission denied."},
        {10054, "[10054] Connection reset by peer"},
        {10058, "[10058] Can't send after socket shutdown"},
        {11001, "[11001] Host not found"},
        {11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
        {11004, "[11004] Valid name, no data record of requested type"},
        {11005, "Winsock error no 11005"},
        {65536 + 10061, "[10061] Connection refused"}, // taken as a 16-bit number
        {-1, "Winsock error no 65535"},
    };
    TmsWinsock winsock(0x0101);
    for (const auto& c : cases) {
        // RaisedMessage returns the text of what the call raised; the next check pins its type as
        // EWinsockError.
        EXPECT_EQ(RaisedMessage([&] { winsock.RaiseWinsockError(c.code); }), c.text) << c.code;
        EXPECT_THROW(winsock.RaiseWinsockError(c.code), EWinsockError);
    }
}

TEST(WinsockErrors, EveryNumberedTextCarriesItsNumber) {
    int found = 0;
    // Scans 10000 to 11999; each code with its own text must begin with "[number] ", and exactly
    // 52 codes have one.
    for (int code = 10000; code < 12000; ++code) {
        std::string text = WinsockErrorText(code);
        // rfind at position 0 can only match at the start, so this is a starts-with test for the
        // fallback text.
        if (text.rfind("Winsock error no ", 0) == 0)
            continue;
        ++found;
        // 10000 is the one code whose text shows 0 instead of its own number.
        const std::string number = code == 10000 ? "0" : std::to_string(code);
        EXPECT_EQ(text.rfind("[" + number + "] ", 0), 0u) << text;
    }
    EXPECT_EQ(found, 52);
}

TEST(Winsock, StartsAndKeepsTheStartUpValues) {
    TmsWinsock winsock(0x0101);
    ASSERT_TRUE(winsock.IsLoaded());
    EXPECT_EQ(winsock.Version, 0x0101);
    // HighVersion is at least the requested 0x0101, and Description fits within 255 characters.
    EXPECT_GE(winsock.HighVersion, 0x0101);
    EXPECT_FALSE(winsock.Description.empty());
    EXPECT_LE(winsock.Description.size(), 255u);
    // Version 0 is refused at construction with "Invalid winsock version", raised as
    // EWinsockError.
    EXPECT_EQ(RaisedMessage([] { TmsWinsock refused(0x0000); }), "Invalid winsock version");
    EXPECT_THROW(TmsWinsock(0x0000), EWinsockError);
}

TEST(Winsock, MissingLibraryLoadsNothingAndFailsAtFirstUse) {
    // With the module hidden the constructor still succeeds; only IsLoaded turns false, and each
    // later call raises "Winsock not loaded".
    Hidden library;
    TmsWinsock winsock(0x0101);
    EXPECT_FALSE(winsock.IsLoaded());
    EXPECT_EQ(RaisedMessage([&] { winsock.socket(WS_AF_INET, WS_SOCK_STREAM, 0); }),
              "Winsock not loaded");
    EXPECT_EQ(RaisedMessage([&] { winsock.ResolveHost("localhost"); }), "Winsock not loaded");
}

TEST(Winsock, MissingExportFailsOnlyWhereItIsUsed) {
    // Hiding one export leaves the module loaded: a dotted address still resolves, and only
    // WSAAsyncSelect reports its missing function.
    Hidden asyncSelect("WSAAsyncSelect");
    TmsWinsock winsock(0x0101);
    ASSERT_TRUE(winsock.IsLoaded());
    EXPECT_EQ(winsock.ResolveHost("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(RaisedMessage([&] { winsock.WSAAsyncSelect(0, 0, 0, 0); }),
              "Function WSAAsyncSelect not found");
    // Once WSAStartup is also hidden, construction fails at once, because start-up itself needs
    // that export.
    Hidden startup("WSAStartup");
    EXPECT_EQ(RaisedMessage([] { TmsWinsock other(0x0101); }), "Function WSAStartup not found");
}

TEST(Winsock, ResolveHostLooksUpNamesAndNotDottedAddresses) {
    TmsWinsock winsock(0x0101);
    EXPECT_EQ(winsock.ResolveHost("localhost"), "127.0.0.1");
    EXPECT_EQ(RaisedMessage([&] { winsock.ResolveHost("nohost.invalid"); }),
              "[11001] Host not found");
    // 255.255.255.255 reads as INADDR_NONE, so it goes through the lookup like a name, and the
    // address that comes back is refused by InetAddrChecked.
    EXPECT_EQ(winsock.ResolveHost("255.255.255.255"), "255.255.255.255");
    EXPECT_EQ(RaisedMessage([&] { winsock.InetAddrChecked("255.255.255.255"); }),
              "[10022] Invalid argument");

    Hidden lookup("gethostbyname");
    EXPECT_EQ(winsock.ResolveHost("192.168.1.5"), "192.168.1.5");
    EXPECT_EQ(RaisedMessage([&] { winsock.ResolveHost("255.255.255.255"); }),
              "Function gethostbyname not found");
}

TEST(Winsock, InetAddrCheckedGivesNetworkOrder) {
    TmsWinsock winsock(0x0101);
    DWORD address = winsock.InetAddrChecked("1.2.3.4");
    // Reading the bytes in memory order shows 1 first and 4 last whatever the host byte order, so
    // the result is in network order.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(std::string(winsock.inet_ntoa(address)), "1.2.3.4");
    EXPECT_EQ(RaisedMessage([&] { winsock.InetAddrChecked("not an address"); }),
              "[10022] Invalid argument");
}

TEST(Winsock, LocalAddressesAreTheInterfacesOfTheLocalHostName) {
    TmsWinsock winsock(0x0101);
    TStrings addresses = winsock.GetLocalAddresses();
    ASSERT_FALSE(addresses.empty());
    // Each local address must parse to a real address and not to INADDR_NONE_VALUE.
    for (const std::string& address : addresses)
        EXPECT_NE(winsock.inet_addr(address.c_str()), INADDR_NONE_VALUE) << address;
    char name[128];
    ASSERT_EQ(winsock.gethostname(name, sizeof name), 0);
    // The first local address is what the host's own name resolves to.
    EXPECT_EQ(winsock.ResolveHost(name), addresses.front());
    // A one-byte buffer cannot hold the host name, so gethostname fails and sets WSAEFAULT.
    char tiny[1];
    EXPECT_EQ(winsock.gethostname(tiny, sizeof tiny), SOCKET_ERROR);
    EXPECT_EQ(winsock.WSAGetLastError(), WSAEFAULT);
}

TEST(Winsock, LastErrorIsPerThread) {
    TmsWinsock winsock(0x0101);
    // Family 99 is refused, which sets WSAEAFNOSUPPORT on this thread.
    EXPECT_EQ(winsock.socket(99, WS_SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(winsock.WSAGetLastError(), WSAEAFNOSUPPORT);
    int other = -1;
    // The other thread starts at error 0, and whatever its own call sets does not change this
    // thread's error.
    std::thread([&] {
        other = winsock.WSAGetLastError();
        winsock.inet_addr("bad");
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(winsock.WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST(Winsock, NothingWorksBeforeStartUpOrAfterCleanUp) {
    // Loads the library directly, so its exports can be called without a TmsWinsock having started
    // it.
    HMODULE library = LoadLibrary("wsock32.dll");
    ASSERT_NE(library, nullptr);
    auto socketProc = ProcAs<wsock32::socket_t>(GetProcAddress(library, "socket"));
    auto lastError = ProcAs<wsock32::WSAGetLastError_t>(GetProcAddress(library, "WSAGetLastError"));
    auto cleanup = ProcAs<wsock32::WSACleanup_t>(GetProcAddress(library, "WSACleanup"));
    // Before any start-up, socket fails with WSANOTINITIALISED, and WSACleanup fails because
    // nothing was started.
    EXPECT_EQ(socketProc(WS_AF_INET, WS_SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(lastError(), WSANOTINITIALISED);
    EXPECT_EQ(cleanup(), SOCKET_ERROR);
    {
        // While this object lives the library is started, so the raw socket export works; after
        // its destructor, socket fails again below.
        TmsWinsock winsock(0x0101);
        SOCKET s = socketProc(WS_AF_INET, WS_SOCK_STREAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(winsock.closesocket(s), 0);
    }
    EXPECT_EQ(socketProc(WS_AF_INET, WS_SOCK_STREAM, 0), INVALID_SOCKET);
    // Balances the LoadLibrary above.
    FreeLibrary(library);
}
