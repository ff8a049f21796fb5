#include "platform/Registry.h"

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/MachineRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_set>

namespace tw {

// An open key: the hive it lives in (fixed when it was opened), its path in that hive and
// the rights it was opened with.
struct RegistryKey {
    std::string HivePath;
    std::string RootName;
    std::string Path;
    REGSAM Access = 0;
};

namespace {

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

std::mutex handlesMutex;
std::unordered_set<HKEY> openHandles;

std::string RootNameOf(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The key behind a handle, predefined or open; false for anything else.
bool Resolve(HKEY key, RegistryKey& out) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
        out = {HiveFileName(key), RootNameOf(key), std::string(), KEY_ALL_ACCESS};
        return true;
    }
    std::lock_guard<std::mutex> guard(handlesMutex);
    if (openHandles.count(key) == 0)
        return false;
    out = *key;
    return true;
}

HKEY NewHandle(const RegistryKey& parent, const std::string& path, REGSAM access) {
    HKEY handle = new RegistryKey{parent.HivePath, parent.RootName, path, access};
    std::lock_guard<std::mutex> guard(handlesMutex);
    openHandles.insert(handle);
    return handle;
}

// parent's path followed by subKey, when subKey is a valid key path.
bool JoinPath(const std::string& parent, const std::string& subKey, std::string& path) {
    std::vector<std::string> components;
    if (!SplitKeyPath(subKey, components))
        return false;
    path = subKey.empty() ? parent : parent.empty() ? subKey : parent + '\\' + subKey;
    return true;
}

std::string DirectoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Whether this process may replace the hive: it needs the directory (or, while that is still
// to be made, its nearest existing ancestor) and an existing hive file to be writable.
bool CanWriteHive(const std::string& hivePath) {
    std::string dir = DirectoryOf(hivePath);
    while (!DirectoryExists(dir) && dir != "/" && dir != ".")
        dir = DirectoryOf(dir);
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    return ::faccessat(AT_FDCWD, hivePath.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

// A shared or exclusive flock on the lock file beside a hive, held while the object lives.
class THiveLock {
public:
    THiveLock() = default;
    ~THiveLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    THiveLock(const THiveLock&) = delete;
    THiveLock& operator=(const THiveLock&) = delete;

    LONG Acquire(const std::string& hivePath, bool exclusive) {
        fd_ = ::open((hivePath + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            // A reader that can neither find nor make the lock file reads without it: the
            // hive is only ever replaced whole, so it still sees one whole version.
            return exclusive ? static_cast<LONG>(ErrnoToWinError(errno)) : ERROR_SUCCESS;
        }
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0)
            if (errno != EINTR)
                return static_cast<LONG>(ErrnoToWinError(errno));
        return ERROR_SUCCESS;
    }

private:
    int fd_ = -1;
};

// Each distinct broken hive text is reported once per process, not at every read.
void WarnAboutSkippedLines(const std::string& hivePath, const std::string& text,
                           const std::vector<THiveProblem>& problems) {
    static std::mutex warnedMutex;
    static std::set<std::pair<std::string, std::uint64_t>> warned;
    {
        std::lock_guard<std::mutex> guard(warnedMutex);
        if (!warned.emplace(hivePath, Fnv1a64(text)).second)
            return;
    }
    for (const THiveProblem& problem : problems)
        std::fprintf(stderr, "Registry: skipped line %d of %s: %s\n", problem.Line,
                     hivePath.c_str(), problem.Reason.c_str());
}

// Reads the current hive; a missing file is an empty hive.
LONG LoadHive(const RegistryKey& key, THive& hive) {
    std::string text;
    if (!ReadWholeFile(key.HivePath, text)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return static_cast<LONG>(error);
        text.clear();
    }
    std::vector<THiveProblem> problems;
    hive = THive::Parse(text, key.RootName, &problems);
    if (!problems.empty())
        WarnAboutSkippedLines(key.HivePath, text, problems);
    return ERROR_SUCCESS;
}

// Reads the hive under a shared lock.
LONG ReadHive(const RegistryKey& key, THive& hive) {
    THiveLock lock;
    LONG status = lock.Acquire(key.HivePath, false);
    return status != ERROR_SUCCESS ? status : LoadHive(key, hive);
}

// Under the exclusive lock: reads the current hive, lets change alter it (it returns a
// status and whether it changed anything) and writes it back atomically when it changed.
template <typename Change> LONG ModifyHive(const RegistryKey& key, Change&& change) {
    if (!ForceDirectories(DirectoryOf(key.HivePath)))
        return static_cast<LONG>(GetLastError());
    THiveLock lock;
    LONG status = lock.Acquire(key.HivePath, true);
    THive hive;
    if (status == ERROR_SUCCESS)
        status = LoadHive(key, hive);
    bool changed = false;
    if (status == ERROR_SUCCESS)
        status = change(hive, changed);
    if (status != ERROR_SUCCESS || !changed)
        return status;
    const std::string text = hive.Format(key.RootName);
    if (!WriteFileAtomic(key.HivePath, text.data(), text.size()))
        return static_cast<LONG>(GetLastError());
    return ERROR_SUCCESS;
}

bool ValidValueName(const std::string& name) {
    return name.find_first_of(std::string("\0\r\n", 3)) == std::string::npos;
}

} // namespace

std::string HiveFileName(HKEY root) {
    const std::string dir = MachineRootPath("registry");
    if (root == HKEY_LOCAL_MACHINE)
        return dir + "/HKEY_LOCAL_MACHINE.reg";
    if (root == HKEY_CURRENT_USER)
        return dir + "/HKEY_CURRENT_USER." + std::to_string(::geteuid()) + ".reg";
    return std::string();
}

namespace {

// What opening and creating share: the parent, the full path of the key and the current hive.
LONG StartOpen(HKEY parent, const std::string& subKey, HKEY* result, RegistryKey& base,
               std::string& path, THive& hive) {
    if (!Resolve(parent, base))
        return ERROR_INVALID_HANDLE;
    if (result == nullptr || !JoinPath(base.Path, subKey, path))
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return ReadHive(base, hive);
}

} // namespace

LONG RegCreateKeyEx(HKEY parent, const std::string& subKey, REGSAM access, HKEY* result,
                    DWORD* disposition) {
    RegistryKey base;
    std::string path;
    THive hive;
    LONG status = StartOpen(parent, subKey, result, base, path, hive);
    if (status != ERROR_SUCCESS)
        return status;
    DWORD outcome = REG_OPENED_EXISTING_KEY;
    if (!hive.KeyExists(path)) {
        if ((base.Access & KEY_CREATE_SUB_KEY) == 0 || !CanWriteHive(base.HivePath))
            return ERROR_ACCESS_DENIED;
        status = ModifyHive(base, [&](THive& current, bool& changed) {
            changed = current.CreateKey(path);
            outcome = changed ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS)
            return status == static_cast<LONG>(ERROR_WRITE_PROTECT) ? ERROR_ACCESS_DENIED : status;
    } else if ((access & kWriteRights) != 0 && !CanWriteHive(base.HivePath)) {
        return ERROR_ACCESS_DENIED;
    }
    *result = NewHandle(base, path, access);
    if (disposition != nullptr)
        *disposition = outcome;
    return ERROR_SUCCESS;
}

LONG RegOpenKeyEx(HKEY parent, const std::string& subKey, REGSAM access, HKEY* result) {
    RegistryKey base;
    std::string path;
    THive hive;
    LONG status = StartOpen(parent, subKey, result, base, path, hive);
    if (status != ERROR_SUCCESS)
        return status;
    if (!hive.KeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    if ((access & kWriteRights) != 0 && !CanWriteHive(base.HivePath))
        return ERROR_ACCESS_DENIED;
    *result = NewHandle(base, path, access);
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* size) {
    RegistryKey open;
    if (!Resolve(key, open))
        return ERROR_INVALID_HANDLE;
    if ((open.Access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    THive hive;
    LONG status = ReadHive(open, hive);
    if (status != ERROR_SUCCESS)
        return status;
    const TRegValue* value = hive.FindValue(open.Path, name);
    if (value == nullptr)
        return ERROR_FILE_NOT_FOUND;
    if (type != nullptr)
        *type = value->Type;
    const DWORD needed = static_cast<DWORD>(value->Data.size());
    if (data != nullptr && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr && needed > 0)
        std::memcpy(data, value->Data.data(), needed);
    if (size != nullptr)
        *size = needed;
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
    RegistryKey open;
    if (!Resolve(key, open))
        return ERROR_INVALID_HANDLE;
    if ((open.Access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    if (!ValidValueName(name) || (data == nullptr && size > 0))
        return ERROR_INVALID_PARAMETER;
    const std::string bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    return ModifyHive(open, [&](THive& hive, bool& changed) {
        hive.SetValue(open.Path, name, type, bytes);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY key, const std::string& name) {
    RegistryKey open;
    if (!Resolve(key, open))
        return ERROR_INVALID_HANDLE;
    if ((open.Access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    return ModifyHive(open, [&](THive& hive, bool& changed) {
        changed = hive.DeleteValue(open.Path, name);
        return changed ? ERROR_SUCCESS : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    });
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(handlesMutex);
        if (openHandles.erase(key) == 0)
            return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

} // namespace tw
