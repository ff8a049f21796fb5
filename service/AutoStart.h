// Starting every automatic-start service of the machine root: what Windows does at boot,
// here run by the tarnwick-autostart command from a log-in script or a systemd unit.
#pragma once

#include <string>
#include <vector>

namespace tw {

// Starts each automatic-start service of the root that is not running. Adds one line per
// service it touched to report; returns the number of services that could not be started
// (a manager that cannot be opened counts as one).
int StartAutomaticServices(std::vector<std::string>& report);

} // namespace tw
