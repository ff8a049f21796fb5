// The description call of the Service Control Manager, looked up at run time: systems
// without it still install and run the service, without a description.
#pragma once

#include "platform/Services.h"

namespace tw {

// Loads "advapi32.dll", looks up "ChangeServiceConfig2A", calls it and frees the library on
// every way out; returns its result. Raises the platform error when the library does not
// load, and "Function ChangeServiceConfig2A is not supported" when the export is missing.
BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, void* info);

} // namespace tw
