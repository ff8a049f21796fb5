// Named kernel objects that the service must be able to open too: a shared-memory block and
// a system-wide mutex. Objects this process creates first are opened to every account.
#pragma once

#include "platform/Windows.h"

#include <string>

namespace tw {

// Gives the named kernel object a null access-control list through "advapi32.dll"
// (SetNamedSecurityInfoA); raises the platform error on any failure.
void GrantEveryoneAccess(const std::string& name);

// A named shared-memory block of fixed size, mapped for reading and writing.
class TSharedMemory {
public:
    TSharedMemory(const std::string& name, DWORD size);
    ~TSharedMemory();
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    void* Data() const { return FData; }
    DWORD Size() const { return FSize; }

private:
    HANDLE FHandle = nullptr;
    void* FData = nullptr;
    DWORD FSize = 0;
};

// Results of TmsSyncObject::WaitFor.
enum TWaitResult : int { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };

// A waitable kernel object and the time its waits take at most (INFINITE: no limit).
class TmsSyncObject {
public:
    explicit TmsSyncObject(DWORD waitTime) : FWaitTime(waitTime) {}
    virtual ~TmsSyncObject();
    TmsSyncObject(const TmsSyncObject&) = delete;
    TmsSyncObject& operator=(const TmsSyncObject&) = delete;

    virtual int WaitFor();
    virtual void Release() = 0;

    HANDLE Handle() const { return FHandle; }
    DWORD WaitTime() const { return FWaitTime; }

protected:
    HANDLE FHandle = nullptr;
    DWORD FWaitTime;
};

// A named system-wide mutex, created not owned (or opened when it exists); re-entrant.
class TmsMutex : public TmsSyncObject {
public:
    explicit TmsMutex(const std::string& name);
    TmsMutex(const std::string& name, DWORD waitTime);
    // Raises the platform error when the calling thread does not own the mutex.
    void Release() override;
};

} // namespace tw
