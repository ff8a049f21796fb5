// The built-in "advapi32.dll": the functions the controller looks up at run time.
#include "platform/Modules.h"
#include "platform/Security.h"
#include "platform/Services.h"

namespace tw {

const BuiltinModule& Advapi32Module() {
    static const BuiltinModule module{"advapi32.dll",
                                      {
                                          {"SetNamedSecurityInfoA", AsProc(&SetNamedSecurityInfo)},
                                          {"ChangeServiceConfig2A", AsProc(&ChangeServiceConfig2)},
                                      }};
    return module;
}

} // namespace tw
