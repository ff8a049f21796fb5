/*
 * Looks a module name up first among the built-in export tables, then as a file through dlopen,
 * and returns a heap ModuleObject that FreeLibrary deletes. Test-only sets of hidden modules and
 * exports, guarded by one mutex, make a built-in look absent. An atomic count of them lets every
 * lookup skip the mutex while nothing is hidden. SetErrorMode only swaps the stored mode.
 */
#include "platform/Modules.h"

#include "platform/Errors.h"
#include "platform/SysUtils.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <set>

namespace tw {

// Exactly one pointer is set; GetProcAddress picks its lookup by whether builtin is non-null.
struct ModuleObject {
    const BuiltinModule* builtin = nullptr; // a built-in module, or
    void* library = nullptr;                // a library file opened with dlopen
};

namespace {

std::atomic<UINT> errorMode{0};
std::mutex hiddenLock;
std::set<std::string> hiddenModules;                         // lower-case module names
// Module parts are lower-cased to match case-insensitive loading, but export names keep their
// case, as GetProcAddress compares them exactly.
std::set<std::pair<std::string, std::string>> hiddenExports; // (lower-case module, export)

const BuiltinModule* FindBuiltin(const std::string& name) {
    for (const BuiltinModule* module : {&Advapi32Module(), &Wsock32Module()})
        if (SameText(module->name, name))
            return module;
    return nullptr;
}

// How many modules and exports are hidden: none, outside tests, which spares the lock.
std::atomic<int> hiddenCount{0};

// The count is rewritten under the mutex after each change, so zero here means both sets are
// empty.
bool IsHidden(const std::string& module) {
    if (hiddenCount.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(hiddenLock);
    return hiddenModules.count(LowerCaseAscii(module)) != 0;
}

bool IsHidden(const std::string& module, const std::string& exportName) {
    if (hiddenCount.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(hiddenLock);
    return hiddenExports.count({LowerCaseAscii(module), exportName}) != 0;
}

} // namespace

UINT SetErrorMode(UINT mode) {
    return errorMode.exchange(mode);
}

HMODULE LoadLibrary(const std::string& name) {
    // A built-in name never reaches dlopen: when hidden it fails with 126 rather than trying a
    // file of that name.
    if (const BuiltinModule* builtin = FindBuiltin(name)) {
        if (IsHidden(builtin->name)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return new ModuleObject{builtin, nullptr};
    }
    // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than at a
    // first call.
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return new ModuleObject{nullptr, library};
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr)
        return FailWith(ERROR_INVALID_HANDLE);
    // The handle is deleted even when dlclose fails, so the caller must not free it again.
    bool ok = module->library == nullptr || ::dlclose(module->library) == 0;
    delete module;
    return ok ? TRUE : FailWith(ERROR_INVALID_HANDLE);
}

FARPROC GetProcAddress(HMODULE module, const std::string& name) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (module->builtin != nullptr) {
        // A hidden export falls through to the same 127 as an unknown name.
        if (!IsHidden(module->builtin->name, name))
            for (const BuiltinExport& entry : module->builtin->exports)
                if (name == entry.name)
                    return entry.proc;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = ::dlsym(module->library, name.c_str());
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

void SetBuiltinModuleHidden(const std::string& module, bool hidden) {
    std::lock_guard lock(hiddenLock);
    if (hidden)
        hiddenModules.insert(LowerCaseAscii(module));
    else
        hiddenModules.erase(LowerCaseAscii(module));
    // Recounted from both sets, so hiding the same name twice still leaves an exact count.
    hiddenCount = static_cast<int>(hiddenModules.size() + hiddenExports.size());
}

void SetBuiltinExportHidden(const std::string& module, const std::string& exportName, bool hidden) {
    std::lock_guard lock(hiddenLock);
    if (hidden)
        hiddenExports.insert({LowerCaseAscii(module), exportName});
    else
        hiddenExports.erase({LowerCaseAscii(module), exportName});
    hiddenCount = static_cast<int>(hiddenModules.size() + hiddenExports.size());
}

} // namespace tw
