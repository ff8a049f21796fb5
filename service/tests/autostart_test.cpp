// The tarnwick-autostart command, run as a process of its own on the test's root.
#include "platform/Services.h"
#include "service/ServiceUtils.h"
#include "service/tests/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace tw {
namespace {

using namespace tw::testing;

// Runs the command; its exit status, and its output in output.
int RunAutoStart(const ServiceRoot& root, std::string& output) {
    // The shell's > truncates this file, so each run's output replaces the previous one.
    std::string file = root.Path() + "/autostart.out";
    int status = std::system((std::string(TW_AUTOSTART) + " > " + file).c_str());
    output = ReadFileBytes(file);
    // std::system returns a wait status; a command ended by a signal yields -1 instead of an exit
    // code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AutoStart, StartsEveryAutomaticServiceThatIsNotRunning) {
    ServiceRoot root;
    root.Watch("AutoOne");
    root.Watch("Manual");
    InstallService("AutoOne", "Auto one", TestServiceBinary(), false);
    // Its executable does not exist, so starting it fails with the error code the test expects
    // below.
    InstallService("Broken", "Broken", root.Path() + "/missing", false);
    {
        // Created directly because InstallService always sets automatic start; this demand-start
        // service must be left untouched.
        SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE manual =
            CreateService(manager, "Manual", "Manual", SERVICE_ALL_ACCESS,
                          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                          TestServiceBinary().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(manual, nullptr);
        CloseServiceHandle(manual);
        CloseServiceHandle(manager);
    }

    std::string output;
    EXPECT_EQ(RunAutoStart(root, output), 1);
    EXPECT_NE(output.find("Started AutoOne\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Cannot start Broken: System Error.  Code: 2."), std::string::npos)
        << output;
    // A demand-start service gets no report line at all.
    EXPECT_EQ(output.find("Manual"), std::string::npos) << output;
    // The start is only requested, so the test polls until the service runs.
    EXPECT_TRUE(WaitFor([] { return IsServiceRunning("AutoOne"); }));
    EXPECT_EQ(StatusOf("Manual").dwCurrentState, SERVICE_STOPPED);

    // With Broken gone, every remaining automatic service runs, so the second run exits 0 with a
    // single line.
    UninstallService("Broken");
    EXPECT_EQ(RunAutoStart(root, output), 0);
    EXPECT_EQ(output, "AutoOne is already running\n");
    StopNamedService("AutoOne");
    // StopNamedService does not wait, so the test polls for the stopped state.
    EXPECT_TRUE(WaitForState("AutoOne", SERVICE_STOPPED));
}

} // namespace
} // namespace tw
