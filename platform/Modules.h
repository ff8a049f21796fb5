// Dynamic libraries: the layer's built-in modules ("advapi32.dll", "wsock32.dll"), whose
// export tables the layer implements, and any other library file through dlopen.
#pragma once

#include "platform/Windows.h"

#include <string>
#include <utility>
#include <vector>

namespace tw {

struct ModuleObject;
using HMODULE = ModuleObject*;
using FARPROC = void (*)();

// The process error mode; SEM_NOOPENFILEERRORBOX asks that a library that cannot be opened
// shows no message box (none is ever shown here). Returns the previous mode.
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
UINT SetErrorMode(UINT mode);

// Loads a module: a built-in one by name (compared without regard to case), else a file.
// Null with ERROR_MOD_NOT_FOUND (126) when neither exists or the module is hidden.
HMODULE LoadLibrary(const std::string& name);
// Unloads a module; false with ERROR_INVALID_HANDLE for a bad handle.
BOOL FreeLibrary(HMODULE module);
// Looks up an export by name; null with ERROR_PROC_NOT_FOUND (127).
FARPROC GetProcAddress(HMODULE module, const std::string& name);

// A built-in module's export table.
struct BuiltinExport {
    const char* name;
    FARPROC proc;
};
struct BuiltinModule {
    const char* name;
    std::vector<BuiltinExport> exports;
};

// For tests: hide a built-in module as a whole, or one export of it, so that loading it or
// looking the export up fails as on a system that lacks it. Until shown again.
void SetBuiltinModuleHidden(const std::string& module, bool hidden);
void SetBuiltinExportHidden(const std::string& module, const std::string& exportName, bool hidden);

// Casts an export to its function type.
template <typename F> F ProcAs(FARPROC proc) {
    return reinterpret_cast<F>(proc);
}
template <typename F> FARPROC AsProc(F function) {
    return reinterpret_cast<FARPROC>(function);
}

// The export tables of the built-in modules, each defined beside what it exports.
const BuiltinModule& Advapi32Module();
const BuiltinModule& Wsock32Module();

} // namespace tw
