/*
 * Keeps a last-error code for each thread, maps POSIX errno values to Windows error codes, and
 * turns codes into English texts. A failing operation stores its code through FailWith or
 * FailFromErrno and returns FALSE. A caller then reads the code with GetLastError and can turn it
 * into text with FormatMessage. Every code that ErrnoToWinError returns has a text in the table,
 * but the table also holds codes the map never returns, including the Windows Sockets numbers.
 */
#include "platform/Errors.h"

#include <cerrno>
#include <unordered_map>

namespace tw {

namespace {
// thread_local gives each thread its own slot, starting at ERROR_SUCCESS, so one thread's failure
// never shows up in another thread's GetLastError.
thread_local DWORD lastError = ERROR_SUCCESS;
}

// Returns whatever the last SetLastError on this thread stored; a later call that succeeds without
// setting it leaves the older code in place.
DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

// Folds errno values onto the nearest Windows code, several onto one: ENOTDIR and ELOOP both give
// ERROR_PATH_NOT_FOUND (3), and ENOSPC and EDQUOT both give ERROR_DISK_FULL (112). Zero maps to
// ERROR_SUCCESS, and any value not listed, negatives included, maps to ERROR_INVALID_FUNCTION (1).
DWORD ErrnoToWinError(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    // The per-process and the system-wide descriptor limits are reported alike.
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    // EACCES and EPERM are not told apart; both give ERROR_ACCESS_DENIED (5).
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOSYS:
        return ERROR_CALL_NOT_IMPLEMENTED;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
        return ERROR_BUSY;
    case EISDIR:
        return ERROR_DIRECTORY;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    // A temporary shortage is reported as a lack of system resources (1450), not as a timeout.
    case EAGAIN:
        return ERROR_NO_SYSTEM_RESOURCES;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    // EIO gives ERROR_CANTWRITE (1013), whose text in FormatMessage speaks of a registry key.
    case EIO:
        return ERROR_CANTWRITE;
    // An unlisted value therefore formats as "Incorrect function."
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// Reads errno at call time, so it has to come straight after the failing call, before any other
// call can overwrite errno.
BOOL FailFromErrno() { return FailFromErrno(errno); }

// Maps the value, then stores the result and returns FALSE; ENOENT, for example, stores
// ERROR_FILE_NOT_FOUND (2).
BOOL FailFromErrno(int err) { return FailWith(ErrnoToWinError(err)); }

// Always returns FALSE, so a failure path can set the code and return in one statement.
BOOL FailWith(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The table is a function-local static, so C++ builds it exactly once, on the first call, even
// when several threads make that first call together.
std::string FormatMessage(DWORD code) {
    // Keys must be unique: when an unordered_map is built from a brace list, a repeated key keeps
    // only its first entry.
    static const std::unordered_map<DWORD, const char*> texts = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file: too many files are open."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available to process this command."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
        {ERROR_WRITE_PROTECT, "The media is write protected."},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process."},
        {ERROR_LOCK_VIOLATION, "Another process has locked a portion of the file."},
        {ERROR_HANDLE_EOF, "Reached the end of the file."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_FILE_EXISTS, "The file exists."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_BROKEN_PIPE, "The pipe has been ended."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
        {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
        {ERROR_BUSY, "The requested resource is in use."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_BAD_EXE_FORMAT, "The file is not a valid application."},
        {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
        {ERROR_NO_DATA, "The pipe is being closed."},
        {ERROR_MORE_DATA, "More data is available."},
        {WAIT_TIMEOUT_ERROR, "The wait operation timed out."},
        {ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ERROR_DIRECTORY, "The directory name is invalid."},
        {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
        {ERROR_INVALID_ADDRESS, "Attempt to access invalid address."},
        {ERROR_INVALID_FLAGS, "Invalid flags."},
        {ERROR_BADDB, "The configuration registry database is corrupt."},
        {ERROR_BADKEY, "The configuration registry key is invalid."},
        {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
        {ERROR_CANTREAD, "The configuration registry key could not be read."},
        {ERROR_CANTWRITE, "The configuration registry key could not be written."},
        {ERROR_DEPENDENT_SERVICES_RUNNING,
         "A stop control has been sent to a service that other running services depend on."},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_REQUEST_TIMEOUT,
         "The service did not respond to the start or control request in a timely fashion."},
        {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
        {ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_SERVICE_DISABLED, "The service cannot be started because it is disabled."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed "
                                       "service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
         "The service cannot accept control messages at this time."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
         "The service process could not connect to the service controller."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ERROR_SERVICE_EXISTS, "The specified service already exists."},
        {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
        {ERROR_NO_SYSTEM_RESOURCES,
         "Insufficient system resources exist to complete the requested service."},
        {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
        {ERROR_RESOURCE_DATA_NOT_FOUND,
         "The specified image file did not contain a resource section."},
        {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the "
                                        "image file."},
        {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the "
                                        "image file."},
        // Windows Sockets codes.
        {10004, "A blocking operation was interrupted."},
        {10009, "A bad file handle was passed."},
        {10013, "An attempt was made to access a socket in a way forbidden by its access "
                "permissions."},
        {10014, "The system detected an invalid pointer address."},
        {10022, "An invalid argument was supplied."},
        {10024, "Too many open sockets."},
        {10035, "A non-blocking socket operation could not be completed immediately."},
        {10036, "A blocking operation is currently executing."},
        {10037, "An operation was attempted on a non-blocking socket that already had an "
                "operation in progress."},
        {10038, "An operation was attempted on something that is not a socket."},
        {10039, "A required address was omitted from an operation on a socket."},
        {10040, "A message sent on a datagram socket was larger than the internal message "
                "buffer."},
        {10041, "A protocol was specified that does not support the semantics of the socket "
                "type requested."},
        {10042, "An unknown, invalid, or unsupported option or level was specified."},
        {10043, "The requested protocol has not been configured into the system."},
        {10044, "The support for the specified socket type does not exist in this address "
                "family."},
        {10045, "The attempted operation is not supported for the type of object referenced."},
        {10046, "The protocol family has not been configured into the system."},
        {10047, "An address incompatible with the requested protocol was used."},
        {10048, "Only one usage of each socket address is normally permitted."},
        {10049, "The requested address is not valid in its context."},
        {10050, "A socket operation encountered a dead network."},
        {10051, "A socket operation was attempted to an unreachable network."},
        {10052, "The connection has been broken due to keep-alive activity detecting a failure."},
        {10053, "An established connection was aborted by the software in your host machine."},
        {10054, "An existing connection was forcibly closed by the remote host."},
        {10055, "An operation on a socket could not be performed because the system lacked "
                "sufficient buffer space."},
        {10056, "A connect request was made on an already connected socket."},
        {10057, "A request to send or receive data was disallowed because the socket is not "
                "connected."},
        {10058, "A request to send or receive data was disallowed because the socket had "
                "already been shut down."},
        {10060, "A connection attempt failed because the connected party did not properly "
                "respond after a period of time."},
        {10061, "No connection could be made because the target machine actively refused it."},
        {10063, "A name component or a name was too long."},
        {10064, "A socket operation failed because the destination host was down."},
        {10065, "A socket operation was attempted to an unreachable host."},
        {10091, "The network subsystem is unavailable."},
        {10092, "The Windows Sockets version requested is not supported."},
        {10093, "The Windows Sockets library has not been started."},
        {10101, "A graceful shutdown is in progress."},
        {11001, "No such host is known."},
        {11002, "A temporary failure in name resolution occurred."},
        {11003, "A non-recoverable error occurred during a database lookup."},
        {11004, "The requested name is valid, but no data of the requested type was found."},
    };
    // Looks up the exact code with no fallback text.
    auto it = texts.find(code);
    // A code the table skips, such as 10010 among the Winsock numbers, gives an empty string
    // instead of a generic text.
    return it == texts.end() ? std::string() : std::string(it->second);
}

} // namespace tw
