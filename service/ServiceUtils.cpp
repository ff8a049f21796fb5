/*
 * Wraps the manager calls the controller needs: each function opens the manager, then the service,
 * makes one call, and lets TScHandle and TScLock close what was opened on return or exception.
 * Win32Check in their constructors turns a null result into a raised platform error, so the
 * functions never test handles themselves. ServiceExists alone inspects a failure instead of
 * raising it.
 */
#include "service/ServiceUtils.h"

#include "platform/Errors.h"
#include "platform/Services.h"
#include "platform/SysUtils.h"
#include "service/msWinSvc.h"

namespace tw {

namespace {

// A manager or service handle, closed when the holder goes; declared in the order of
// opening, so that they close in reverse order.
class TScHandle {
public:
    // If Win32Check raises here the destructor does not run, so only handles that opened are ever
    // closed.
    explicit TScHandle(SC_HANDLE handle) : FHandle(handle) { Win32Check(handle != nullptr); }
    ~TScHandle() { CloseServiceHandle(FHandle); }
    TScHandle(const TScHandle&) = delete;
    TScHandle& operator=(const TScHandle&) = delete;
    // Lets a holder go straight into the platform calls, as in CreateService(manager, ...).
    operator SC_HANDLE() const { return FHandle; }

private:
    SC_HANDLE FHandle;
};

// Holds the database lock and releases it when it goes, with the same raise-on-null rule as
// TScHandle.
class TScLock {
public:
    explicit TScLock(SC_LOCK lock) : FLock(lock) { Win32Check(lock != nullptr); }
    ~TScLock() { UnlockServiceDatabase(FLock); }
    TScLock(const TScLock&) = delete;
    TScLock& operator=(const TScLock&) = delete;

private:
    SC_LOCK FLock;
};

SC_HANDLE OpenManager() {
    return OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
}

} // namespace

void InstallService(const std::string& serviceName, const std::string& displayName,
                    const std::string& executablePath, bool interactive) {
    TScHandle manager(OpenManager());
    // For example, interactive true gives SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    // false gives the own-process flag alone.
    DWORD type = SERVICE_WIN32_OWN_PROCESS | (interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
    // The holder makes a null result raise and closes the created handle, before the manager's, on
    // return.
    TScHandle service(CreateService(manager, serviceName.c_str(), displayName.c_str(),
                                    SERVICE_ALL_ACCESS, type, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, executablePath.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
}

void UninstallService(const std::string& serviceName) {
    TScHandle manager(OpenManager());
    // Declared after manager, so the service handle closes first.
    TScHandle service(OpenService(manager, serviceName.c_str(), SERVICE_ALL_ACCESS));
    Win32Check(DeleteService(service));
}

void StartNamedService(const std::string& serviceName) {
    TScHandle manager(OpenManager());
    TScHandle service(OpenService(manager, serviceName.c_str(), SERVICE_ALL_ACCESS));
    Win32Check(StartService(service, 0, nullptr));
}

void StopNamedService(const std::string& serviceName) {
    TScHandle manager(OpenManager());
    TScHandle service(OpenService(manager, serviceName.c_str(), SERVICE_ALL_ACCESS));
    SERVICE_STATUS status;
    Win32Check(ControlService(service, SERVICE_CONTROL_STOP, &status));
}

bool IsServiceRunning(const std::string& serviceName) {
    TScHandle manager(OpenManager());
    TScHandle service(OpenService(manager, serviceName.c_str(), SERVICE_ALL_ACCESS));
    SERVICE_STATUS status;
    Win32Check(QueryServiceStatus(service, &status));
    return status.dwCurrentState == SERVICE_RUNNING;
}

bool ServiceExists(const std::string& serviceName) {
    TScHandle manager(OpenManager());
    // No holder here: a null result must be inspected, not raised.
    SC_HANDLE service = OpenService(manager, serviceName.c_str(), SERVICE_ALL_ACCESS);
    if (service != nullptr) {
        CloseServiceHandle(service);
        return true;
    }
    // Any other error, such as a denied access, is raised with its code.
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
        return false;
    RaiseLastOSError();
}

void SetServiceDescription(const std::string& serviceName, const std::string& description) {
    TScHandle manager(OpenManager());
    // The lock is taken before the service opens and, declared earlier, is released only after the
    // service handle closes.
    TScLock lock(LockServiceDatabase(manager));
    TScHandle service(OpenService(manager, serviceName.c_str(), SERVICE_ALL_ACCESS));
    // The record needs a non-const char pointer, which the const parameter cannot give.
    std::string text = description;
    SERVICE_DESCRIPTION record{text.data()};
    // This goes through the run-time lookup in msWinSvc, which raises when the export is missing.
    Win32Check(ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &record));
}

} // namespace tw
