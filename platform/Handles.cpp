/*
 * Closes a handle by deleting its object, after rejecting null and INVALID_HANDLE_VALUE.
 */
#include "platform/Errors.h"
#include "platform/Windows.h"

namespace tw {

BOOL CloseHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return FailWith(ERROR_INVALID_HANDLE);
    delete handle;
    return TRUE;
}

} // namespace tw
