// The service manager of the platform layer with real service processes.
#include "platform/Errors.h"
#include "platform/MachineRoot.h"
#include "platform/Modules.h"
#include "platform/Services.h"
#include "platform/SysUtils.h"
#include "service/tests/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw {
namespace {

using namespace tw::testing;

// Handles of one test, closed at its end.
class Scm {
public:
    // Opens the manager with full access. A failed open leaves manager null instead of throwing,
    // so each test asserts on it itself and the destructor skips it.
    Scm() : manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
    // Closes every service handle this object handed out, then the manager handle. A test that
    // ends early through a failed ASSERT therefore still leaves OpenServiceHandleCount where it
    // started.
    ~Scm() {
        for (SC_HANDLE handle : opened)
            CloseServiceHandle(handle);
        if (manager != nullptr)
            CloseServiceHandle(manager);
    }
    // Registers a service with the test service as its default program and demand start. The
    // display name is always "Display " plus the name, which RecordsAndTheirErrors reads back.
    SC_HANDLE Create(const std::string& name, const std::string& binary = TestServiceBinary(),
                     DWORD startType = SERVICE_DEMAND_START) {
        SC_HANDLE service =
            CreateService(manager, name.c_str(), ("Display " + name).c_str(), SERVICE_ALL_ACCESS,
                          SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                          binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        // Only non-null handles are recorded, because the destructor closes each entry and
        // CloseServiceHandle(nullptr) fails with ERROR_INVALID_HANDLE.
        if (service != nullptr)
            opened.push_back(service);
        return service;
    }
    // Opens an existing service with the given rights. A failure returns null and leaves its cause
    // in GetLastError for the caller to check.
    SC_HANDLE Open(const std::string& name, DWORD access = SERVICE_ALL_ACCESS) {
        SC_HANDLE service = OpenService(manager, name.c_str(), access);
        if (service != nullptr)
            opened.push_back(service);
        return service;
    }
    // Public so tests can pass the manager handle straight to calls such as LockServiceDatabase
    // and EnumServiceNames.
    SC_HANDLE manager;
    std::vector<SC_HANDLE> opened;
};

// Builds the same path the test service writes in WriteEnvironment, so a test can wait for and
// read what the started process found.
std::string EnvFile(const std::string& name) {
    return MachineRoot() + "/" + name + ".env";
}

// A process counts as gone when reading its stat file gives nothing, or when its state letter is Z
// or X. The state sits two characters past the last ')', because the command name in parentheses
// may itself hold ')'. For example, in "42 (a) b) S 1", the last ')' comes just before " S", so
// stat[close + 2] is 'S'. A zombie counts as gone because it has already exited, whoever reaps it.
bool ProcessGone(DWORD pid) {
    std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.size() > close + 2 &&
                            (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

TEST(ServiceManager, StartsReportsStopsAndLeavesNoProcess) {
    ServiceRoot root;
    root.Watch("Alpha");
    Scm scm;
    ASSERT_NE(scm.manager, nullptr);
    SC_HANDLE service = scm.Create("Alpha");
    ASSERT_NE(service, nullptr) << GetLastError();

    // A freshly created service is stopped, so it refuses a stop control with
    // ERROR_SERVICE_NOT_ACTIVE.
    SERVICE_STATUS status;
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState("Alpha", SERVICE_RUNNING));
    // While the service runs, a second start is refused as ERROR_SERVICE_ALREADY_RUNNING instead
    // of launching another process.
    EXPECT_FALSE(StartService(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    // The process was started detached, on this root, under its own name.
    ASSERT_TRUE(WaitFor([] { return !ReadFileBytes(EnvFile("Alpha")).empty(); }));
    std::string env = ReadFileBytes(EnvFile("Alpha"));
    // The TARNWICK_ROOT the service saw must equal the canonical machine root, so the manager has
    // to hand the root on in that form. session_leader=1 means the process leads its own session.
    // All three standard streams must point at /dev/null and the working directory at /.
    EXPECT_NE(env.find("root=" + CanonicalMachineRoot() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("name=Alpha\n"), std::string::npos) << env;
    EXPECT_NE(env.find("session_leader=1\n"), std::string::npos) << env;
    for (const char* stream : {"stdin", "stdout", "stderr"})
        EXPECT_NE(env.find(std::string(stream) + "=/dev/null\n"), std::string::npos) << env;
    EXPECT_NE(env.find("cwd=/\n"), std::string::npos) << env;

    // The running status carries the process id, used below to watch the process exit. It also
    // accepts only the stop control, as the test service declared with SERVICE_ACCEPT_STOP.
    SERVICE_STATUS_PROCESS running = StatusOf("Alpha");
    ASSERT_NE(running.dwProcessId, 0u);
    EXPECT_EQ(running.dwControlsAccepted, SERVICE_ACCEPT_STOP);

    // The returned status may already read STOPPED if the service finished before the manager
    // answered. Otherwise it shows the STOP_PENDING that the handler reports first.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING ||
                status.dwCurrentState == SERVICE_STOPPED)
        << status.dwCurrentState;
    // Once the state reads STOPPED, the old process must have exited and the status must no longer
    // name a process id.
    ASSERT_TRUE(WaitForState("Alpha", SERVICE_STOPPED));
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(running.dwProcessId); }));
    EXPECT_EQ(StatusOf("Alpha").dwProcessId, 0u);

    // A stopped service starts again.
    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState("Alpha", SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_TRUE(WaitForState("Alpha", SERVICE_STOPPED));
}

TEST(ServiceManager, KilledServiceReadsAsStoppedWhateverItReported) {
    ServiceRoot root;
    root.Watch("Victim");
    Scm scm;
    SC_HANDLE service = scm.Create("Victim");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState("Victim", SERVICE_RUNNING));
    DWORD pid = StatusOf("Victim").dwProcessId;
    // The SIGKILL ends the test service while its last report was SERVICE_RUNNING. The manager
    // must notice the exit by itself: it shows STOPPED, refuses a stop as not active, and allows a
    // fresh start.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_TRUE(WaitForState("Victim", SERVICE_STOPPED));
    SERVICE_STATUS status;
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    // And it can be started anew.
    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitForState("Victim", SERVICE_RUNNING));
}

TEST(ServiceManager, StartPendingServiceCannotTakeTheStopYet) {
    ServiceRoot root;
    root.Watch("StillPending");
    Scm scm;
    // The name holds "pending" once lowercased. The test service therefore reports
    // SERVICE_START_PENDING, never accepts a control, and only ends after its one-minute limit.
    SC_HANDLE service = scm.Create("StillPending");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    // The test service reports START_PENDING before it writes its .env file, so a non-empty file
    // means the pending report has already been made.
    ASSERT_TRUE(WaitFor([] { return !ReadFileBytes(EnvFile("StillPending")).empty(); }));
    EXPECT_EQ(StatusOf("StillPending").dwCurrentState, SERVICE_START_PENDING);
    SERVICE_STATUS status;
    // A pending service has accepted no controls, so the stop is refused as
    // ERROR_SERVICE_CANNOT_ACCEPT_CTRL. A start, by contrast, treats the service as already
    // running.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_FALSE(StartService(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
}

TEST(ServiceManager, RecordsAndTheirErrors) {
    ServiceRoot root;
    Scm scm;
    // Beta's program path is never run here; it only has to come back unchanged from
    // QueryServiceConfig.
    ASSERT_NE(scm.Create("Beta", "/opt/beta/betad", SERVICE_AUTO_START), nullptr);
    EXPECT_EQ(scm.Create("Beta"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    EXPECT_EQ(scm.Create("BETA"), nullptr) << "names compare without regard to case";
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    EXPECT_EQ(scm.Open("Gamma"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

    // Empty names, either kind of path separator, and ".." are all refused as ERROR_INVALID_NAME.
    // None of them leaves a record, as the enumeration below shows.
    for (const char* bad : {"", "a/b", "a\\b", ".."}) {
        EXPECT_EQ(scm.Create(bad), nullptr) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << bad;
    }

    // Opening in lower case finds the record created as Beta. The defaults read back include
    // LocalSystem as the account and an empty description.
    SC_HANDLE beta = scm.Open("beta");
    ASSERT_NE(beta, nullptr);
    QUERY_SERVICE_CONFIG config;
    ASSERT_TRUE(QueryServiceConfig(beta, &config));
    EXPECT_EQ(config.lpDisplayName, "Display Beta");
    EXPECT_EQ(config.lpBinaryPathName, "/opt/beta/betad");
    EXPECT_EQ(config.dwStartType, SERVICE_AUTO_START);
    EXPECT_EQ(config.dwErrorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(config.lpServiceStartName, "LocalSystem");
    EXPECT_EQ(config.lpDescription, "");

    // A description with line breaks and backslashes survives the record.
    std::string text = "two\nlines \\ and\r\\n";
    // The text mixes a newline, a carriage return and backslashes, including a backslash followed
    // by n. Any escaping in the stored record must therefore round-trip exactly.
    SERVICE_DESCRIPTION description{text.data()};
    ASSERT_TRUE(ChangeServiceConfig2(beta, SERVICE_CONFIG_DESCRIPTION, &description));
    ASSERT_TRUE(QueryServiceConfig(beta, &config));
    EXPECT_EQ(config.lpDescription, text);

    std::vector<std::string> names;
    ASSERT_TRUE(EnumServiceNames(scm.manager, &names));
    // The enumeration gives the name as it was created, "Beta", not as it was last opened.
    EXPECT_EQ(names, std::vector<std::string>{"Beta"});

    // A stopped service is removed at once. The second delete through the same handle finds
    // nothing, and the name can be created again.
    ASSERT_TRUE(DeleteService(beta));
    EXPECT_FALSE(DeleteService(beta));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(scm.Open("Beta"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_NE(scm.Create("Beta"), nullptr) << "the name is free again";
}

// Names up to the longest allowed are services of their own, however long the part they
// share: each has its record and takes its own controls.
TEST(ServiceManager, LongNamesThatShareABeginningStayApart) {
    ServiceRoot root;
    // 255 shared characters plus one digit make 256, the longest name allowed. Appending "3" below
    // makes 257, which is refused.
    const std::string first = std::string(255, 'L') + "1";
    const std::string second = std::string(255, 'L') + "2";
    root.Watch(first);
    root.Watch(second);
    Scm scm;
    SC_HANDLE one = scm.Create(first);
    ASSERT_NE(one, nullptr) << GetLastError();
    SC_HANDLE two = scm.Create(second);
    ASSERT_NE(two, nullptr) << GetLastError();
    EXPECT_EQ(scm.Create(first + "3"), nullptr) << "longer than 256 characters";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    std::vector<std::string> names;
    ASSERT_TRUE(EnumServiceNames(scm.manager, &names));
    EXPECT_EQ(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), first), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), second), names.end());

    // Both services run at once. Stopping the second must leave the first running, so controls
    // reach the process of exactly the named service.
    ASSERT_TRUE(StartService(one, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(StartService(two, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState(first, SERVICE_RUNNING));
    ASSERT_TRUE(WaitForState(second, SERVICE_RUNNING));
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(two, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_TRUE(WaitForState(second, SERVICE_STOPPED));
    EXPECT_EQ(StatusOf(first).dwCurrentState, SERVICE_RUNNING);
    ASSERT_TRUE(ControlService(one, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_TRUE(WaitForState(first, SERVICE_STOPPED));
}

TEST(ServiceManager, StartFailures) {
    ServiceRoot root;
    Scm scm;
    // The program path points into the test root, where nothing exists. The start fails with
    // ERROR_FILE_NOT_FOUND and the status stays STOPPED.
    SC_HANDLE missing = scm.Create("Missing", root.Path() + "/no-such-program");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(StartService(missing, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(StatusOf("Missing").dwCurrentState, SERVICE_STOPPED);

    // A plain file with mode 0644 exists but has no execute bit, which the start reports as
    // ERROR_ACCESS_DENIED.
    std::string text = root.Path() + "/plain.txt";
    WriteFileBytes(text, "not a program\n");
    ::chmod(text.c_str(), 0644);
    SC_HANDLE notExecutable = scm.Create("NotExecutable", text);
    EXPECT_FALSE(StartService(notExecutable, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    SC_HANDLE disabled = scm.Create("Disabled", TestServiceBinary(), SERVICE_DISABLED);
    EXPECT_FALSE(StartService(disabled, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);

    // A handle opened with query rights only cannot start the service. Control code 99 is refused
    // as ERROR_INVALID_SERVICE_CONTROL even though this handle also lacks stop rights, so the code
    // is judged before access.
    SC_HANDLE queryOnly = scm.Open("Disabled", SERVICE_QUERY_STATUS);
    ASSERT_NE(queryOnly, nullptr);
    EXPECT_FALSE(StartService(queryOnly, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ControlService(queryOnly, 99, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
}

TEST(ServiceManager, DeletingARunningServiceMarksItUntilItStops) {
    ServiceRoot root;
    root.Watch("Doomed");
    Scm scm;
    SC_HANDLE service = scm.Create("Doomed");
    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState("Doomed", SERVICE_RUNNING));
    // Deleting a running service only marks it. A second delete and a new Create of the same name
    // both report ERROR_SERVICE_MARKED_FOR_DELETE, and the process keeps running.
    ASSERT_TRUE(DeleteService(service));
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(scm.Create("Doomed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(StatusOf("Doomed").dwCurrentState, SERVICE_RUNNING);

    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    // The record disappears once the process has stopped. Every successful Open during the wait is
    // kept in scm.opened and closed at the end. GetLastError then holds the code of the last,
    // failed Open.
    EXPECT_TRUE(WaitFor([&] { return scm.Open("Doomed") == nullptr; }));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_NE(scm.Create("Doomed"), nullptr);
}

TEST(ServiceManager, DatabaseLockBlocksLocksAndStartsInAnyProcess) {
    ServiceRoot root;
    Scm scm;
    SC_HANDLE service = scm.Create("Locked");
    // The lock is exclusive even within one process and one manager handle. While it is held,
    // StartService is refused too.
    SC_LOCK lock = LockServiceDatabase(scm.manager);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(LockServiceDatabase(scm.manager), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);
    EXPECT_FALSE(StartService(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);
    // The child opens its own manager and still finds the lock taken, so the lock holds across
    // processes, not only within this one.
    EXPECT_EQ(RunInChild([] {
                  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
                  return LockServiceDatabase(manager) == nullptr &&
                                 GetLastError() == ERROR_SERVICE_DATABASE_LOCKED
                             ? 0
                             : 1;
              }),
              0);
    // A lock that has been released is no longer a valid handle, so the second unlock fails with
    // ERROR_INVALID_HANDLE.
    ASSERT_TRUE(UnlockServiceDatabase(lock));
    EXPECT_FALSE(UnlockServiceDatabase(lock));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The child takes the lock and exits without unlocking it.
    EXPECT_EQ(RunInChild([] {
                  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
                  return LockServiceDatabase(manager) != nullptr ? 0 : 1;
              }),
              0);
    // The child's lock went with the child.
    SC_LOCK again = LockServiceDatabase(scm.manager);
    EXPECT_NE(again, nullptr);
    UnlockServiceDatabase(again);
}

TEST(ServiceManager, ReadOnlyDatabaseDeniesFullAccessButNotQueries) {
    ServiceRoot root;
    {
        // The inner scope closes the handles before the root's permissions change.
        Scm scm;
        ASSERT_NE(scm.Create("Shared"), nullptr);
    }
    ::chmod(root.Path().c_str(), 0755);
    // With the root at 0755, other users can read the database but not write to it. The child
    // returns the step that went wrong (1 to 5), or 0 if all passed. Full access to the manager
    // and to the service must be refused as ERROR_ACCESS_DENIED, while connect and query access
    // are granted. The query-only handle must read STOPPED but be unable to start the service.
    EXPECT_EQ(RunAsNobody([] {
                  if (OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) != nullptr ||
                      GetLastError() != ERROR_ACCESS_DENIED)
                      return 1;
                  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
                  if (manager == nullptr)
                      return 2;
                  if (OpenService(manager, "Shared", SERVICE_ALL_ACCESS) != nullptr ||
                      GetLastError() != ERROR_ACCESS_DENIED)
                      return 3;
                  SC_HANDLE service = OpenService(manager, "Shared", SERVICE_QUERY_STATUS);
                  SERVICE_STATUS status;
                  if (service == nullptr || !QueryServiceStatus(service, &status) ||
                      status.dwCurrentState != SERVICE_STOPPED)
                      return 4;
                  if (StartService(service, 0, nullptr) || GetLastError() != ERROR_ACCESS_DENIED)
                      return 5;
                  return 0;
              }),
              0);
}

// A connection to a service's control socket, past the manager; -1 when refused.
int ConnectToControlSocket(const std::string& serviceName) {
    // The socket name lives in the abstract namespace. sun_path starts with a zero byte, which the
    // zero-initialised address already holds, and the name follows without a terminator. The
    // length therefore counts only the address header, that leading byte and the name bytes. The
    // service name is lowercased first, in line with the manager's case-insensitive names.
    std::string name = NamespacedName("svc-" + LowerCaseAscii(serviceName));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0)
        return fd;
    ::close(fd);
    return -1;
}

TEST(ServiceManager, ControlSocketAnswersOnlyItsOwnUserOrRoot) {
    ServiceRoot root;
    root.Watch("Guarded");
    Scm scm;
    SC_HANDLE service = scm.Create("Guarded");
    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState("Guarded", SERVICE_RUNNING));
    // Another user reaching the socket directly, past the database's access check.
    EXPECT_EQ(RunAsNobody([&] {
                  // The control goes out as four raw bytes, and the answer comes back as four
                  // bytes holding an error code. A stop from nobody must be answered with
                  // ERROR_ACCESS_DENIED and leave the service running.
                  int fd = ConnectToControlSocket("Guarded");
                  if (fd < 0)
                      return 1;
                  std::uint32_t control = SERVICE_CONTROL_STOP;
                  std::uint32_t answer = 0;
                  if (::write(fd, &control, 4) != 4 || ::read(fd, &answer, 4) != 4)
                      return 2;
                  return answer == ERROR_ACCESS_DENIED ? 0 : 3;
              }),
              0);
    EXPECT_EQ(StatusOf("Guarded").dwCurrentState, SERVICE_RUNNING);

    // Callers that hang up before the answer cost the service nothing.
    DWORD pid = StatusOf("Guarded").dwProcessId;
    // Twenty callers each write an interrogate and close without reading the answer. Afterwards an
    // interrogate through the manager still succeeds and the process id is unchanged, so the same
    // process is still serving.
    for (int i = 0; i < 20; ++i) {
        int fd = ConnectToControlSocket("Guarded");
        ASSERT_GE(fd, 0);
        std::uint32_t control = SERVICE_CONTROL_INTERROGATE;
        EXPECT_EQ(::write(fd, &control, 4), 4);
        ::close(fd);
    }
    SERVICE_STATUS status;
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
    EXPECT_EQ(StatusOf("Guarded").dwProcessId, pid);
}

TEST(ServiceManager, HandlesAreCheckedAndCounted) {
    ServiceRoot root;
    std::size_t before = OpenServiceHandleCount();
    {
        Scm scm;
        SC_HANDLE service = scm.Create("Counted");
        // Two more handles are open: the manager from the Scm constructor and the service from
        // Create. Leaving the scope closes both.
        EXPECT_EQ(OpenServiceHandleCount(), before + 2);
        // A service handle passed where a manager is expected is refused as ERROR_INVALID_HANDLE,
        // for locking and opening alike.
        EXPECT_EQ(LockServiceDatabase(service), nullptr) << "a service handle is no manager";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(OpenService(service, "Counted", SERVICE_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(OpenServiceHandleCount(), before);
    EXPECT_FALSE(CloseServiceHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ServiceDispatcher, RefusesAProcessNotStartedAsAService) {
    // The child clears the service name variable so it looks like a process the manager did not
    // start. Its result travels as an exit status, which keeps only the low eight bits, so both
    // sides compare the low byte of the error code.
    const SERVICE_TABLE_ENTRY table[] = {{"x", [](DWORD, char**) {}}, {nullptr, nullptr}};
    EXPECT_EQ(RunInChild([&] {
                  ::unsetenv(SERVICE_NAME_VARIABLE);
                  return StartServiceCtrlDispatcher(table)
                             ? 1
                             : static_cast<int>(GetLastError()) & 0xFF;
              }),
              static_cast<int>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT & 0xFF));
    // In the test process itself, registering a control handler fails with
    // ERROR_SERVICE_DOES_NOT_EXIST.
    EXPECT_EQ(RegisterServiceCtrlHandler("x", [](DWORD) {}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(ServiceManager, DescriptionCallIsABuiltInExport) {
    HMODULE advapi = LoadLibrary("advapi32.dll");
    ASSERT_NE(advapi, nullptr);
    // Looking up ChangeServiceConfig2A by name in the loaded advapi32.dll gives the address of the
    // platform's own ChangeServiceConfig2. A dynamic lookup and a direct call therefore reach the
    // same code. FreeLibrary balances the LoadLibrary.
    EXPECT_EQ(ProcAs<PChangeServiceConfig2>(GetProcAddress(advapi, "ChangeServiceConfig2A")),
              &ChangeServiceConfig2);
    FreeLibrary(advapi);
}

} // namespace
} // namespace tw
