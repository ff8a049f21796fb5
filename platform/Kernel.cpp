// Named kernel objects over POSIX shared memory.
//
// Every object is one shared-memory object made of a header region and, for a block, the
// block's bytes after it:
//
//   [0, kHeaderSize)                  ObjectHeader: magic, kind, block size, the mutex of a
//                                     mutex object, and the table of the processes that hold
//                                     handles to the object
//   [kHeaderSize, kHeaderSize + size) the block's bytes (blocks only)
//
// The header region is 64 KiB so that a block's view starts on a page boundary whatever the
// page size; only its first pages are ever touched, the rest stays a hole.
//
// Creating, opening and closing objects of one machine root is serialised by an exclusive
// flock on /dev/shm/<root namespace>.lock, so an open never meets a half-made object or races
// the unlink of the last close. The holder table records each holding process by pid and start time
// (a reused pid is not mistaken for the old process). An object's dead holders are pruned
// whenever it is created, opened or closed, and an object left without live holders is
// removed; when an object is made or removed, the root's other objects are swept the same way.
//
// In one process all handles of an object share one mapping of its header. That keeps a
// robust mutex at one address per process: the C library links the mutexes a thread holds
// into a list that the kernel walks when the thread dies, and a mapping must not go away
// while a mutex in it is on that list. A mapping whose mutex is still held by this process
// when its last handle closes is therefore left mapped.
#include "platform/Kernel.h"

#include "platform/Errors.h"
#include "platform/MachineRoot.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw {

namespace {

constexpr std::uint64_t kMagic = 0x314a424f4c4e524bULL; // "KRNLOBJ1", little-endian
constexpr off_t kHeaderSize = 65536;
constexpr std::uint32_t kMaxHolders = 1000;
constexpr const char* kShmDirectory = "/dev/shm";

enum ObjectKind : std::uint32_t { kindSection = 1, kindMutex = 2 };

struct Holder {
    std::int32_t pid;
    std::uint32_t handles;   // handles this process holds
    std::uint64_t startTime; // the process's start time, in clock ticks after boot
};

struct ObjectHeader {
    std::uint64_t magic;
    std::uint32_t kind;
    std::uint32_t holderCount;
    std::uint64_t size; // the block's bytes after the header; 0 for a mutex
    pthread_mutex_t mutex;
    Holder holders[kMaxHolders];
};
static_assert(sizeof(ObjectHeader) <= kHeaderSize);

// --- Processes ---------------------------------------------------------------------------

struct ProcessStat {
    bool readable = false;
    char state = '?';
    std::uint64_t startTime = 0;
};

// The state and start time of a process from /proc/<pid>/stat.
ProcessStat ReadProcessStat(pid_t pid) {
    ProcessStat result;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return result;
    char text[1024];
    ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return result;
    text[length] = '\0';
    // The command name in parentheses may hold anything; the fields follow the last ")".
    const char* fields = std::strrchr(text, ')');
    if (fields == nullptr)
        return result;
    // Field 3 is the state, field 22 the start time.
    unsigned long long startTime = 0;
    char state = '?';
    int taken = std::sscanf(fields + 1,
                            " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d "
                            "%*d %*d %llu",
                            &state, &startTime);
    if (taken != 2)
        return result;
    result.readable = true;
    result.state = state;
    result.startTime = startTime;
    return result;
}

struct ProcessIdentity {
    pid_t pid;
    std::uint64_t startTime;
};

ProcessIdentity Self() {
    pid_t pid = ::getpid();
    return {pid, ReadProcessStat(pid).startTime};
}

bool IsAlive(const Holder& holder) {
    if (holder.pid <= 0)
        return false;
    if (::kill(holder.pid, 0) != 0 && errno == ESRCH)
        return false;
    ProcessStat stat = ReadProcessStat(holder.pid);
    if (!stat.readable)
        return true; // exists, but /proc hides it: take it as the holder
    return stat.state != 'Z' && stat.state != 'X' && stat.startTime == holder.startTime;
}

// --- The header's holder table (under the root lock) -------------------------------------

void PruneDeadHolders(ObjectHeader* header) {
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < header->holderCount; ++i)
        if (IsAlive(header->holders[i]))
            header->holders[kept++] = header->holders[i];
    header->holderCount = kept;
}

bool AddHolder(ObjectHeader* header, const ProcessIdentity& self) {
    for (std::uint32_t i = 0; i < header->holderCount; ++i) {
        Holder& holder = header->holders[i];
        if (holder.pid == self.pid && holder.startTime == self.startTime) {
            ++holder.handles;
            return true;
        }
    }
    if (header->holderCount >= kMaxHolders)
        return false;
    header->holders[header->holderCount++] = {self.pid, 1, self.startTime};
    return true;
}

