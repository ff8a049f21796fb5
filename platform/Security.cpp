/*
 * Makes a named shared-memory object open to every account. It checks for a kernel object, a DACL
 * request and a null DACL, then sets the shm_open object's mode to 0666. Errors come back as
 * Windows codes.
 */
#include "platform/Security.h"

#include "platform/Errors.h"
#include "platform/MachineRoot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

DWORD SetNamedSecurityInfo(const char* objectName, SE_OBJECT_TYPE objectType, DWORD securityInfo,
                           void* /*owner*/, void* /*group*/, void* dacl, void* /*sacl*/) {
    if (objectName == nullptr || objectType != SE_KERNEL_OBJECT ||
        (securityInfo & DACL_SECURITY_INFORMATION) == 0 || dacl != nullptr)
        return ERROR_INVALID_PARAMETER;
    int fd = ::shm_open(SharedObjectName(objectName).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return ErrnoToWinError(errno);
    int result = ::fchmod(fd, 0666);
    // errno is saved before close, which could change it.
    int err = errno;
    ::close(fd);
    return result == 0 ? ERROR_SUCCESS : ErrnoToWinError(err);
}

} // namespace tw
