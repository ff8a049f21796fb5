// The settings store shared by the FTP server service and the controller: one getter and
// (mostly) one setter per registry value, each a single access under the system-wide mutex
// "raVAVUvorodad". Nothing is cached: a getter reads the registry again, a setter writes at
// once.
#pragma once

#include "controller/msSyncObjs.h"
#include "platform/SysUtils.h"
#include "settings/msRegistry.h"

#include <cstdint>
#include <string>

namespace tw {

// The name of the system-wide lock around every registry value access.
extern const char* const kRegistryLockName;

class TServerRegistry {
public:
    // The settings key below HKEY_LOCAL_MACHINE (e.g. "\Software\Tarnwick\FTP Server"),
    // opened with KEY_ALL_ACCESS and created when missing. Takes no lock and reads nothing;
    // raises the platform error when the lock can't be created or opened.
    explicit TServerRegistry(const std::string& keyPath);
    ~TServerRegistry();
    TServerRegistry(const TServerRegistry&) = delete;
    TServerRegistry& operator=(const TServerRegistry&) = delete;

    // Every accessor takes the lock first and releases it on every way out.
    void Lock();
    void Unlock();

    // "Setup"
    std::string GetProgramPath();
    std::uint16_t GetFTPPort();
    void SetFTPPort(std::int16_t value);
    std::int32_t GetSystemType();
    void SetSystemType(std::int32_t value);
    std::int32_t GetIdleTimeout();
    void SetIdleTimeout(std::int32_t value);
    std::int32_t GetMaximumConnections();
    void SetMaximumConnections(std::int32_t value);
    bool GetHidePasswords();
    void SetHidePasswords(bool value);
    bool GetLogFTPCommands();
    void SetLogFTPCommands(bool value);
    bool GetLogToFile();
    void SetLogToFile(bool value);
    // The store's own list, replaced by the next GetGreeting or SetGreeting; never free it.
    TStrings& GetGreeting();
    void SetGreeting(const TStrings& lines);
    // The store's own list, replaced by the next GetIPHomes or SetIPHomes.
    TStrings& GetIPHomes();
    void SetIPHomes(const TStrings& lines);
    std::int32_t GetReceiveBufferSize();
    void SetReceiveBufferSize(std::int32_t value);
    std::int32_t GetSendBufferSize();
    void SetSendBufferSize(std::int32_t value);
    bool GetAllowDOSCommands();
    void SetAllowDOSCommands(bool value);
    bool GetPassiveOnly();
    void SetPassiveOnly(bool value);
    bool GetPasswordGuessingProtection();
    void SetPasswordGuessingProtection(bool value);
    bool GetUsePortRanges();
    void SetUsePortRanges(bool value);
    std::uint16_t GetPortLo();
    void SetPortLo(std::int16_t value);
    std::uint16_t GetPortHi();
    void SetPortHi(std::int16_t value);
    std::string GetRouterAddress();
    void SetRouterAddress(const std::string& value);
    bool GetBlockingServerSockets();
    void SetBlockingServerSockets(bool value);
    bool GetEnableWindowsLogin();
    void SetEnableWindowsLogin(bool value);
    std::string GetWindowsUserName();
    void SetWindowsUserName(const std::string& value);
    std::string GetWindowsDomain();
    void SetWindowsDomain(const std::string& value);
    // Given and taken in clear, stored encoded with the built-in key.
    std::string GetWindowsPassword();
    void SetWindowsPassword(const std::string& value);
    std::int32_t GetIPRules();
    void SetIPRules(std::int32_t value);
    std::int32_t GetIPRulesToUsers();
    void SetIPRulesToUsers(std::int32_t value);
    void SetAutoStart(bool value);

    // "TZO"
    bool GetTZOEnabled();
    void SetTZOEnabled(bool value);
    std::string GetTZODomainName();
    void SetTZODomainName(const std::string& value);
    std::string GetTZOEmailAddress();
    void SetTZOEmailAddress(const std::string& value);
    std::string GetTZOKey();
    void SetTZOKey(const std::string& value);
    std::int32_t GetTZOConnectionType();
    void SetTZOConnectionType(std::int32_t value);
    std::int32_t GetTZOUpdateFrequency();
    void SetTZOUpdateFrequency(std::int32_t value);
    void SetTZOLastIP(const std::string& value);
    std::string GetTZOLastError();
    void SetTZOLastError(const std::string& value);

private:
    // Runs body between Lock and Unlock; Unlock also when body fails.
    template <typename Body> auto Locked(Body&& body);

    std::string ReadText(const char* section, const char* name);
    void WriteText(const char* section, const char* name, const std::string& value);
    std::int32_t ReadNumber(const char* section, const char* name, std::int32_t def);
    void WriteNumber(const char* section, const char* name, std::int32_t value);
    bool ReadFlag(const char* section, const char* name, bool def);
    void WriteFlag(const char* section, const char* name, bool value);
    TStrings& ReadList(const char* name, TStrings& list);
    void WriteList(const char* name, TStrings& list, const TStrings& lines);

    // Destroyed in reverse: the lock, the IP homes, the greeting, then the settings key.
    TmsRegIniFile FSettings;
    TStrings FGreeting;
    TStrings FIPHomes;
    TmsMutex FLock;
};

} // namespace tw