void RemoveHolder(ObjectHeader* header, const ProcessIdentity& self) {
    for (std::uint32_t i = 0; i < header->holderCount; ++i) {
        Holder& holder = header->holders[i];
        if (holder.pid == self.pid && holder.startTime == self.startTime) {
            if (--holder.handles == 0)
                holder = header->holders[--header->holderCount];
            return;
        }
    }
}

bool ValidHeader(const ObjectHeader* header, off_t objectSize) {
    return header->magic == kMagic && (header->kind == kindSection || header->kind == kindMutex) &&
           header->holderCount <= kMaxHolders &&
           static_cast<std::uint64_t>(objectSize) >= kHeaderSize + header->size;
}

// --- The root lock ------------------------------------------------------------------------

// The lock file of a root sits beside the objects in the shared-memory folder, which every
// account may write: a root that this account may not write still gives it named objects.
// It does not begin with the root's object prefix, so sweeps never take it for an object.
std::string LockPathOfRoot() {
    return std::string(kShmDirectory) + "/" + RootNamespace() + ".lock";
}

// An exclusive flock on the root's lock file while the object lives, the file made when
// missing. The last process to remove an object of the root removes the file too, while it
// holds the lock; a process that opened the file before that finds, once it has the lock,
// that the name leads elsewhere, and opens the name again.
class RootLock {
public:
    explicit RootLock(const std::string& path) : path_(path) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Processes of other accounts lock the same file, whatever this one's umask.
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0644);
            if (fd_ >= 0)
                ::fchmod(fd_, 0644);
            else if (errno == EEXIST)
                fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) {
                if (errno == ENOENT)
                    continue; // removed between the two opens
                error_ = errno;
                return;
            }
            while (::flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    error_ = errno;
                    ::close(fd_);
                    fd_ = -1;
                    return;
                }
            }
            struct stat locked {};
            struct stat named {};
            if (::fstat(fd_, &locked) == 0 && ::stat(path.c_str(), &named) == 0 &&
                locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
                return;
            ::close(fd_);
            fd_ = -1;
        }
        error_ = EAGAIN;
    }
    ~RootLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN); // a forked child may share the descriptor: unlock explicitly
            ::close(fd_);
        }
    }
    // Removes the lock file, held: the root has no objects left. (Another account's file
    // stays: only its owner may remove it from the shared folder.)
    void RemoveFile() {
        if (fd_ >= 0)
            ::unlink(path_.c_str());
    }
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

    bool Locked() const { return fd_ >= 0; }
    int Error() const { return error_; }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
};

// --- This process's mappings --------------------------------------------------------------

struct HeaderMapping {
    ObjectHeader* header = nullptr;
    int handles = 0;           // handles of this process that use the mapping
    std::atomic<long> held{0}; // times this process took the mutex and has not released it
};

using ObjectKey = std::pair<dev_t, ino_t>;

// Guards the mapping table and the view table; held across fork so a child never inherits
// them half-changed.
std::mutex processLock;
std::map<ObjectKey, HeaderMapping>* headerMappings = new std::map<ObjectKey, HeaderMapping>;
std::map<const void*, std::size_t>* views = new std::map<const void*, std::size_t>;

void RegisterForkHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::pthread_atfork([] { processLock.lock(); }, [] { processLock.unlock(); },
                         [] {
                             // The child's threads hold no mutex.
                             for (auto& [key, mapping] : *headerMappings)
                                 mapping.held = 0;
                             processLock.unlock();
                         });
    });
}

