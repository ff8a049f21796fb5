/*
 * Implements the server settings store on top of TmsRegIniFile. Each public getter or setter names
 * a section, a value name and a default, and hands them to one of the private Read/Write helpers.
 * Each helper runs a single registry access inside Locked, so the shared mutex FLock is held only
 * for that access and is released on return or on exception. Lists travel as comma text through
 * SetCommaText and GetCommaText into FGreeting and FIPHomes, which are the very objects the list
 * getters return by reference. Nothing is read at construction or cached afterwards, so every call
 * goes back to the registry.
 */
#include "settings/FTPServerRegistry.h"

#include "controller/CommaText.h"
#include "users/EncDec.h"

namespace tw {

// Every process that opens a TServerRegistry builds FLock from this one name, which is how the
// service and the controller exclude one another's accesses.
const char* const kRegistryLockName = "raVAVUvorodad";

namespace {
// Section names, each a sub-key below the settings key. ReadList and WriteList always use kSetup.
constexpr const char* kSetup = "Setup";
constexpr const char* kTZO = "TZO";
} // namespace

// FSettings opens or creates the key at once. FLock gets an INFINITE wait, so Lock blocks until
// the mutex is free instead of timing out. Neither member takes the lock here, so an instance can
// be built while another process holds it.
TServerRegistry::TServerRegistry(const std::string& keyPath)
    : FSettings(keyPath, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS), FLock(kRegistryLockName, INFINITE) {}

TServerRegistry::~TServerRegistry() = default;

// Lock and Unlock must be paired. They are public so a caller can hold the mutex itself, as the
// tests do to show that another process is then kept out.
void TServerRegistry::Lock() {
    // An abandoned or failed wait counts as taken.
    FLock.WaitFor();
}

void TServerRegistry::Unlock() {
    FLock.Release();
}

// Lock sits outside the try, so if waiting itself throws, nothing is released. Once the lock is
// held, any exception from body (ERegistryException from a bad value type, or a decoding error)
// releases the mutex before it is rethrown, so a failed access never leaves other processes
// blocked.
template <typename Body> auto TServerRegistry::Locked(Body&& body) {
    Lock();
    try {
        // Setters yield void and have nothing to hold. Getters copy their result out before
        // Unlock, so the whole read happens under the lock.
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            Unlock();
        } else {
            auto result = body();
            Unlock();
            return result;
        }
    } catch (...) {
        Unlock();
        throw;
    }
}

// A missing section or value gives the empty string. A value that is not a string type raises from
// ReadString, and the lock is still released.
std::string TServerRegistry::ReadText(const char* section, const char* name) {
    return Locked([&] { return FSettings.ReadString(section, name, std::string()); });
}

void TServerRegistry::WriteText(const char* section, const char* name, const std::string& value) {
    Locked([&] { FSettings.WriteString(section, name, value); });
}

// def comes back both when the value is missing and when its text is not a number, so a stored
// "DOS" reads as def.
std::int32_t TServerRegistry::ReadNumber(const char* section, const char* name, std::int32_t def) {
    return Locked([&] { return FSettings.ReadInteger(section, name, def); });
}

void TServerRegistry::WriteNumber(const char* section, const char* name, std::int32_t value) {
    Locked([&] { FSettings.WriteInteger(section, name, value); });
}

// Any non-zero number is true, so "2" reads as true. Text that is not a number, such as "no",
// gives def.
bool TServerRegistry::ReadFlag(const char* section, const char* name, bool def) {
    return Locked([&] { return FSettings.ReadBool(section, name, def); });
}

void TServerRegistry::WriteFlag(const char* section, const char* name, bool value) {
    Locked([&] { FSettings.WriteBool(section, name, value); });
}

// Replaces the whole contents of list with the parsed Setup value. A missing value parses from the
// empty string and leaves the list empty. The same list is returned, so the getters can hand out
// their member.
TStrings& TServerRegistry::ReadList(const char* name, TStrings& list) {
    Locked([&] { SetCommaText(list, FSettings.ReadString(kSetup, name, std::string())); });
    return list;
}

// Copies lines into the member list before storing, so a reference obtained earlier from a list
// getter shows what was just written.
void TServerRegistry::WriteList(const char* name, TStrings& list, const TStrings& lines) {
    Locked([&] {
        // lines may be the store's own list itself.
        if (&list != &lines)
            list = lines;
        // The stored text is built from the member list, not from lines, so what is stored and
        // what the member holds always agree.
        FSettings.WriteString(kSetup, name, GetCommaText(list));
    });
}

// "Setup"

std::string TServerRegistry::GetProgramPath() {
    // Read only: the class has no setter for Program Path.
    return ReadText(kSetup, "Program Path");
}

