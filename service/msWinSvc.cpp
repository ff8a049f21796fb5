/*
 * Calls the manager's description function through a run-time lookup in advapi32.dll, so the
 * library is loaded only while a description is set.
 */
#include "service/msWinSvc.h"

#include "platform/Modules.h"
#include "platform/SysUtils.h"

namespace tw {

BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, void* info) {
    HMODULE library = LoadLibrary("advapi32.dll");
    if (library == nullptr)
        RaiseLastOSError();
    // Declared after the null check, so it frees only a loaded library, also on the throw below.
    struct Release {
        HMODULE library;
        ~Release() { FreeLibrary(library); }
    } release{library};
    FARPROC proc = GetProcAddress(library, "ChangeServiceConfig2A");
    if (proc == nullptr)
        throw Exception("Function ChangeServiceConfig2A is not supported");
    return ProcAs<PChangeServiceConfig2>(proc)(service, infoLevel, info);
}

} // namespace tw