// This process's mapping of the object's header, mapped on first use; null with errno set.
HeaderMapping* AcquireHeaderMapping(int fd, const struct stat& st) {
    std::lock_guard guard(processLock);
    auto [it, inserted] = headerMappings->try_emplace(ObjectKey{st.st_dev, st.st_ino});
    HeaderMapping& mapping = it->second;
    if (inserted) {
        void* base =
            ::mmap(nullptr, sizeof(ObjectHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED) {
            int err = errno;
            headerMappings->erase(it);
            errno = err;
            return nullptr;
        }
        mapping.header = static_cast<ObjectHeader*>(base);
    }
    ++mapping.handles;
    return &mapping;
}

void ReleaseHeaderMapping(HeaderMapping* mapping) {
    std::lock_guard guard(processLock);
    if (--mapping->handles > 0)
        return;
    if (mapping->held == 0)
        ::munmap(mapping->header, sizeof(ObjectHeader));
    // else: a thread of this process still holds the mutex in it; the mapping must stay.
    for (auto it = headerMappings->begin(); it != headerMappings->end(); ++it)
        if (&it->second == mapping) {
            headerMappings->erase(it);
            break;
        }
}

bool IsMappedHere(const struct stat& st) {
    std::lock_guard guard(processLock);
    return headerMappings->count(ObjectKey{st.st_dev, st.st_ino}) != 0;
}

// --- Handles --------------------------------------------------------------------------------

class NamedObject : public KernelObject {
public:
    ~NamedObject() override;

    std::string shmName;    // the POSIX name
    std::string lockPath;   // the root lock of the root the object was made in
    std::string rootPrefix; // the shm names of that root's objects start with it
    int fd = -1;
    HeaderMapping* mapping = nullptr;
    ProcessIdentity opener{}; // handles inherited by a forked child do not count for it
    bool registered = false;  // counted in the object's holder table
    ObjectHeader* Header() const { return mapping->header; }
};

class SectionObject final : public NamedObject {};
class MutexObject final : public NamedObject {};

// True when the name still leads to the object behind fd.
bool NameLeadsTo(const std::string& shmName, int fd) {
    int other = ::shm_open(shmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (other < 0)
        return false;
    struct stat mine {};
    struct stat theirs {};
    bool same = ::fstat(fd, &mine) == 0 && ::fstat(other, &theirs) == 0 &&
                mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
    ::close(other);
    return same;
}

// Removes the objects of a root (shm names starting with prefix) that no live process holds.
// Objects this process maps are held by it; objects it cannot open are left alone. Gives the
// number of the root's objects left.
int SweepAbandonedObjects(const std::string& prefix) {
    DIR* dir = ::opendir(kShmDirectory);
    if (dir == nullptr)
        return -1;
    int left = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        ++left;
        std::string shmName = std::string("/") + entry->d_name;
        int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size >= kHeaderSize && !IsMappedHere(st)) {
            void* base =
                ::mmap(nullptr, sizeof(ObjectHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (base != MAP_FAILED) {
                auto* header = static_cast<ObjectHeader*>(base);
                if (ValidHeader(header, st.st_size)) {
                    PruneDeadHolders(header);
                    if (header->holderCount == 0 && ::shm_unlink(shmName.c_str()) == 0)
                        --left;
                }
                ::munmap(base, sizeof(ObjectHeader));
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    return left;
}

NamedObject::~NamedObject() {
    if (mapping != nullptr) {
        if (registered && opener.pid == ::getpid()) {
            RootLock lock(lockPath);
            ObjectHeader* header = Header();
            RemoveHolder(header, opener);
            PruneDeadHolders(header);
            bool removed = header->holderCount == 0 && NameLeadsTo(shmName, fd) &&
                           ::shm_unlink(shmName.c_str()) == 0;
            ReleaseHeaderMapping(mapping);
            if (removed && SweepAbandonedObjects(rootPrefix) == 0)
                lock.RemoveFile();
        } else {
            ReleaseHeaderMapping(mapping);
        }
    }
    if (fd >= 0)
        ::close(fd);
}

void InitialiseMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(mutex, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

DWORD ErrorOfSystemCall(int err) {
    // Shared memory is memory: running out of room is running out of memory.
    return err == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : ErrnoToWinError(err);
}

// Makes the new object behind fd: its size, its room reserved (so a full shared-memory file
// system fails here rather than at a first write), its header. Returns an errno value.
int BuildObject(int fd, ObjectKind kind, std::uint64_t size, const ProcessIdentity& self,
                HeaderMapping*& mapping) {
    if (::ftruncate(fd, kHeaderSize + static_cast<off_t>(size)) != 0)
        return errno;
    if (int err = ::posix_fallocate(fd, 0, sizeof(ObjectHeader)); err != 0)
        return err;
    if (size > 0)
        if (int err = ::posix_fallocate(fd, kHeaderSize, static_cast<off_t>(size)); err != 0)
            return err;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    mapping = AcquireHeaderMapping(fd, st);
    if (mapping == nullptr)
        return errno;
    ObjectHeader* header = mapping->header;
    header->kind = kind;
    header->size = size;
    header->holderCount = 0;
    AddHolder(header, self);
    if (kind == kindMutex)
        InitialiseMutex(&header->mutex);
    header->magic = kMagic; // last: a crash before this leaves an object any opener replaces
    return 0;
}

// Creates or opens the named object under the root lock. Null with the last error set; else
// the last error is ERROR_ALREADY_EXISTS for an object that existed, ERROR_SUCCESS for a new
// one.
template <typename Object>
Object* CreateOrOpen(const std::string& name, ObjectKind kind, std::uint64_t size) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RegisterForkHandlers();
    auto object = std::make_unique<Object>();
    object->shmName = SharedObjectName(name);
    object->lockPath = LockPathOfRoot();
    object->rootPrefix = RootNamespace() + "-";
    object->opener = Self();

    RootLock lock(object->lockPath);
    if (!lock.Locked()) {
        SetLastError(ErrnoToWinError(lock.Error()));
        return nullptr;
    }

    const char* shmName = object->shmName.c_str();
    // A name found without a live holder, or with a header no creator finished, is removed and
    // made anew; the loop ends because each removal is followed by a create under the lock.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::shm_open(shmName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            object->fd = fd;
            if (int err = BuildObject(fd, kind, size, object->opener, object->mapping); err != 0) {
                ::shm_unlink(shmName);
                SetLastError(ErrorOfSystemCall(err));
                return nullptr;
            }
            object->registered = true;
            SweepAbandonedObjects(object->rootPrefix);
            SetLastError(ERROR_SUCCESS);
            return object.release();
        }
        if (errno != EEXIST) {
            SetLastError(ErrorOfSystemCall(errno));
            return nullptr;
        }
        fd = ::shm_open(shmName, O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            SetLastError(ErrorOfSystemCall(errno));
            return nullptr;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            SetLastError(ErrorOfSystemCall(err));
            return nullptr;
        }
        HeaderMapping* mapping = st.st_size >= kHeaderSize ? AcquireHeaderMapping(fd, st) : nullptr;
        bool valid = mapping != nullptr && ValidHeader(mapping->header, st.st_size);
        if (valid)
            PruneDeadHolders(mapping->header);
        if (!valid || mapping->header->holderCount == 0) {
            int err = ::shm_unlink(shmName) == 0 ? 0 : errno;
            if (err == 0 || !valid) {
                if (mapping != nullptr)
                    ReleaseHeaderMapping(mapping);
                ::close(fd);
                if (err != 0) {
                    SetLastError(ErrorOfSystemCall(err));
                    return nullptr;
                }
                continue;
            }
            // A valid object nobody holds that this account may not remove: take it over.
        }
        object->fd = fd;
        object->mapping = mapping;
        if (mapping->header->kind != kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (!AddHolder(mapping->header, object->opener)) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return nullptr;
        }
        object->registered = true;
        SetLastError(ERROR_ALREADY_EXISTS);
        return object.release();
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

} // namespace

HANDLE CreateFileMapping(const std::string& name, DWORD size) {
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateOrOpen<SectionObject>(name, kindSection, size);
}

void* MapViewOfFile(HANDLE mapping, DWORD size) {
    auto* section =
        dynamic_cast<SectionObject*>(mapping == INVALID_HANDLE_VALUE ? nullptr : mapping);
    if (section == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::uint64_t blockSize = section->Header()->size;
    if (size > blockSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::size_t length = size == 0 ? blockSize : size;
    void* view =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, section->fd, kHeaderSize);
    if (view == MAP_FAILED) {
        FailFromErrno();
        return nullptr;
    }
    std::lock_guard guard(processLock);
    (*views)[view] = length;
    return view;
}

BOOL UnmapViewOfFile(const void* view) {
    std::lock_guard guard(processLock);
    auto it = views->find(view);
    if (it == views->end())
        return FailWith(ERROR_INVALID_ADDRESS);
    if (::munmap(const_cast<void*>(view), it->second) != 0)
        return FailFromErrno();
    views->erase(it);
    return TRUE;
}

HANDLE CreateMutex(const std::string& name, bool initialOwner) {
    MutexObject* mutex = CreateOrOpen<MutexObject>(name, kindMutex, 0);
    if (mutex != nullptr && initialOwner && GetLastError() == ERROR_SUCCESS) {
        // New, so free: nobody else could open it before the root lock was let go.
        ::pthread_mutex_lock(&mutex->Header()->mutex);
        ++mutex->mapping->held;
    }
    return mutex;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* mutex = dynamic_cast<MutexObject*>(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
    if (mutex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    pthread_mutex_t* lock = &mutex->Header()->mutex;
    int result;
    if (milliseconds == INFINITE) {
        result = ::pthread_mutex_lock(lock);
    } else if (milliseconds == 0) {
        result = ::pthread_mutex_trylock(lock);
    } else {
        timespec deadline{};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        result = ::pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline);
    }
    switch (result) {
    case 0:
        ++mutex->mapping->held;
        return WAIT_OBJECT_0;
    case EOWNERDEAD:
        // The owner ended holding it: the caller now owns it, made consistent for the next.
        ::pthread_mutex_consistent(lock);
        ++mutex->mapping->held;
        return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    default:
        FailFromErrno(result);
        return WAIT_FAILED;
    }
}

BOOL ReleaseMutex(HANDLE handle) {
    auto* mutex = dynamic_cast<MutexObject*>(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
    if (mutex == nullptr)
        return FailWith(ERROR_INVALID_HANDLE);
    int result = ::pthread_mutex_unlock(&mutex->Header()->mutex);
    if (result == EPERM)
        return FailWith(ERROR_NOT_OWNER);
    if (result != 0)
        return FailFromErrno(result);
    --mutex->mapping->held;
    return TRUE;
}

} // namespace tw
