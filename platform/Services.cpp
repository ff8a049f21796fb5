/*
 * Runs a service control manager on files in the machine root's "services" directory. Each service
 * has a .service record, a .launch file and a .status file. The record holds Key=value lines.
 * StartService writes the .launch file with the pid and start time. The service process writes the
 * .status file through SetServiceStatus. CurrentStatus combines the .launch and .status files with
 * /proc to tell whether the service is running. Handles are heap objects checked against a
 * process-wide set before use. Changes take the cross-process DatabaseGuard. Stop and interrogate
 * requests go over an abstract Unix socket to the dispatcher loop in the service process.
 */
#include "platform/Services.h"

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/MachineRoot.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tw {

// manager tells manager handles from service handles, so each function can refuse the wrong kind;
// access is what the handle was opened with.
struct ServiceHandleObject {
    bool manager;
    std::string name; // the service's name as opened; empty for the manager
    DWORD access;
};

// fd holds the exclusive flock on services/.lock until UnlockServiceDatabase closes it.
struct ServiceLockObject {
    int fd;
};

namespace {

// Rights that change the database or a service's process, and so need write access to it.
constexpr DWORD kManagerReadRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
// The same rule for service handles: any other right needs write access to the directory when the
// service is opened.
constexpr DWORD kServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE;
// How long ControlService waits for the dispatcher's answer.
constexpr int kControlTimeoutMs = 30000;

// ---- handles ---------------------------------------------------------------------------

std::mutex handlesLock;
// Holds both service handles and lock objects, so a pointer is dereferenced only after it is found
// here. OpenServiceHandleCount counts both kinds.
std::set<const void*> liveHandles;

template <typename T> T* Register(T* object) {
    std::lock_guard lock(handlesLock);
    liveHandles.insert(object);
    return object;
}

bool IsLive(const void* object) {
    std::lock_guard lock(handlesLock);
    return object != nullptr && liveHandles.count(object) != 0;
}

bool Unregister(const void* object) {
    std::lock_guard lock(handlesLock);
    return object != nullptr && liveHandles.erase(object) != 0;
}

// A service handle with the given rights, else false with the last error set.
bool CheckService(SC_HANDLE service, DWORD rights) {
    // A manager handle passed where a service handle is needed gives ERROR_INVALID_HANDLE, not
    // ERROR_ACCESS_DENIED.
    if (!IsLive(service) || service->manager)
        return FailWith(ERROR_INVALID_HANDLE);
    if ((service->access & rights) != rights)
        return FailWith(ERROR_ACCESS_DENIED);
    return true;
}

bool CheckManager(SC_HANDLE manager, DWORD rights) {
    if (!IsLive(manager) || !manager->manager)
        return FailWith(ERROR_INVALID_HANDLE);
    if ((manager->access & rights) != rights)
        return FailWith(ERROR_ACCESS_DENIED);
    return true;
}

// ---- the database's files --------------------------------------------------------------

std::string DatabaseDir() {
    return MachineRootPath("services");
}
// The service name in lower case, made to fit where it is used: a name longer than limit is
// cut and ends in "~" and the 16 hex digits of the whole lower-case name's hash, so long
// names that share a beginning stay apart. (A file name holds at most 255 bytes, an
// abstract socket name about a hundred, and a service name up to 256 characters.)
std::string ShortenedName(const std::string& name, std::size_t limit) {
    // Example with limit 80: the hash text is "~" and 16 digits, 17 bytes, so a longer name is cut
    // to 63 bytes and the hash is appended, 80 bytes in all.
    std::string lower = LowerCaseAscii(name);
    if (lower.size() <= limit)
        return lower;
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a64(lower)));
    return lower.substr(0, limit - std::strlen(hash)) + hash;
}

std::string FileOf(const std::string& name, const char* suffix) {
    // 200 bytes plus the longest suffix, ".service", stays under the 255-byte file-name limit.
    return DatabaseDir() + "/" + ShortenedName(name, 200) + suffix;
}

