// The service operations against the platform's service manager, with real processes.
#include "platform/Errors.h"
#include "platform/Modules.h"
#include "platform/Services.h"
#include "platform/SysUtils.h"
#include "service/ServiceUtils.h"
#include "service/msWinSvc.h"
#include "service/tests/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tw {
namespace {

using namespace tw::testing;

// The code of the platform error body raises; 0 when it raises nothing, -1 for other errors.
DWORD ErrorCodeOf(const std::function<void()>& body) {
    // Any EOSError gives its code, any other exception gives -1 cast to DWORD, and a body that
    // returns normally gives 0.
    try {
        body();
    } catch (const EOSError& error) {
        return error.ErrorCode;
    } catch (...) {
        return static_cast<DWORD>(-1);
    }
    return 0;
}

// True when the database can be locked now, that is nobody holds its lock.
bool DatabaseUnlocked() {
    // Uses a manager of its own and closes it before returning, so it adds nothing to
    // OpenServiceHandleCount.
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_LOCK lock = LockServiceDatabase(manager);
    bool free = lock != nullptr;
    if (free)
        UnlockServiceDatabase(lock);
    CloseServiceHandle(manager);
    return free;
}

TEST(ServiceUtils, InstallStartStopUninstallRoundTrip) {
    ServiceRoot root;
    root.Watch("Ftpd");
    EXPECT_FALSE(ServiceExists("Ftpd"));
    // Passing true adds SERVICE_INTERACTIVE_PROCESS to the service type. Passing false, as for
    // Plain below, leaves SERVICE_WIN32_OWN_PROCESS alone.
    InstallService("Ftpd", "Some FTP", TestServiceBinary(), true);
    EXPECT_EQ(OpenServiceHandleCount(), 0u);
    EXPECT_TRUE(ServiceExists("Ftpd"));
    QUERY_SERVICE_CONFIG config = ConfigOf("Ftpd");
    EXPECT_EQ(config.dwServiceType, SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
    EXPECT_EQ(config.dwStartType, SERVICE_AUTO_START);
    EXPECT_EQ(config.dwErrorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(config.lpServiceStartName, "LocalSystem");
    EXPECT_EQ(config.lpDisplayName, "Some FTP");
    EXPECT_EQ(config.lpBinaryPathName, TestServiceBinary());

    EXPECT_FALSE(IsServiceRunning("Ftpd"));
    StartNamedService("Ftpd");
    // IsServiceRunning turns true once the state reaches running. The stop then has to bring the
    // state all the way to STOPPED before the uninstall.
    EXPECT_TRUE(WaitFor([] { return IsServiceRunning("Ftpd"); }));
    StopNamedService("Ftpd");
    EXPECT_TRUE(WaitFor([] { return !IsServiceRunning("Ftpd"); }));
    EXPECT_TRUE(WaitForState("Ftpd", SERVICE_STOPPED));
    UninstallService("Ftpd");
    EXPECT_FALSE(ServiceExists("Ftpd"));
    EXPECT_EQ(OpenServiceHandleCount(), 0u);

    InstallService("Plain", "Plain", "/usr/sbin/plaind", false);
    EXPECT_EQ(ConfigOf("Plain").dwServiceType, SERVICE_WIN32_OWN_PROCESS);
}

TEST(ServiceUtils, EachFailureRaisesItsCodeAndClosesEverything) {
    ServiceRoot root;
    root.Watch("Busy");
    InstallService("Busy", "Busy", TestServiceBinary(), true);
    StartNamedService("Busy");
    ASSERT_TRUE(WaitFor([] { return IsServiceRunning("Busy"); }));

    struct Case {
        const char* what;
        std::function<void()> body;
        DWORD code;
    };
    // Each case must raise exactly its code. Even though it fails, it must leave no service handle
    // open and the database lock free.
    const Case cases[] = {
        {"install existing", [] { InstallService("Busy", "Busy", "x", true); },
         ERROR_SERVICE_EXISTS},
        {"uninstall missing", [] { UninstallService("Nope"); }, ERROR_SERVICE_DOES_NOT_EXIST},
        {"start missing", [] { StartNamedService("Nope"); }, ERROR_SERVICE_DOES_NOT_EXIST},
        {"start running", [] { StartNamedService("Busy"); }, ERROR_SERVICE_ALREADY_RUNNING},
        {"stop missing", [] { StopNamedService("Nope"); }, ERROR_SERVICE_DOES_NOT_EXIST},
        {"query missing", [] { IsServiceRunning("Nope"); }, ERROR_SERVICE_DOES_NOT_EXIST},
        {"describe missing", [] { SetServiceDescription("Nope", "d"); },
         ERROR_SERVICE_DOES_NOT_EXIST},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorCodeOf(c.body), c.code) << c.what;
        EXPECT_EQ(OpenServiceHandleCount(), 0u) << c.what;
        EXPECT_TRUE(DatabaseUnlocked()) << c.what;
    }
    StopNamedService("Busy");
    ASSERT_TRUE(WaitForState("Busy", SERVICE_STOPPED));
    // Once the service has stopped, a further stop raises ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_EQ(ErrorCodeOf([] { StopNamedService("Busy"); }), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(OpenServiceHandleCount(), 0u);

    try {
        // rfind with a start position of 0 can match only at the very start. The check is
        // therefore that the message begins with the code line and the system's text.
        UninstallService("Nope");
        FAIL() << "no error";
    } catch (const EOSError& error) {
        // The system's text follows the code on a line of its own (whether the text keeps
        // its closing full stop is the platform error's business, not this operation's).
        EXPECT_EQ(error.Message().rfind("System Error.  Code: 1060.\r\n"
                                        "The specified service does not exist as an installed "
                                        "service",
                                        0),
                  0u)
            << error.Message();
    }
}

TEST(ServiceUtils, StartPendingCountsAsNotRunning) {
    ServiceRoot root;
    root.Watch("SlowPending");
    // The name holds "pending" once lowercased, so the test service stays start pending. Waiting
    // for a process id shows it was launched, yet IsServiceRunning must still say false.
    InstallService("SlowPending", "Slow", TestServiceBinary(), true);
    StartNamedService("SlowPending");
    ASSERT_TRUE(WaitFor([] { return StatusOf("SlowPending").dwProcessId != 0; }));
    EXPECT_EQ(StatusOf("SlowPending").dwCurrentState, SERVICE_START_PENDING);
    EXPECT_FALSE(IsServiceRunning("SlowPending"));
}

TEST(ServiceUtils, ReadOnlyDatabaseIsAccessDeniedForEveryOperation) {
    ServiceRoot root;
    InstallService("Guarded", "Guarded", TestServiceBinary(), true);
    ::chmod(root.Path().c_str(), 0755);
    EXPECT_EQ(RunAsNobody([] {
                  // Every operation must raise ERROR_ACCESS_DENIED for the unprivileged user,
                  // including reads such as ServiceExists and IsServiceRunning. The child returns
                  // how many did not.
                  const std::function<void()> bodies[] = {
                      [] { InstallService("Other", "Other", "x", true); },
                      [] { UninstallService("Guarded"); },
                      [] { StartNamedService("Guarded"); },
                      [] { StopNamedService("Guarded"); },
                      [] { IsServiceRunning("Guarded"); },
                      [] { ServiceExists("Guarded"); },
                      [] { SetServiceDescription("Guarded", "d"); },
                  };
                  int failures = 0;
                  for (const auto& body : bodies)
                      if (ErrorCodeOf(body) != ERROR_ACCESS_DENIED)
                          ++failures;
                  return failures;
              }),
              0);
    // The service is still there, so the refused uninstall changed nothing.
    EXPECT_TRUE(ServiceExists("Guarded"));
}

TEST(ServiceUtils, DescriptionUnderTheLockAndItsLookupFailures) {
    ServiceRoot root;
    InstallService("Described", "Described", TestServiceBinary(), true);
    SetServiceDescription("Described", "Provides things");
    EXPECT_EQ(ConfigOf("Described").lpDescription, "Provides things");
    // After a successful description, the lock is free again.
    EXPECT_TRUE(DatabaseUnlocked());

    // With the export hidden, the failure is a plain Exception naming the function, not an
    // EOSError. The EOSError clause comes first, so the Exception clause sees only other errors.
    SetBuiltinExportHidden("advapi32.dll", "ChangeServiceConfig2A", true);
    try {
        SetServiceDescription("Described", "other");
        ADD_FAILURE() << "no error";
    } catch (const EOSError&) {
        ADD_FAILURE() << "a platform error";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "Function ChangeServiceConfig2A is not supported");
    }
    SetBuiltinExportHidden("advapi32.dll", "ChangeServiceConfig2A", false);
    EXPECT_TRUE(DatabaseUnlocked());
    EXPECT_EQ(OpenServiceHandleCount(), 0u);

    // With the whole module hidden, the failure is an EOSError with ERROR_MOD_NOT_FOUND. In both
    // cases the earlier description stays, the lock is freed and no handle is left open.
    SetBuiltinModuleHidden("advapi32.dll", true);
    EXPECT_EQ(ErrorCodeOf([] { SetServiceDescription("Described", "other"); }),
              ERROR_MOD_NOT_FOUND);
    SetBuiltinModuleHidden("advapi32.dll", false);
    EXPECT_TRUE(DatabaseUnlocked());
    EXPECT_EQ(OpenServiceHandleCount(), 0u);
    EXPECT_EQ(ConfigOf("Described").lpDescription, "Provides things");

    // Someone else holding the lock: the description waits for nobody and fails.
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // This process itself holds the lock. SetServiceDescription fails at once with
    // ERROR_SERVICE_DATABASE_LOCKED instead of waiting.
    SC_LOCK lock = LockServiceDatabase(manager);
    EXPECT_EQ(ErrorCodeOf([] { SetServiceDescription("Described", "other"); }),
              ERROR_SERVICE_DATABASE_LOCKED);
    UnlockServiceDatabase(lock);
    CloseServiceHandle(manager);

    // The export itself refusing (a running service marked for deletion): its code, and the
    // lock and handles released all the same.
    root.Watch("Described");
    StartNamedService("Described");
    ASSERT_TRUE(WaitFor([] { return IsServiceRunning("Described"); }));
    // Uninstalling the running service only marks it, so the description export refuses it. Once
    // the service stops, the record goes.
    UninstallService("Described");
    EXPECT_EQ(ErrorCodeOf([] { SetServiceDescription("Described", "other"); }),
              ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_TRUE(DatabaseUnlocked());
    EXPECT_EQ(OpenServiceHandleCount(), 0u);
    StopNamedService("Described");
    EXPECT_TRUE(WaitFor([] { return !ServiceExists("Described"); }));
}

TEST(ServiceUtils, DescriptionCallReturnsTheResultOfTheExport) {
    ServiceRoot root;
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SERVICE_DESCRIPTION record{nullptr};
    // A manager handle is no service handle: the export fails and says why.
    EXPECT_FALSE(ChangeServiceConfig2A(manager, SERVICE_CONFIG_DESCRIPTION, &record));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseServiceHandle(manager);
}

} // namespace
} // namespace tw
