// The Service Control Manager over the service database of the machine root, and the
// dispatcher a service program runs under.
//
// The database is <root>/services/: for each service a record "<name>.service" (the
// configuration), "<name>.launch" (the process StartService launched: pid and start time) and
// "<name>.status" (the status the service process last reported, with its pid). File names
// are the service name in lower case, as service names compare without regard to case (a
// name beyond 200 characters is cut and ends in "~" and a hash of the whole name). A
// service runs while the launched process lives; a process that has gone, however it went,
// reads as SERVICE_STOPPED. The stop control reaches the service through its control socket,
// the abstract Unix socket "<root namespace>-svc-<name in lower case>" (beyond 80
// characters cut and hashed the same way).
#pragma once

#include "platform/Windows.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tw {

struct ServiceHandleObject;
using SC_HANDLE = ServiceHandleObject*;
struct ServiceLockObject;
using SC_LOCK = ServiceLockObject*;
struct ServiceStatusObject;
using SERVICE_STATUS_HANDLE = ServiceStatusObject*;

// Access rights of the manager.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

// Access rights of a service.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_DELETE = 0x10000;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Service types.
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x0010;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x0020;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x0100;

// Start types.
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

// Error control.
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// Current states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls, and the flags by which a service accepts them.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x0001;

// Information levels of ChangeServiceConfig2.
constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;

struct SERVICE_STATUS {
    DWORD dwServiceType = 0;
    DWORD dwCurrentState = 0;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

struct SERVICE_STATUS_PROCESS : SERVICE_STATUS {
    DWORD dwProcessId = 0; // 0 while the service has no process
};

struct SERVICE_DESCRIPTION {
    char* lpDescription; // null: leave the description; empty: remove it
};

// A service's configuration as the database keeps it.
struct QUERY_SERVICE_CONFIG {
    DWORD dwServiceType = 0;
    DWORD dwStartType = 0;
    DWORD dwErrorControl = 0;
    std::string lpBinaryPathName;
    std::string lpLoadOrderGroup;
    std::string lpServiceStartName; // the account; "LocalSystem" when none was given
    std::string lpDisplayName;
    std::string lpDescription;
};

// Opens the manager of the local machine's active database (machineName and databaseName
// must be null). Any access beyond SC_MANAGER_CONNECT, SC_MANAGER_ENUMERATE_SERVICE and
// SC_MANAGER_QUERY_LOCK_STATUS needs write access to services/: ERROR_ACCESS_DENIED without.
SC_HANDLE OpenSCManager(const char* machineName, const char* databaseName, DWORD desiredAccess);

// Adds a service record. ERROR_SERVICE_EXISTS when the name is taken (without regard to
// case), ERROR_SERVICE_MARKED_FOR_DELETE while a deleted one of that name still runs,
// ERROR_INVALID_NAME for a name that is empty, longer than 256 characters, "." or "..", or
// holds "/" or "\"; ERROR_INVALID_PARAMETER for unknown types, a missing binary path, a tag
// or dependencies. No display name: the service name.
SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName,
                        DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                        const char* binaryPathName, const char* loadOrderGroup, DWORD* tagId,
                        const char* dependencies, const char* serviceStartName,
                        const char* password);

// Opens an existing service; ERROR_SERVICE_DOES_NOT_EXIST when there is none.
SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, DWORD desiredAccess);

// Removes the service from the database; a running service is marked for deletion and goes
// when its process ends. A second delete fails with ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL DeleteService(SC_HANDLE service);

// Launches the service's binary detached and returns once it is under way (the process is
// there, SERVICE_START_PENDING). ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED,
// ERROR_SERVICE_DATABASE_LOCKED while the database is locked, ERROR_FILE_NOT_FOUND and the
// like when the binary cannot be run.
BOOL StartService(SC_HANDLE service, DWORD numServiceArgs, const char** serviceArgs);

// Sends a control to the service's handler and gives its status afterwards.
// ERROR_SERVICE_NOT_ACTIVE when it is stopped, ERROR_SERVICE_CANNOT_ACCEPT_CTRL when it does
// not accept the control (yet), ERROR_INVALID_SERVICE_CONTROL for an unknown control,
// ERROR_SERVICE_REQUEST_TIMEOUT when its handler does not answer within 30 seconds.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL QueryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status);
BOOL QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config);

// The names of the services of the database, in the case they were created with.
BOOL EnumServiceNames(SC_HANDLE manager, std::vector<std::string>* names);

// Locks the database against starts and other locks; ERROR_SERVICE_DATABASE_LOCKED while
// any holder (this process included) has it. The lock goes with UnlockServiceDatabase or
// with the process that holds it.
SC_LOCK LockServiceDatabase(SC_HANDLE manager);
BOOL UnlockServiceDatabase(SC_LOCK lock);

BOOL CloseServiceHandle(SC_HANDLE handle);

// SERVICE_CONFIG_DESCRIPTION with a SERVICE_DESCRIPTION record. Exported by the built-in
// "advapi32.dll" as "ChangeServiceConfig2A".
BOOL ChangeServiceConfig2(SC_HANDLE service, DWORD infoLevel, void* info);
using PChangeServiceConfig2 = BOOL (*)(SC_HANDLE, DWORD, void*);

// The service program's side.
using LPSERVICE_MAIN_FUNCTION = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRY {
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

// Connects the calling process, started by StartService, to the manager: runs the table's
// first service main on a thread of its own (argv[0] is the service name) while the calling
// thread receives the controls, and returns when the service main has returned.
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the process was not started as a service.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);

// From the service main: names the handler that receives the controls. Controls run on the
// dispatcher's thread, one at a time. Null with ERROR_SERVICE_DOES_NOT_EXIST for a name
// that is not the running service's.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName,
                                                 LPHANDLER_FUNCTION handler);

// Reports the service's state to the manager (what QueryServiceStatus then gives).
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// For tests: the manager, service and lock handles this process holds open.
std::size_t OpenServiceHandleCount();

// Environment variable through which StartService names the service to its process.
constexpr const char* SERVICE_NAME_VARIABLE = "TW_SERVICE_NAME";

} // namespace tw