std::uint16_t TServerRegistry::GetFTPPort() {
    // Only the low 16 bits of the stored int are kept: 70000 reads as 4464 (70000 − 65536), and -1
    // reads as 65535.
    return static_cast<std::uint16_t>(ReadNumber(kSetup, "FTP Port", 21));
}
// The signed 16-bit value is widened and stored as decimal, so -2 is stored as "-2" and GetFTPPort
// reads it back as 65534. The same holds for Port Lo and Port Hi.
void TServerRegistry::SetFTPPort(std::int16_t value) {
    WriteNumber(kSetup, "FTP Port", value);
}

std::int32_t TServerRegistry::GetSystemType() {
    return ReadNumber(kSetup, "System Type", 1);
}
void TServerRegistry::SetSystemType(std::int32_t value) {
    WriteNumber(kSetup, "System Type", value);
}

std::int32_t TServerRegistry::GetIdleTimeout() {
    return ReadNumber(kSetup, "Idle Timeout", 10);
}
void TServerRegistry::SetIdleTimeout(std::int32_t value) {
    WriteNumber(kSetup, "Idle Timeout", value);
}

std::int32_t TServerRegistry::GetMaximumConnections() {
    return ReadNumber(kSetup, "Maximum Connections", 10);
}
void TServerRegistry::SetMaximumConnections(std::int32_t value) {
    WriteNumber(kSetup, "Maximum Connections", value);
}

bool TServerRegistry::GetHidePasswords() {
    return ReadFlag(kSetup, "Hide Passwords", false);
}
void TServerRegistry::SetHidePasswords(bool value) {
    WriteFlag(kSetup, "Hide Passwords", value);
}

bool TServerRegistry::GetLogFTPCommands() {
    return ReadFlag(kSetup, "Log FTP Commands", false);
}
void TServerRegistry::SetLogFTPCommands(bool value) {
    WriteFlag(kSetup, "Log FTP Commands", value);
}

bool TServerRegistry::GetLogToFile() {
    return ReadFlag(kSetup, "Log to File", false);
}
void TServerRegistry::SetLogToFile(bool value) {
    WriteFlag(kSetup, "Log to File", value);
}

TStrings& TServerRegistry::GetGreeting() {
    return ReadList("Greeting", FGreeting);
}
void TServerRegistry::SetGreeting(const TStrings& lines) {
    WriteList("Greeting", FGreeting, lines);
}

TStrings& TServerRegistry::GetIPHomes() {
    return ReadList("IP Homes", FIPHomes);
}
void TServerRegistry::SetIPHomes(const TStrings& lines) {
    WriteList("IP Homes", FIPHomes, lines);
}

std::int32_t TServerRegistry::GetReceiveBufferSize() {
    return ReadNumber(kSetup, "Receive Buffer Size", 14);
}
void TServerRegistry::SetReceiveBufferSize(std::int32_t value) {
    WriteNumber(kSetup, "Receive Buffer Size", value);
}

std::int32_t TServerRegistry::GetSendBufferSize() {
    return ReadNumber(kSetup, "Send Buffer Size", 14);
}
void TServerRegistry::SetSendBufferSize(std::int32_t value) {
    WriteNumber(kSetup, "Send Buffer Size", value);
}

bool TServerRegistry::GetAllowDOSCommands() {
    return ReadFlag(kSetup, "Allow DOS Commands", false);
}
void TServerRegistry::SetAllowDOSCommands(bool value) {
    WriteFlag(kSetup, "Allow DOS Commands", value);
}

bool TServerRegistry::GetPassiveOnly() {
    return ReadFlag(kSetup, "Passive Only", false);
}
void TServerRegistry::SetPassiveOnly(bool value) {
    WriteFlag(kSetup, "Passive Only", value);
}

// The value name is spelled with three s, as the service reads it.
bool TServerRegistry::GetPasswordGuessingProtection() {
    return ReadFlag(kSetup, "Password Guesssing Protection", true);
}
void TServerRegistry::SetPasswordGuessingProtection(bool value) {
    WriteFlag(kSetup, "Password Guesssing Protection", value);
}

bool TServerRegistry::GetUsePortRanges() {
    return ReadFlag(kSetup, "Use Port Ranges", false);
}
void TServerRegistry::SetUsePortRanges(bool value) {
    WriteFlag(kSetup, "Use Port Ranges", value);
}

std::uint16_t TServerRegistry::GetPortLo() {
    // Same 16-bit cut as GetFTPPort: a stored "$FFFF" or "-1" both read as 65535.
    return static_cast<std::uint16_t>(ReadNumber(kSetup, "Port Lo", 0));
}
void TServerRegistry::SetPortLo(std::int16_t value) {
    WriteNumber(kSetup, "Port Lo", value);
}

