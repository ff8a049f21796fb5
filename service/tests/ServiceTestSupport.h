// What the service tests share: the test service program, waiting for a service's state,
// and making sure no service process outlives its test.
#pragma once

#include "platform/Services.h"
#include "platform/tests/support/TestSupport.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace tw::testing {

#ifdef TW_TEST_SERVICE
inline std::string TestServiceBinary() {
    return TW_TEST_SERVICE;
}
#endif

// Polls condition until it holds or 20 seconds pass; the condition's last result.
inline bool WaitFor(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The service's status as a reader sees it; dwCurrentState 0 when it cannot be queried.
inline SERVICE_STATUS_PROCESS StatusOf(const std::string& name) {
    SERVICE_STATUS_PROCESS status;
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service =
        manager != nullptr ? OpenService(manager, name.c_str(), SERVICE_QUERY_STATUS) : nullptr;
    if (service == nullptr || !QueryServiceStatusEx(service, &status))
        status = SERVICE_STATUS_PROCESS{};
    if (service != nullptr)
        CloseServiceHandle(service);
    if (manager != nullptr)
        CloseServiceHandle(manager);
    return status;
}

// The service's configuration; empty when it cannot be read.
inline QUERY_SERVICE_CONFIG ConfigOf(const std::string& name) {
    QUERY_SERVICE_CONFIG config;
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service =
        manager != nullptr ? OpenService(manager, name.c_str(), SERVICE_QUERY_CONFIG) : nullptr;
    if (service != nullptr) {
        QueryServiceConfig(service, &config);
        CloseServiceHandle(service);
    }
    if (manager != nullptr)
        CloseServiceHandle(manager);
    return config;
}

inline bool WaitForState(const std::string& name, DWORD state) {
    return WaitFor([&] { return StatusOf(name).dwCurrentState == state; });
}

// A fresh machine root whose services' processes are killed when the test ends, however it
// ends; Watch names each service the test may start.
// The test process adopts the services it starts (they are detached, so their parent goes
// at once), so that it can reap them: no service process, not even a dead one, outlives it.
class ServiceRoot {
public:
    ServiceRoot() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~ServiceRoot() {
        for (const std::string& name : names_)
            if (DWORD pid = StatusOf(name).dwProcessId; pid != 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                WaitForState(name, SERVICE_STOPPED);
            }
        WaitFor([] {
            pid_t reaped;
            while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
            }
            return reaped < 0 && errno == ECHILD;
        });
    }
    ServiceRoot(const ServiceRoot&) = delete;
    ServiceRoot& operator=(const ServiceRoot&) = delete;
    void Watch(const std::string& name) { names_.push_back(name); }
    const std::string& Path() const { return root_.Path(); }

private:
    TempRoot root_;
    std::vector<std::string> names_;
};

} // namespace tw::testing
