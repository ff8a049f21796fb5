/*
 * Starts each listed service whose start type is automatic and adds one line per outcome to the
 * caller's report. StartAutomaticServices opens the manager, gets the names from EnumServiceNames
 * and passes each to StartIfAutomatic, which opens, queries, maybe starts and closes that service.
 * Failures are counted, not thrown, so one bad service does not stop the rest.
 */
#include "service/AutoStart.h"

#include "platform/Errors.h"
#include "platform/Services.h"
#include "platform/SysUtils.h"

namespace tw {

namespace {

// Call it straight after the failing call, before another platform call can replace the last
// error.
std::string Failure(const std::string& what) {
    return what + ": " + SysErrorText(GetLastError());
}

// Starts one service when it is set to start automatically; false when that failed.
bool StartIfAutomatic(SC_HANDLE manager, const std::string& name,
                      std::vector<std::string>& report) {
    SC_HANDLE service = OpenService(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        report.push_back(Failure("Cannot open " + name));
        return false;
    }
    bool ok = true;
    QUERY_SERVICE_CONFIG config;
    if (!QueryServiceConfig(service, &config)) {
        report.push_back(Failure("Cannot read " + name));
        ok = false;
    } else if (config.dwStartType == SERVICE_AUTO_START) {
        if (StartService(service, 0, nullptr))
            report.push_back("Started " + name);
        else if (GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)
            report.push_back(name + " is already running");
        else {
            report.push_back(Failure("Cannot start " + name));
            ok = false;
        }
    }
    CloseServiceHandle(service);
    return ok;
}

} // namespace

int StartAutomaticServices(std::vector<std::string>& report) {
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        report.push_back(Failure("Cannot open the service database"));
        // With no manager, no service is tried.
        return 1;
    }
    int failures = 0;
    std::vector<std::string> names;
    if (!EnumServiceNames(manager, &names)) {
        report.push_back(Failure("Cannot list the services"));
        // The loop still runs over whatever names holds.
        ++failures;
    }
    for (const std::string& name : names)
        if (!StartIfAutomatic(manager, name, report))
            ++failures;
    CloseServiceHandle(manager);
    return failures;
}

} // namespace tw