std::uint16_t TServerRegistry::GetPortHi() {
    return static_cast<std::uint16_t>(ReadNumber(kSetup, "Port Hi", 0));
}
void TServerRegistry::SetPortHi(std::int16_t value) {
    WriteNumber(kSetup, "Port Hi", value);
}

std::string TServerRegistry::GetRouterAddress() {
    return ReadText(kSetup, "Router Address");
}
void TServerRegistry::SetRouterAddress(const std::string& value) {
    WriteText(kSetup, "Router Address", value);
}

bool TServerRegistry::GetBlockingServerSockets() {
    return ReadFlag(kSetup, "Blocking Server Sockets", true);
}
void TServerRegistry::SetBlockingServerSockets(bool value) {
    WriteFlag(kSetup, "Blocking Server Sockets", value);
}

bool TServerRegistry::GetEnableWindowsLogin() {
    return ReadFlag(kSetup, "Enable Windows Login", false);
}
void TServerRegistry::SetEnableWindowsLogin(bool value) {
    WriteFlag(kSetup, "Enable Windows Login", value);
}

std::string TServerRegistry::GetWindowsUserName() {
    return ReadText(kSetup, "Windows UserName");
}
void TServerRegistry::SetWindowsUserName(const std::string& value) {
    WriteText(kSetup, "Windows UserName", value);
}

std::string TServerRegistry::GetWindowsDomain() {
    return ReadText(kSetup, "Windows Domain");
}
void TServerRegistry::SetWindowsDomain(const std::string& value) {
    WriteText(kSetup, "Windows Domain", value);
}

std::string TServerRegistry::GetWindowsPassword() {
    // The read and the decode happen under one lock. If DecodeString rejects the stored text, its
    // exception leaves through Locked with the lock released. A missing value decodes from the
    // empty string.
    return Locked([&] {
        return DecodeString(FSettings.ReadString(kSetup, "Windows Password", std::string()),
                            std::string());
    });
}
void TServerRegistry::SetWindowsPassword(const std::string& value) {
    Locked([&] {
        // The clear password is encoded before it is written, so the clear text never reaches the
        // registry. The empty password is still written.
        FSettings.WriteString(kSetup, "Windows Password", EncodeString(value, std::string()));
    });
}

std::int32_t TServerRegistry::GetIPRules() {
    return ReadNumber(kSetup, "IP Rules", 1);
}
void TServerRegistry::SetIPRules(std::int32_t value) {
    WriteNumber(kSetup, "IP Rules", value);
}

std::int32_t TServerRegistry::GetIPRulesToUsers() {
    return ReadNumber(kSetup, "IP Rules to Users", 1);
}
void TServerRegistry::SetIPRulesToUsers(std::int32_t value) {
    WriteNumber(kSetup, "IP Rules to Users", value);
}

// Write only: the class has no getter for Auto Start.
void TServerRegistry::SetAutoStart(bool value) {
    WriteFlag(kSetup, "Auto Start", value);
}

// "TZO"

bool TServerRegistry::GetTZOEnabled() {
    return ReadFlag(kTZO, "Enabled", false);
}
void TServerRegistry::SetTZOEnabled(bool value) {
    WriteFlag(kTZO, "Enabled", value);
}

std::string TServerRegistry::GetTZODomainName() {
    return ReadText(kTZO, "Domain Name");
}
void TServerRegistry::SetTZODomainName(const std::string& value) {
    WriteText(kTZO, "Domain Name", value);
}

std::string TServerRegistry::GetTZOEmailAddress() {
    return ReadText(kTZO, "Email Address");
}
void TServerRegistry::SetTZOEmailAddress(const std::string& value) {
    WriteText(kTZO, "Email Address", value);
}

std::string TServerRegistry::GetTZOKey() {
    return ReadText(kTZO, "Key");
}
void TServerRegistry::SetTZOKey(const std::string& value) {
    WriteText(kTZO, "Key", value);
}

std::int32_t TServerRegistry::GetTZOConnectionType() {
    return ReadNumber(kTZO, "Connection Type", 0);
}
void TServerRegistry::SetTZOConnectionType(std::int32_t value) {
    WriteNumber(kTZO, "Connection Type", value);
}

std::int32_t TServerRegistry::GetTZOUpdateFrequency() {
    return ReadNumber(kTZO, "Update Frequency", 20);
}
void TServerRegistry::SetTZOUpdateFrequency(std::int32_t value) {
    WriteNumber(kTZO, "Update Frequency", value);
}

// Write only: there is no getter for Last IP.
void TServerRegistry::SetTZOLastIP(const std::string& value) {
    WriteText(kTZO, "Last IP", value);
}

std::string TServerRegistry::GetTZOLastError() {
    return ReadText(kTZO, "Last Error");
}
void TServerRegistry::SetTZOLastError(const std::string& value) {
    WriteText(kTZO, "Last Error", value);
}

} // namespace tw
