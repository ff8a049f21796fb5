// The service operations: each opens the Service Control Manager, does one thing and closes
// what it opened, in reverse order, on every way out. A failing platform call raises the
// platform error with its code.
#pragma once

#include <string>

namespace tw {

// Installs an own-process, automatic-start service running as LocalSystem with no
// dependencies; interactive adds the interactive-process flag. The executable path is taken
// as it is: no quotes, no arguments.
void InstallService(const std::string& serviceName, const std::string& displayName,
                    const std::string& executablePath, bool interactive);
void UninstallService(const std::string& serviceName);
// Ask for a start or a stop; neither waits for the service to reach a state.
void StartNamedService(const std::string& serviceName);
void StopNamedService(const std::string& serviceName);
// True only in SERVICE_RUNNING; pending and paused states count as not running.
bool IsServiceRunning(const std::string& serviceName);
// False when the service does not exist; any other failure raises.
bool ServiceExists(const std::string& serviceName);
// Sets the description under the database lock.
void SetServiceDescription(const std::string& serviceName, const std::string& description);

} // namespace tw