// The name becomes a file name, so slashes, backslashes, "." and ".." are refused, as is anything
// longer than 256 bytes.
bool ValidName(const char* name) {
    if (name == nullptr || *name == '\0' || std::strlen(name) > 256)
        return false;
    return std::strpbrk(name, "/\\") == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Mutations of the database (create, delete, start, change) run one at a time, across
// processes: an exclusive lock on services/.guard, re-entrant within this process.
class DatabaseGuard {
public:
    // The recursive mutex stays held for the guard's whole life. Only the outermost guard opens
    // the file and takes the flock, which lets LoadRecord take a guard inside callers that already
    // hold one. If the file cannot be opened, only threads within this process are kept apart.
    DatabaseGuard() {
        mutex_.lock();
        if (depth_++ == 0) {
            fd_ = ::open((DatabaseDir() + "/.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd_ >= 0)
                while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
                }
        }
    }
    ~DatabaseGuard() {
        // Closing the last descriptor releases the flock.
        if (--depth_ == 0 && fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        mutex_.unlock();
    }
    DatabaseGuard(const DatabaseGuard&) = delete;
    DatabaseGuard& operator=(const DatabaseGuard&) = delete;

private:
    // depth_ and fd_ are touched only while mutex_ is held.
    static inline std::recursive_mutex mutex_;
    static inline int depth_ = 0;
    static inline int fd_ = -1;
};

// Values are written one per line as Key=value, with "\", CR and LF escaped.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// An escape other than n or r gives the character itself, so "\\" returns one backslash. A lone
// backslash at the end is kept as it is.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string JoinFields(const Fields& fields) {
    std::string out;
    for (const auto& [key, value] : fields)
        out += key + "=" + Escape(value) + "\n";
    return out;
}

// The value of key in a Key=value text; fallback when absent.
std::string FieldOf(const std::string& text, const std::string& key,
                    const std::string& fallback = {}) {
    // Escaping keeps each value on one line. The first line that starts with the key and "=" wins,
    // and "Key=" alone gives an empty value.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=')
            return Unescape(line.substr(key.size() + 1));
    return fallback;
}

DWORD NumberOf(const std::string& text, const std::string& key) {
    // A missing field reads as 0, and strtoul stops at the first non-digit.
    return static_cast<DWORD>(std::strtoul(FieldOf(text, key, "0").c_str(), nullptr, 10));
}

struct Record {
    std::string name;
    QUERY_SERVICE_CONFIG config;
    bool deletePending = false;
};

BOOL SaveRecord(const Record& record) {
    const QUERY_SERVICE_CONFIG& c = record.config;
    std::string text = JoinFields({{"Name", record.name},
                                   {"DisplayName", c.lpDisplayName},
                                   {"BinaryPath", c.lpBinaryPathName},
                                   {"ServiceType", std::to_string(c.dwServiceType)},
                                   {"StartType", std::to_string(c.dwStartType)},
                                   {"ErrorControl", std::to_string(c.dwErrorControl)},
                                   {"LoadOrderGroup", c.lpLoadOrderGroup},
                                   {"Account", c.lpServiceStartName},
                                   {"Description", c.lpDescription},
                                   {"DeletePending", record.deletePending ? "1" : "0"}});
    // Written atomically, so a reader in another process sees either the old record or the new
    // one.
    return WriteFileAtomic(FileOf(record.name, ".service"), text.data(), text.size());
}

BOOL ReadRecordFile(const std::string& name, Record& record) {
    std::string text;
    if (!ReadWholeFile(FileOf(name, ".service"), text))
        return GetLastError() == ERROR_FILE_NOT_FOUND ? FailWith(ERROR_SERVICE_DOES_NOT_EXIST)
                                                      : FALSE;
    // The file name is lower-cased and maybe shortened, so the stored Name keeps the spelling
    // given at creation.
    record.name = FieldOf(text, "Name", name);
    QUERY_SERVICE_CONFIG& c = record.config;
    c.lpDisplayName = FieldOf(text, "DisplayName");
    c.lpBinaryPathName = FieldOf(text, "BinaryPath");
    c.dwServiceType = NumberOf(text, "ServiceType");
    c.dwStartType = NumberOf(text, "StartType");
    c.dwErrorControl = NumberOf(text, "ErrorControl");
    c.lpLoadOrderGroup = FieldOf(text, "LoadOrderGroup");
    c.lpServiceStartName = FieldOf(text, "Account");
    c.lpDescription = FieldOf(text, "Description");
    record.deletePending = FieldOf(text, "DeletePending") == "1";
    return TRUE;
}

// ---- processes and reported states ----------------------------------------------------

// The start time of a live process (clock ticks since boot), or 0 when there is no such
// process or it has ended and waits to be reaped.
unsigned long long ProcessStartTime(long pid) {
    if (pid <= 0)
        return 0;
    std::string stat;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return 0;
    // The command name in parentheses may hold spaces and parentheses, so fields are counted from
    // the last ")". That makes fields[19] field 22 of the line, the start time.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(stat.substr(close + 1));
    std::string field;
    std::vector<std::string> fields; // fields[0] is the state, field 3 of the line
    while (in >> field && fields.size() < 20)
        fields.push_back(field);
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return 0;
    return std::strtoull(fields[19].c_str(), nullptr, 10);
}

struct Launch {
    long pid = 0;
    unsigned long long startTime = 0;
};

bool ReadLaunch(const std::string& name, Launch& launch) {
    std::string text;
    if (!ReadWholeFile(FileOf(name, ".launch"), text))
        return false;
    launch.pid = std::strtol(FieldOf(text, "Pid", "0").c_str(), nullptr, 10);
    launch.startTime = std::strtoull(FieldOf(text, "StartTime", "0").c_str(), nullptr, 10);
    // A launch without a positive pid counts as missing.
    return launch.pid > 0;
}

bool Alive(const Launch& launch) {
    // Both pid and start time must match, so a pid that was reused by another process reads as not
    // alive.
    return launch.startTime != 0 && ProcessStartTime(launch.pid) == launch.startTime;
}

bool ReadReported(const std::string& name, long& pid, SERVICE_STATUS& status) {
    std::string text;
    if (!ReadWholeFile(FileOf(name, ".status"), text))
        return false;
    pid = std::strtol(FieldOf(text, "Pid", "0").c_str(), nullptr, 10);
    status.dwServiceType = NumberOf(text, "ServiceType");
    status.dwCurrentState = NumberOf(text, "CurrentState");
    status.dwControlsAccepted = NumberOf(text, "ControlsAccepted");
    status.dwWin32ExitCode = NumberOf(text, "Win32ExitCode");
    status.dwServiceSpecificExitCode = NumberOf(text, "ServiceSpecificExitCode");
    status.dwCheckPoint = NumberOf(text, "CheckPoint");
    status.dwWaitHint = NumberOf(text, "WaitHint");
    return true;
}

// The service's status now: what its live process last reported, start pending while it has
// reported nothing yet, stopped when its process has gone.
SERVICE_STATUS_PROCESS CurrentStatus(const Record& record) {
    SERVICE_STATUS_PROCESS result;
    result.dwServiceType = record.config.dwServiceType;
    result.dwCurrentState = SERVICE_STOPPED;
    Launch launch;
    if (!ReadLaunch(record.name, launch))
        return result;
    long pid = 0;
    SERVICE_STATUS reported;
    // A report is used only when its Pid matches the current launch, so a .status file left by an
    // earlier run is ignored.
    bool hasReport = ReadReported(record.name, pid, reported) && pid == launch.pid;
    if (!Alive(launch)) {
        // A process that ended still passes on the exit codes it reported with its final stopped
        // state.
        if (hasReport && reported.dwCurrentState == SERVICE_STOPPED) {
            result.dwWin32ExitCode = reported.dwWin32ExitCode;
            result.dwServiceSpecificExitCode = reported.dwServiceSpecificExitCode;
        }
        return result;
    }
    if (!hasReport) {
        result.dwCurrentState = SERVICE_START_PENDING;
        result.dwProcessId = static_cast<DWORD>(launch.pid);
        return result;
    }
    // The reported fields are copied over the SERVICE_STATUS part; the type always comes from the
    // record.
    static_cast<SERVICE_STATUS&>(result) = reported;
    result.dwServiceType = record.config.dwServiceType;
    if (reported.dwCurrentState != SERVICE_STOPPED)
        result.dwProcessId = static_cast<DWORD>(launch.pid);
    return result;
}

bool IsActive(const Record& record) {
    return CurrentStatus(record).dwCurrentState != SERVICE_STOPPED;
}

void RemoveServiceFiles(const std::string& name) {
    // Failures, such as a file that is already gone, are ignored.
    for (const char* suffix : {".service", ".launch", ".status"})
        ::unlink(FileOf(name, suffix).c_str());
}

// Reads a service's record; a record marked for deletion whose process has gone is removed
// now and reads as missing.
BOOL LoadRecord(const std::string& name, Record& record) {
    if (!ReadRecordFile(name, record))
        return FALSE;
    if (record.deletePending && !IsActive(record)) {
        // The check is repeated under the guard, because another process may have changed or
        // recreated the record since the first read. Either way the record reads as missing.
        DatabaseGuard guard;
        if (ReadRecordFile(name, record) && record.deletePending && !IsActive(record))
            RemoveServiceFiles(name);
        return FailWith(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    return TRUE;
}

std::string ControlSocketName(const std::string& name) {
    // 80 bytes plus the prefix and namespace keep the name within an abstract socket address.
    return NamespacedName("svc-" + ShortenedName(name, 80));
}

socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    // The memset leaves sun_path[0] zero, which makes the address abstract. The length counts only
    // the name's bytes, with no terminator, so both ends must build the name the same way.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Writes all of data; to a socket whose peer has gone this is a failure, never SIGPIPE.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        // Pipes refuse send with ENOTSOCK, so the wake and launch pipes fall back to write.
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly size bytes, waiting at most timeoutMs for each part; false on time-out (with
// errno ETIMEDOUT), error or end of stream.
bool ReadAll(int fd, void* data, std::size_t size, int timeoutMs) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            errno = ETIMEDOUT;
        if (ready <= 0)
            return false;
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---- launching -------------------------------------------------------------------------

// What the launch pipe carries: the intermediate child's report of the service's pid, or the
// service child's errno when it could not be executed.
struct LaunchMessage {
    int kind; // 0: pid, 1: fork failed, 2: exec failed
    int value;
};

// Starts path detached: a session of its own, standard streams on /dev/null, working
// directory "/", the root and the service name in its environment. The service's pid, or
// false with the last error set.
bool LaunchDetached(const std::string& path, const std::string& name, long& pid) {
    std::vector<std::string> env;
    // Any inherited root or service-name variable is dropped, so the values added below are the
    // only ones.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (text.rfind("TARNWICK_ROOT=", 0) != 0 &&
            text.rfind(std::string(SERVICE_NAME_VARIABLE) + "=", 0) != 0)
            env.push_back(text);
    }
    env.push_back("TARNWICK_ROOT=" + CanonicalMachineRoot());
    env.push_back(std::string(SERVICE_NAME_VARIABLE) + "=" + name);
    std::vector<char*> envp;
    for (std::string& text : env)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string argv0 = path;
    char* argv[] = {argv0.data(), nullptr};

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return FailFromErrno();
    // Flushes stdio buffers so the children do not write out a copy of them.
    std::fflush(nullptr);
    pid_t middle = ::fork();
    if (middle < 0) {
        int err = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return FailFromErrno(err);
    }
    if (middle == 0) {
        ::close(pipefd[0]);
        pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                if (null > 2)
                    ::close(null);
            }
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            // A failed chdir is ignored; the service is started anyway.
            if (::chdir("/") != 0) {
            }
            // The signal mask and all handlers are reset, so the service inherits no blocked or
            // ignored signals from the caller.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction deflt {};
            deflt.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig)
                ::sigaction(sig, &deflt, nullptr);
            ::execve(path.c_str(), argv, envp.data());
            LaunchMessage failed{2, errno};
            WriteAll(pipefd[1], &failed, sizeof failed);
            ::_exit(127);
        }
        // The middle process reports the service's pid, or fork's errno when that fork failed.
        LaunchMessage report = child < 0 ? LaunchMessage{1, errno} : LaunchMessage{0, child};
        WriteAll(pipefd[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    // Reaping the middle process leaves no zombie; its own exit status is not used.
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = 0;
    int err = 0;
    LaunchMessage message;
    // Reads until both writers have gone. A pid message followed by an exec failure still ends in
    // an error, because err is checked first.
    while (ReadAll(pipefd[0], &message, sizeof message, -1)) {
        if (message.kind == 0)
            pid = message.value;
        else
            err = message.value != 0 ? message.value : EINVAL;
    }
    ::close(pipefd[0]);
    if (err != 0 || pid <= 0)
        return FailFromErrno(err != 0 ? err : ECHILD);
    return true;
}

// A lock on services/.lock: exclusive for LockServiceDatabase, shared around a start.
int TryLockDatabase(int operation) {
    int fd = ::open((DatabaseDir() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace

// ---- the manager -----------------------------------------------------------------------

SC_HANDLE OpenSCManager(const char* machineName, const char* databaseName, DWORD desiredAccess) {
    // Only the local default database is served; any machine or database name is refused.
    if ((machineName != nullptr && *machineName != '\0') ||
        (databaseName != nullptr && *databaseName != '\0')) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::string dir = DatabaseDir();
    if (!DirectoryExists(dir))
        ForceDirectories(dir);
    if ((desiredAccess & ~kManagerReadRights) != 0 && ::euidaccess(dir.c_str(), W_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return Register(new ServiceHandleObject{true, {}, desiredAccess});
}

SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName,
                        DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                        const char* binaryPathName, const char* loadOrderGroup, DWORD* tagId,
                        const char* dependencies, const char* serviceStartName,
                        const char* /*password*/) {
    if (!CheckManager(manager, SC_MANAGER_CREATE_SERVICE))
        return nullptr;
    if (!ValidName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The interactive flag is ignored for this check but kept in the record. Tags and dependencies
    // are refused, and the password is not used.
    DWORD kind = serviceType & ~SERVICE_INTERACTIVE_PROCESS;
    if ((kind != SERVICE_WIN32_OWN_PROCESS && kind != SERVICE_WIN32_SHARE_PROCESS) ||
        startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL ||
        binaryPathName == nullptr || *binaryPathName == '\0' || tagId != nullptr ||
        (dependencies != nullptr && *dependencies != '\0')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DatabaseGuard guard;
    Record existing;
    // A record that loads still exists, either live or marked for deletion while its process runs.
    // A pending record whose process has gone is removed by LoadRecord and reads as missing.
    if (LoadRecord(serviceName, existing)) {
        SetLastError(existing.deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE
                                            : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    // Any failure other than a missing service stops the create with that error.
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        return nullptr;
    Record record;
    record.name = serviceName;
    record.config.dwServiceType = serviceType;
    record.config.dwStartType = startType;
    record.config.dwErrorControl = errorControl;
    record.config.lpBinaryPathName = binaryPathName;
    record.config.lpDisplayName =
        displayName != nullptr && *displayName != '\0' ? displayName : serviceName;
    record.config.lpLoadOrderGroup = loadOrderGroup != nullptr ? loadOrderGroup : "";
    record.config.lpServiceStartName =
        serviceStartName != nullptr && *serviceStartName != '\0' ? serviceStartName : "LocalSystem";
    RemoveServiceFiles(serviceName); // what a deleted service of that name left behind
    if (!SaveRecord(record))
        return nullptr;
    // The handle keeps the name as passed; later calls find the record through the lower-cased
    // file name.
    return Register(new ServiceHandleObject{false, serviceName, desiredAccess});
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, DWORD desiredAccess) {
    if (!CheckManager(manager, SC_MANAGER_CONNECT))
        return nullptr;
    if (!ValidName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    Record record;
    if (!LoadRecord(serviceName, record))
        return nullptr;
    // The record must exist before rights are checked, so a missing service gives
    // ERROR_SERVICE_DOES_NOT_EXIST even when write rights would be refused.
    if ((desiredAccess & ~kServiceReadRights) != 0 &&
        ::euidaccess(DatabaseDir().c_str(), W_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return Register(new ServiceHandleObject{false, record.name, desiredAccess});
}

BOOL DeleteService(SC_HANDLE service) {
    if (!CheckService(service, SERVICE_DELETE))
        return FALSE;
    DatabaseGuard guard;
    Record record;
    if (!LoadRecord(service->name, record))
        return FALSE;
    if (record.deletePending)
        return FailWith(ERROR_SERVICE_MARKED_FOR_DELETE);
    // A running service is only marked; LoadRecord removes its files once its process is gone.
    if (IsActive(record)) {
        record.deletePending = true;
        return SaveRecord(record);
    }
    // The record is unlinked first, so a failure leaves the service whole and reports the error.
    if (::unlink(FileOf(record.name, ".service").c_str()) != 0)
        return FailFromErrno();
    RemoveServiceFiles(record.name);
    return TRUE;
}

BOOL StartService(SC_HANDLE service, DWORD /*numServiceArgs*/, const char** /*serviceArgs*/) {
    if (!CheckService(service, SERVICE_START))
        return FALSE;
    // The shared lock comes before the guard and is held through the launch, so
    // LockServiceDatabase cannot take the database while a start is in progress.
    int lockFd = TryLockDatabase(LOCK_SH);
    if (lockFd < 0)
        return errno == EWOULDBLOCK ? FailWith(ERROR_SERVICE_DATABASE_LOCKED) : FailFromErrno();
    struct LockRelease {
        int fd;
        ~LockRelease() { ::close(fd); }
    } release{lockFd};
    DatabaseGuard guard;
    Record record;
    if (!LoadRecord(service->name, record))
        return FALSE;
    if (record.deletePending)
        return FailWith(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (record.config.dwStartType == SERVICE_DISABLED)
        return FailWith(ERROR_SERVICE_DISABLED);
    if (IsActive(record))
        return FailWith(ERROR_SERVICE_ALREADY_RUNNING);
    long pid = 0;
    // Service arguments are not passed on; the program learns its name from its environment.
    if (!LaunchDetached(record.config.lpBinaryPathName, record.name, pid))
        return FALSE;
    std::string text = JoinFields(
        {{"Pid", std::to_string(pid)}, {"StartTime", std::to_string(ProcessStartTime(pid))}});
    return WriteFileAtomic(FileOf(record.name, ".launch"), text.data(), text.size());
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
    if (!CheckService(service, SERVICE_QUERY_STATUS))
        return FALSE;
    if (status == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    Record record;
    if (!LoadRecord(service->name, record))
        return FALSE;
    *status = CurrentStatus(record);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    if (status == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    SERVICE_STATUS_PROCESS full;
    if (!QueryServiceStatusEx(service, &full))
        return FALSE;
    *status = full;
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
    // Checked before the handle, so an unsupported control gives this error even for a bad handle.
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE)
        return FailWith(ERROR_INVALID_SERVICE_CONTROL);
    if (!CheckService(service,
                      control == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_INTERROGATE))
        return FALSE;
    Record record;
    if (!LoadRecord(service->name, record))
        return FALSE;
    if (!IsActive(record))
        return FailWith(ERROR_SERVICE_NOT_ACTIVE);
    // Protocol: a 4-byte control goes out, and a 4-byte Windows error code comes back from
    // AnswerControl.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return FailFromErrno();
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sockaddr_un address;
    socklen_t length = AbstractAddress(ControlSocketName(record.name), address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return FailWith(ERROR_SERVICE_CANNOT_ACCEPT_CTRL); // no dispatcher listens (yet)
    std::uint32_t request = control;
    std::uint32_t answer = 0;
    if (!WriteAll(fd, &request, sizeof request))
        return FailWith(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    if (!ReadAll(fd, &answer, sizeof answer, kControlTimeoutMs))
        return FailWith(errno == ETIMEDOUT ? ERROR_SERVICE_REQUEST_TIMEOUT
                                           : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    if (answer != ERROR_SUCCESS)
        return FailWith(answer);
    if (status != nullptr)
        *status = CurrentStatus(record);
    return TRUE;
}

BOOL QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config) {
    if (!CheckService(service, SERVICE_QUERY_CONFIG))
        return FALSE;
    if (config == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    Record record;
    if (!LoadRecord(service->name, record))
        return FALSE;
    *config = record.config;
    return TRUE;
}

BOOL EnumServiceNames(SC_HANDLE manager, std::vector<std::string>* names) {
    if (!CheckManager(manager, SC_MANAGER_ENUMERATE_SERVICE))
        return FALSE;
    if (names == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    names->clear();
    DIR* dir = ::opendir(DatabaseDir().c_str());
    if (dir == nullptr)
        return errno == ENOENT ? TRUE : FailFromErrno();
    std::vector<std::string> files;
    while (dirent* entry = ::readdir(dir)) {
        std::string file = entry->d_name;
        const std::string suffix = ".service";
        // Dot files such as .guard and .lock are skipped. File names are lower-cased and maybe
        // shortened, so each record is loaded to return the name as created.
        if (file.size() > suffix.size() && file[0] != '.' &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(file.substr(0, file.size() - suffix.size()));
    }
    ::closedir(dir);
    // Sorted by file name. Loading also removes records marked for deletion whose process has
    // gone.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        Record record;
        if (LoadRecord(file, record))
            names->push_back(record.name);
    }
    return TRUE;
}

SC_LOCK LockServiceDatabase(SC_HANDLE manager) {
    // The lock is taken without waiting; a held lock gives ERROR_SERVICE_DATABASE_LOCKED.
    if (!CheckManager(manager, SC_MANAGER_LOCK))
        return nullptr;
    int fd = TryLockDatabase(LOCK_EX);
    if (fd < 0) {
        if (errno == EWOULDBLOCK)
            SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
        else
            FailFromErrno();
        return nullptr;
    }
    return Register(new ServiceLockObject{fd});
}

BOOL UnlockServiceDatabase(SC_LOCK lock) {
    // Unregistering first means a second unlock of the same lock fails instead of closing the
    // descriptor twice.
    if (!Unregister(lock))
        return FailWith(ERROR_INVALID_HANDLE);
    ::close(lock->fd);
    delete lock;
    return TRUE;
}

std::size_t OpenServiceHandleCount() {
    std::lock_guard lock(handlesLock);
    return liveHandles.size();
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    // Unregister finds the handle in the set before delete, so a second close gives
    // ERROR_INVALID_HANDLE.
    if (!Unregister(handle))
        return FailWith(ERROR_INVALID_HANDLE);
    delete handle;
    return TRUE;
}

BOOL ChangeServiceConfig2(SC_HANDLE service, DWORD infoLevel, void* info) {
    if (!CheckService(service, SERVICE_CHANGE_CONFIG))
        return FALSE;
    // Only the description can be changed.
    if (infoLevel != SERVICE_CONFIG_DESCRIPTION || info == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    const char* text = static_cast<SERVICE_DESCRIPTION*>(info)->lpDescription;
    // A null description leaves the record unchanged and succeeds.
    if (text == nullptr)
        return TRUE;
    DatabaseGuard guard;
    Record record;
    if (!LoadRecord(service->name, record))
        return FALSE;
    if (record.deletePending)
        return FailWith(ERROR_SERVICE_MARKED_FOR_DELETE);
    record.config.lpDescription = text;
    return SaveRecord(record);
}

// ---- the service program's side --------------------------------------------------------

struct ServiceStatusObject {
    std::string name;
    std::atomic<LPHANDLER_FUNCTION> handler{nullptr};
    std::mutex lock; // guards status and listenFd
    SERVICE_STATUS status;
    int listenFd = -1;
    int wakeWrite = -1; // a byte here wakes the dispatcher
    std::thread::id dispatcherThread;
    std::condition_variable socketClosed;
};

namespace {

// At most one dispatcher per process; it is set by compare-exchange and cleared when the
// dispatcher returns.
std::atomic<ServiceStatusObject*> dispatcher{nullptr};

// The pid lets CurrentStatus match the report to the launch that started this process.
BOOL WriteReported(const ServiceStatusObject& service, const SERVICE_STATUS& status) {
    std::string text =
        JoinFields({{"Pid", std::to_string(::getpid())},
                    {"ServiceType", std::to_string(status.dwServiceType)},
                    {"CurrentState", std::to_string(status.dwCurrentState)},
                    {"ControlsAccepted", std::to_string(status.dwControlsAccepted)},
                    {"Win32ExitCode", std::to_string(status.dwWin32ExitCode)},
                    {"ServiceSpecificExitCode", std::to_string(status.dwServiceSpecificExitCode)},
                    {"CheckPoint", std::to_string(status.dwCheckPoint)},
                    {"WaitHint", std::to_string(status.dwWaitHint)}});
    return WriteFileAtomic(FileOf(service.name, ".status"), text.data(), text.size());
}

// With service.lock held, on the dispatcher's thread: a stopped service takes no more
// controls, and its control socket's name is free for the next start.
void CloseControlSocket(ServiceStatusObject& service) {
    // Closing the listening socket frees its abstract name at once. notify_all wakes a
    // SetServiceStatus that waits on another thread.
    if (service.listenFd >= 0) {
        ::close(service.listenFd);
        service.listenFd = -1;
    }
    service.socketClosed.notify_all();
}

// Answers one control connection: the control, then its result (a Windows error code).
void AnswerControl(ServiceStatusObject& service, int fd) {
    std::uint32_t control = 0;
    if (!ReadAll(fd, &control, sizeof control, 5000))
        return;
    std::uint32_t result = ERROR_SUCCESS;
    ucred peer{};
    socklen_t size = sizeof peer;
    DWORD accepted = 0;
    DWORD state = 0;
    {
        std::lock_guard lock(service.lock);
        accepted = service.status.dwControlsAccepted;
        state = service.status.dwCurrentState;
    }
    LPHANDLER_FUNCTION handler = service.handler.load();
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid()))
        result = ERROR_ACCESS_DENIED;
    else if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE)
        result = ERROR_INVALID_SERVICE_CONTROL;
    else if (handler == nullptr || state == SERVICE_STOPPED ||
             (control == SERVICE_CONTROL_STOP && (accepted & SERVICE_ACCEPT_STOP) == 0))
        result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    else
        handler(control);
    // The answer is sent whether or not the handler ran; a failed write is ignored.
    WriteAll(fd, &result, sizeof result);
}

} // namespace

// The service name comes from the environment LaunchDetached sets; without it this process was not
// started as a service. Binding the control socket name fails with EADDRINUSE while another
// process holds it. The service's main function, table[0] only, runs on its own thread while this
// thread answers controls. This thread also watches a wake pipe that is written when main returns
// or when a stop is reported from another thread.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
    const char* name = std::getenv(SERVICE_NAME_VARIABLE);
    if (name == nullptr || *name == '\0')
        return FailWith(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    if (table == nullptr || table[0].lpServiceProc == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return FailFromErrno();
    sockaddr_un address;
    socklen_t length = AbstractAddress(ControlSocketName(name), address);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd, 8) != 0) {
        int err = errno;
        ::close(listenFd);
        return err == EADDRINUSE ? FailWith(ERROR_SERVICE_ALREADY_RUNNING) : FailFromErrno(err);
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(listenFd);
        return FailFromErrno(err);
    }
    ServiceStatusObject service;
    service.name = name;
    service.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    service.status.dwCurrentState = SERVICE_START_PENDING;
    service.listenFd = listenFd;
    service.wakeWrite = wake[1];
    service.dispatcherThread = std::this_thread::get_id();
    ServiceStatusObject* expected = nullptr;
    if (!dispatcher.compare_exchange_strong(expected, &service)) {
        ::close(listenFd);
        ::close(wake[0]);
        ::close(wake[1]);
        return FailWith(ERROR_SERVICE_ALREADY_RUNNING);
    }

    std::atomic<bool> mainDone{false};
    std::thread main([&] {
        std::string argv0 = service.name;
        char* argv[] = {argv0.data(), nullptr};
        table[0].lpServiceProc(1, argv);
        mainDone = true;
        char byte = 1;
        WriteAll(wake[1], &byte, 1);
    });
    while (!mainDone) {
        int current;
        {
            std::lock_guard lock(service.lock);
            current = service.listenFd;
        }
        pollfd fds[2] = {{wake[0], POLLIN, 0}, {current, POLLIN, 0}};
        // With the socket closed, only the wake pipe is watched. A failed poll, such as one broken
        // by a signal, is retried.
        if (::poll(fds, current >= 0 ? 2 : 1, -1) < 0)
            continue;
        // A wake byte is handled first; when the service has reported stopped, the socket is
        // closed here, on the dispatcher thread.
        if (fds[0].revents != 0) {
            char bytes[16];
            if (::read(wake[0], bytes, sizeof bytes) < 0) {
            }
            std::lock_guard lock(service.lock);
            if (service.status.dwCurrentState == SERVICE_STOPPED)
                CloseControlSocket(service);
            continue;
        }
        if (current >= 0 && (fds[1].revents & POLLIN) != 0) {
            // An accept that fails is dropped; the loop waits again.
            int fd = ::accept4(current, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                AnswerControl(service, fd);
                ::close(fd);
            }
        }
    }
    main.join();
    {
        std::lock_guard lock(service.lock);
        CloseControlSocket(service);
        if (service.status.dwCurrentState != SERVICE_STOPPED) {
            service.status.dwCurrentState = SERVICE_STOPPED;
            service.status.dwControlsAccepted = 0;
            WriteReported(service, service.status);
        }
    }
    // Cleared before the stack object ends, so later handle checks refuse it.
    dispatcher = nullptr;
    ::close(wake[0]);
    ::close(wake[1]);
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName,
                                                 LPHANDLER_FUNCTION handler) {
    ServiceStatusObject* service = dispatcher.load();
    // The name must match the dispatcher's service without regard to ASCII case.
    if (service == nullptr || serviceName == nullptr || !SameText(serviceName, service->name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (handler == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    service->handler = handler;
    // The handle is the dispatcher's status object.
    return service;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    if (handle == nullptr || handle != dispatcher.load())
        return FailWith(ERROR_INVALID_HANDLE);
    // The state must lie in the SERVICE_STOPPED to SERVICE_PAUSED range.
    if (status == nullptr || status->dwCurrentState < SERVICE_STOPPED ||
        status->dwCurrentState > SERVICE_PAUSED)
        return FailWith(ERROR_INVALID_PARAMETER);
    std::unique_lock lock(handle->lock);
    handle->status = *status;
    if (status->dwCurrentState == SERVICE_STOPPED) {
        // The control socket goes before the report, so that a start that follows the
        // report finds the name free. The dispatcher closes it; a handler that keeps the
        // dispatcher busy delays the report by five seconds at most.
        handle->status.dwControlsAccepted = 0;
        if (std::this_thread::get_id() == handle->dispatcherThread) {
            CloseControlSocket(*handle);
        } else {
            char byte = 0;
            WriteAll(handle->wakeWrite, &byte, 1);
            // wait_for releases the lock while it waits, so the dispatcher can take it, close the
            // socket and notify.
            handle->socketClosed.wait_for(lock, std::chrono::seconds(5),
                                          [handle] { return handle->listenFd < 0; });
        }
    }
    // The report is written with the lock held, so reports from different threads cannot
    // interleave.
    return WriteReported(*handle, handle->status);
}

} // namespace tw
