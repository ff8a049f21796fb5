// The controller's service flows, driven through their small interface with real service
// processes in a root of the test's own.
#include "platform/Errors.h"
#include "platform/Modules.h"
#include "platform/Services.h"
#include "platform/SysUtils.h"
#include "service/ServiceFlows.h"
#include "service/ServiceUtils.h"
#include "service/tests/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

using namespace tw::testing;
using Events = std::vector<std::string>;

// Records what the flows ask of the window, one text per request.
class RecordingHost : public IServiceFlowsHost {
public:
    // Each request becomes one string: "log " plus the text, "enable " or "disable " plus the
    // action name, or "ask " plus the question. Tests can then compare the whole sequence at once.
    void AddLogLine(const std::string& text) override { events.push_back("log " + text); }
    void SetActionEnabled(TServiceAction action, bool enabled) override {
        // The array is indexed by the action's integer value, so its order has to follow
        // TServiceAction's.
        static const char* const names[] = {"Start", "Stop", "Register", "Unregister"};
        events.push_back((enabled ? "enable " : "disable ") +
                         std::string(names[static_cast<int>(action)]));
    }
    bool AskWarningYesNo(const std::string& text) override {
        events.push_back("ask " + text);
        // Every question gets the same answer, which is false unless a test sets it.
        return answer;
    }
    Events events;
    bool answer = false;
};

// A program directory whose ftpdserv.exe is the test service.
std::string ProgramDirectory(const ServiceRoot& root, const std::string& subdirectory) {
    // The returned path ends in a slash, the form TServiceFlows takes, since it appends
    // ftpdserv.exe directly. The link makes that name run the test service.
    std::string dir = root.Path() + "/" + subdirectory + "/";
    ::mkdir(dir.c_str(), 0755);
    EXPECT_EQ(::symlink(TestServiceBinary().c_str(), (dir + "ftpdserv.exe").c_str()), 0);
    return dir;
}

