// Named kernel objects: shared-memory blocks and mutexes that processes meet by name.
//
// Both live in POSIX shared memory under the machine root's namespace (SharedObjectName), so
// blocks and mutexes share one name space and two roots never share an object. An object is
// created readable and writable by its creator's account only (mode 0600); SetNamedSecurityInfo
// opens it to every account. An object lasts while some process holds a handle to it: the last
// CloseHandle removes it, and a process that dies holding handles stops counting at the next
// create, open or close of the object (or when any object of the root is made or removed).
#pragma once

#include "platform/Windows.h"

#include <string>

namespace tw {

// Results of WaitForSingleObject.
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Creates the named shared-memory block of size bytes (zero-filled, readable and writable), or
// opens it when it exists: then the last error is ERROR_ALREADY_EXISTS and the block keeps the
// size it was made with; otherwise it is ERROR_SUCCESS. Null on failure: ERROR_INVALID_PARAMETER
// for an empty name or a size of 0, ERROR_INVALID_HANDLE when the name belongs to a mutex,
// ERROR_ACCESS_DENIED when the creator did not open it to this account.
HANDLE CreateFileMapping(const std::string& name, DWORD size);

// Maps size bytes of a block from its start, for reading and writing; 0 maps all of it. Null
// with ERROR_INVALID_HANDLE for a handle that is no block, ERROR_INVALID_PARAMETER for a size
// beyond the block's. A view stays valid after its handle is closed, until it is unmapped.
void* MapViewOfFile(HANDLE mapping, DWORD size);

// Unmaps a view; false with ERROR_INVALID_ADDRESS for an address no view starts at.
BOOL UnmapViewOfFile(const void* view);

// Creates the named mutex, or opens it when it exists (last error ERROR_ALREADY_EXISTS, and
// initialOwner is ignored). A new mutex is owned by the calling thread when initialOwner is
// true. The mutex is re-entrant: its owner may take it again and releases it as often.
// Null on failure as for CreateFileMapping (ERROR_INVALID_HANDLE when the name is a block's).
HANDLE CreateMutex(const std::string& name, bool initialOwner);

// Waits up to milliseconds (INFINITE: without limit) for a mutex to be free and takes it:
// WAIT_OBJECT_0; WAIT_TIMEOUT when the time ran out; WAIT_ABANDONED when its owner ended
// without releasing it, after which the caller owns it; WAIT_FAILED with the last error set
// (ERROR_INVALID_HANDLE for a handle that is no mutex).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Releases the mutex once; false with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);

} // namespace tw
