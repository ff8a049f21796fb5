// ftpdserv.exe: the FTP service, started and stopped by the service manager.
#include "platform/Errors.h"
#include "platform/Services.h"
#include "server/FtpService.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// Shared between Handler, which the dispatcher calls, and ServiceMain, which waits on stopSignal.
// The stopRequested flag keeps a stop that arrives before the wait, or a spurious wake-up, from
// being misread.
std::mutex stopLock;
std::condition_variable stopSignal;
bool stopRequested = false;
tw::SERVICE_STATUS_HANDLE statusHandle = nullptr;

void Report(tw::DWORD state, tw::DWORD accepted, tw::DWORD exitCode = 0) {
    tw::SERVICE_STATUS status;
    status.dwServiceType = tw::SERVICE_WIN32_OWN_PROCESS | tw::SERVICE_INTERACTIVE_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = exitCode;
    // A wait hint is given only while the service is starting.
    status.dwWaitHint = state == tw::SERVICE_START_PENDING ? 5000 : 0;
    tw::SetServiceStatus(statusHandle, &status);
}

void Handler(tw::DWORD control) {
    if (control != tw::SERVICE_CONTROL_STOP)
        return;
    // Stop-pending is reported before the flag is set, so it always comes before ServiceMain's
    // final stopped report.
    Report(tw::SERVICE_STOP_PENDING, 0);
    std::lock_guard lock(stopLock);
    stopRequested = true;
    stopSignal.notify_all();
}

void ServiceMain(tw::DWORD /*argc*/, char** argv) {
    statusHandle = tw::RegisterServiceCtrlHandler(argv[0], &Handler);
    if (statusHandle == nullptr)
        return;
    Report(tw::SERVICE_START_PENDING, 0);
    std::unique_ptr<tw::TFtpService> service;
    try {
        // If the blocks, the lock or the settings cannot be opened, the service reports stopped
        // with an exit code and never runs.
        service = std::make_unique<tw::TFtpService>();
    } catch (const std::exception&) {
        Report(tw::SERVICE_STOPPED, 0, tw::ERROR_INVALID_FUNCTION);
        return;
    }
    // Reported running before Started sends its events, so the controller never hears of a start
    // before the service manager shows the service running.
    Report(tw::SERVICE_RUNNING, tw::SERVICE_ACCEPT_STOP);
    service->Started();
    {
        std::unique_lock lock(stopLock);
        stopSignal.wait(lock, [] { return stopRequested; });
    }
    service->Stopping();
    // The service object is destroyed, closing its blocks and settings, before the stopped report
    // goes out.
    service.reset();
    Report(tw::SERVICE_STOPPED, 0);
}

} // namespace

int main() {
    const tw::SERVICE_TABLE_ENTRY table[] = {{"zaDOZIridizIzer", &ServiceMain}, {nullptr, nullptr}};
    // When the dispatcher cannot be started, the error text goes to standard error and the exit
    // status is 1.
    if (!tw::StartServiceCtrlDispatcher(table)) {
        std::fprintf(stderr,
                     "ftpdserv.exe: %s\nIt runs as a service: start it from the "
                     "controller or with tarnwick-autostart.\n",
                     tw::FormatMessage(tw::GetLastError()).c_str());
        return 1;
    }
    return 0;
}