TEST(ServiceFlows, FirstStartInstallsDescribesAndReportsStopped) {
    ServiceRoot root;
    RecordingHost host;
    TServiceFlows flows(host, "/opt/tarnwick/");
    // On a root without the service, CheckService installs it and logs the registration. It then
    // sets Register, Start and Stop and logs the state; Unregister is not touched here.
    flows.CheckService();
    EXPECT_EQ(host.events,
              (Events{"log Service has been successfully registered", "disable Register",
                      "enable Start", "disable Stop", "log Service is stopped"}));
    EXPECT_EQ(ConfigOf(kServiceName).lpBinaryPathName, "/opt/tarnwick/ftpdserv.exe");
    QUERY_SERVICE_CONFIG config = ConfigOf(kServiceName);
    EXPECT_EQ(config.lpDisplayName, "Tarnwick FTP Server");
    EXPECT_EQ(config.dwServiceType, SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
    EXPECT_EQ(config.dwStartType, SERVICE_AUTO_START);
    EXPECT_EQ(config.dwErrorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(config.lpServiceStartName, "LocalSystem");
    EXPECT_EQ(ConfigOf(kServiceName).lpDescription, "Provides File Transfer Protocol Service");
    // No service handle stays open after the flow.
    EXPECT_EQ(OpenServiceHandleCount(), 0u);

    // The next start finds it installed and installs nothing.
    host.events.clear();
    flows.CheckService();
    EXPECT_EQ(host.events, (Events{"disable Register", "enable Start", "disable Stop",
                                   "log Service is stopped"}));
}

TEST(ServiceFlows, EmptyProgramPathGivesTheBareFileName) {
    ServiceRoot root;
    RecordingHost host;
    // An empty program directory yields just the file name as the binary path.
    TServiceFlows flows(host, "");
    flows.CheckService();
    EXPECT_EQ(ConfigOf(kServiceName).lpBinaryPathName, "ftpdserv.exe");
}

TEST(ServiceFlows, RunningAndStartPendingServices) {
    struct Case {
        const char* directory; // the test service stays start pending under a "pending" path
        DWORD state;
        Events events;
    };
    // A start-pending service shows the same actions and log line as a stopped one.
    const Case cases[] = {
        {"running",
         SERVICE_RUNNING,
         {"disable Register", "disable Start", "enable Stop", "log Service is running"}},
        {"pending",
         SERVICE_START_PENDING,
         {"disable Register", "enable Start", "disable Stop", "log Service is stopped"}},
    };
    for (const Case& c : cases) {
        ServiceRoot root;
        root.Watch(kServiceName);
        // The directory name becomes part of the program path, which the test service lowercases
        // and searches for "pending".
        InstallService(kServiceName, kServiceDisplayName,
                       ProgramDirectory(root, c.directory) + "ftpdserv.exe", true);
        StartNamedService(kServiceName);
        // The wait covers both the state and the .env file, so the service has finished writing
        // before CheckService looks.
        ASSERT_TRUE(WaitFor([&] {
            SERVICE_STATUS_PROCESS status = StatusOf(kServiceName);
            return status.dwCurrentState == c.state &&
                   !ReadFileBytes(root.Path() + "/" + kServiceName + ".env").empty();
        })) << c.directory;
        RecordingHost host;
        // The flows get the same directory the service was installed from, so their executable
        // path matches the record.
        TServiceFlows(host, root.Path() + "/" + c.directory + "/").CheckService();
        EXPECT_EQ(host.events, c.events) << c.directory;
    }
}

TEST(ServiceFlows, StartAndStopAskOnlyAndChangeNoAction) {
    ServiceRoot root;
    root.Watch(kServiceName);
    RecordingHost host;
    TServiceFlows flows(host, ProgramDirectory(root, "program"));
    flows.CheckService();
    host.events.clear();

    // Start and stop send no events to the host. Their effect shows only in the service state.
    flows.FileStartActionExecute();
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(WaitFor([] { return IsServiceRunning(kServiceName); }));
    flows.FileStopActionExecute();
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(WaitForState(kServiceName, SERVICE_STOPPED));

    // Stopping a stopped service is the platform error; still no action changes.
    try {
        // The platform's error passes through the flow as an EOSError carrying
        // ERROR_SERVICE_NOT_ACTIVE, still with no host events.
        flows.FileStopActionExecute();
        ADD_FAILURE() << "no error";
    } catch (const EOSError& error) {
        EXPECT_EQ(error.ErrorCode, ERROR_SERVICE_NOT_ACTIVE);
    }
    EXPECT_TRUE(host.events.empty());
}

TEST(ServiceFlows, UnregisterAsksFirstAndRegisterSwapsBack) {
    ServiceRoot root;
    RecordingHost host;
    TServiceFlows flows(host, "/opt/tarnwick/");
    InstallService(kServiceName, kServiceDisplayName, flows.ExecutablePath(), true);

    // Declining the question leaves only the question in the log and the service installed. The
    // lines of the question are separated by carriage returns.
    host.answer = false;
    flows.FileUnregisterServiceActionExecute();
    EXPECT_EQ(host.events, (Events{"ask If you unregister the service, it will not run\r"
                                   "when you start Windows next time.\r"
                                   "Do you want to proceed?"}));
    EXPECT_TRUE(ServiceExists(kServiceName));

    host.events.clear();
    // Accepting removes the service and swaps Register and Unregister. Start and Stop are left as
    // they were.
    host.answer = true;
    flows.FileUnregisterServiceActionExecute();
    EXPECT_EQ(host.events, (Events{"ask " + std::string(TServiceFlows::UnregisterQuestion),
                                   "log Service has been successfully unregistered",
                                   "enable Register", "disable Unregister"}));
    EXPECT_FALSE(ServiceExists(kServiceName));

    host.events.clear();
    // Registering installs the service again and sets the description anew.
    flows.FileRegisterServiceActionExecute();
    EXPECT_EQ(host.events, (Events{"log Service has been successfully registered",
                                   "disable Register", "enable Unregister"}));
    EXPECT_TRUE(ServiceExists(kServiceName));
    EXPECT_EQ(ConfigOf(kServiceName).lpDescription, "Provides File Transfer Protocol Service");

    // Registering again fails in the install: nothing logged, no action changed.
    host.events.clear();
    // The install throws before anything is logged.
    EXPECT_THROW(flows.FileRegisterServiceActionExecute(), EOSError);
    EXPECT_TRUE(host.events.empty());
    // Unregistering a service that is gone fails after the question, likewise.
    UninstallService(kServiceName);
    // host.answer is still true, so the single event is the question; the uninstall that follows
    // then throws.
    EXPECT_THROW(flows.FileUnregisterServiceActionExecute(), EOSError);
    EXPECT_EQ(host.events.size(), 1u);
}

TEST(ServiceFlows, DescriptionFailuresAreSwallowedByBothFlows) {
    // One round hides only the description export, the other the whole module. In both, the flows
    // must still succeed, leaving an empty description. Both flags are cleared at the end of each
    // round, so later code sees the module whole.
    for (bool wholeModule : {false, true}) {
        ServiceRoot root;
        if (wholeModule)
            SetBuiltinModuleHidden("advapi32.dll", true);
        else
            SetBuiltinExportHidden("advapi32.dll", "ChangeServiceConfig2A", true);
        RecordingHost host;
        TServiceFlows flows(host, "/opt/tarnwick/");
        EXPECT_NO_THROW(flows.CheckService());
        EXPECT_EQ(host.events.front(), "log Service has been successfully registered");
        EXPECT_EQ(host.events.back(), "log Service is stopped");
        UninstallService(kServiceName);
        host.events.clear();
        EXPECT_NO_THROW(flows.FileRegisterServiceActionExecute());
        EXPECT_EQ(host.events, (Events{"log Service has been successfully registered",
                                       "disable Register", "enable Unregister"}));
        EXPECT_EQ(ConfigOf(kServiceName).lpDescription, "");
        SetBuiltinModuleHidden("advapi32.dll", false);
        SetBuiltinExportHidden("advapi32.dll", "ChangeServiceConfig2A", false);
        EXPECT_EQ(OpenServiceHandleCount(), 0u);
    }
}

TEST(ServiceFlows, RefusedCheckLogsNothingAndChangesNoAction) {
    ServiceRoot root;
    ::chmod(root.Path().c_str(), 0755);
    ::mkdir((root.Path() + "/services").c_str(), 0755);
    // With the root at 0755, the unprivileged user cannot write, so CheckService must throw
    // ERROR_ACCESS_DENIED and the host must have recorded nothing. The child's return value, 1 to
    // 3, tells which expectation failed.
    EXPECT_EQ(RunAsNobody([] {
                  RecordingHost host;
                  TServiceFlows flows(host, "/opt/tarnwick/");
                  try {
                      flows.CheckService();
                      return 1;
                  } catch (const EOSError& error) {
                      if (error.ErrorCode != ERROR_ACCESS_DENIED)
                          return 2;
                  }
                  return host.events.empty() ? 0 : 3;
              }),
              0);
}

} // namespace
} // namespace tw
