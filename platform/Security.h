// Access rights of named objects.
#pragma once

#include "platform/Windows.h"

namespace tw {

enum SE_OBJECT_TYPE : DWORD {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
    SE_KERNEL_OBJECT = 6
};
constexpr DWORD DACL_SECURITY_INFORMATION = 0x00000004;

// Gives a named kernel object a null access-control list: every account may open it (here:
// mode 0666 on the object). Returns ERROR_SUCCESS or a Windows error code. Exported by the
// built-in "advapi32.dll" as "SetNamedSecurityInfoA".
DWORD SetNamedSecurityInfo(const char* objectName, SE_OBJECT_TYPE objectType, DWORD securityInfo,
                           void* owner, void* group, void* dacl, void* sacl);
using PSetNamedSecurityInfo = DWORD (*)(const char*, SE_OBJECT_TYPE, DWORD, void*, void*, void*,
                                        void*);

} // namespace tw
