// A service program for the tests, started by the service manager. What it does depends on
// its service name (as StartService hands it over):
//   a service name or program path holding "pending" reports SERVICE_START_PENDING, takes no
//   control and waits to be killed; any other name starts, runs until SERVICE_CONTROL_STOP and then
//   stops.
// Either way it writes <root>/<name>.env with what it found of its setting, and it ends by
// itself after a minute, so that a failed test leaves nothing behind for long.
#include "platform/Errors.h"
#include "platform/MachineRoot.h"
#include "platform/Services.h"
#include "platform/SysUtils.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> stopRequested{false};
std::string programPath;
tw::SERVICE_STATUS_HANDLE statusHandle = nullptr;

void Report(tw::DWORD state, tw::DWORD accepted) {
    tw::SERVICE_STATUS status;
    status.dwServiceType = tw::SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    tw::SetServiceStatus(statusHandle, &status);
}

void Handler(tw::DWORD control) {
    if (control == tw::SERVICE_CONTROL_STOP) {
        Report(tw::SERVICE_STOP_PENDING, 0);
        stopRequested = true;
    }
}

std::string Link(const char* path) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(path, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

void WriteEnvironment(const std::string& name) {
    std::ofstream out(tw::MachineRoot() + "/" + name + ".env");
    const char* root = std::getenv("TARNWICK_ROOT");
    out << "root=" << (root != nullptr ? root : "") << "\n"
        << "name=" << name << "\n"
        << "session_leader=" << (::getsid(0) == ::getpid() ? 1 : 0) << "\n"
        << "stdin=" << Link("/proc/self/fd/0") << "\n"
        << "stdout=" << Link("/proc/self/fd/1") << "\n"
        << "stderr=" << Link("/proc/self/fd/2") << "\n"
        << "cwd=" << Link("/proc/self/cwd") << "\n";
}

void WaitUntil(const std::atomic<bool>& flag) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!flag && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void ServiceMain(tw::DWORD /*argc*/, char** argv) {
    std::string name = argv[0];
    statusHandle = tw::RegisterServiceCtrlHandler(name.c_str(), &Handler);
    if (statusHandle == nullptr)
        return;
    Report(tw::SERVICE_START_PENDING, 0);
    WriteEnvironment(name);
    if (tw::LowerCaseAscii(name + " " + programPath).find("pending") != std::string::npos) {
        std::atomic<bool> never{false};
        WaitUntil(never);
        std::_Exit(0);
    }
    Report(tw::SERVICE_RUNNING, tw::SERVICE_ACCEPT_STOP);
    WaitUntil(stopRequested);
    Report(tw::SERVICE_STOPPED, 0);
}

} // namespace

int main(int /*argc*/, char** argv) {
    programPath = argv[0];
    const tw::SERVICE_TABLE_ENTRY table[] = {{"", &ServiceMain}, {nullptr, nullptr}};
    return tw::StartServiceCtrlDispatcher(table) ? 0 : static_cast<int>(tw::GetLastError());
}
