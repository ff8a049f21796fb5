#include "controller/msSyncObjs.h"

#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/Modules.h"
#include "platform/Security.h"
#include "platform/SysUtils.h"

namespace tw {

namespace {

// An object made by this process must be openable by the service, which may run under
// another account. The system is always of the family with access-control lists here.
void GrantAccessWhenNew(const std::string& name) {
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        GrantEveryoneAccess(name);
}

} // namespace

void GrantEveryoneAccess(const std::string& name) {
    HMODULE library = LoadLibrary("advapi32.dll");
    if (library == nullptr)
        RaiseLastOSError();
    // The library is freed on every path; the first failure is the one reported.
    DWORD failure = ERROR_SUCCESS;
    bool failed = false;
    if (FARPROC proc = GetProcAddress(library, "SetNamedSecurityInfoA"); proc == nullptr) {
        failed = true;
        failure = GetLastError();
    } else {
        DWORD result = ProcAs<PSetNamedSecurityInfo>(proc)(name.c_str(), SE_KERNEL_OBJECT,
                                                           DACL_SECURITY_INFORMATION, nullptr,
                                                           nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            failed = true;
            failure = result;
        }
    }
    BOOL freed = FreeLibrary(library);
    if (failed)
        RaiseLastOSError(failure);
    Win32Check(freed);
}

TSharedMemory::TSharedMemory(const std::string& name, DWORD size) : FSize(size) {
    FHandle = CreateFileMapping(name, size);
    if (FHandle == nullptr)
        RaiseLastOSError();
    try {
        GrantAccessWhenNew(name);
        FData = MapViewOfFile(FHandle, size);
        if (FData == nullptr)
            RaiseLastOSError();
    } catch (...) {
        // A constructor that fails leaves nothing behind: what the destructor would free.
        CloseHandle(FHandle);
        throw;
    }
}

TSharedMemory::~TSharedMemory() {
    // A view this object mapped always unmaps; were it to fail, a destructor has no one to
    // report to, so the handle is closed all the same.
    if (FData != nullptr)
        UnmapViewOfFile(FData);
    if (FHandle != nullptr)
        CloseHandle(FHandle);
}

TmsSyncObject::~TmsSyncObject() {
    if (FHandle != nullptr)
        CloseHandle(FHandle);
}

int TmsSyncObject::WaitFor() {
    switch (WaitForSingleObject(FHandle, FWaitTime)) {
    case WAIT_OBJECT_0:
        return wrSignaled;
    case WAIT_TIMEOUT:
        return wrTimeout;
    case WAIT_ABANDONED:
        return wrAbandoned;
    default:
        return wrError;
    }
}

TmsMutex::TmsMutex(const std::string& name) : TmsMutex(name, INFINITE) {}

TmsMutex::TmsMutex(const std::string& name, DWORD waitTime) : TmsSyncObject(waitTime) {
    FHandle = CreateMutex(name, false);
    if (FHandle == nullptr)
        RaiseLastOSError();
    // On failure the base class's destructor closes the handle.
    GrantAccessWhenNew(name);
}

void TmsMutex::Release() {
    Win32Check(ReleaseMutex(FHandle));
}

} // namespace tw
