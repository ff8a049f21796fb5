// The machine root: the directory that holds what Windows keeps machine-wide (registry
// hives, the service database), and the namespace of named kernel objects and windows.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

// $TARNWICK_ROOT, else $XDG_DATA_HOME/tarnwick, else ~/.local/share/tarnwick, as an absolute
// path without a trailing "/". Read anew at every call, so a test can point it elsewhere.
std::string MachineRoot();

// The root's canonical path (symbolic links resolved where the path exists).
std::string CanonicalMachineRoot();

// A path below the root, e.g. MachineRootPath("registry") -> "<root>/registry".
std::string MachineRootPath(const std::string& relative);

// 64-bit FNV-1a of a byte string.
std::uint64_t Fnv1a64(const std::string& bytes);

// "tw-" + 16 lower-case hex digits of the FNV-1a hash of the canonical root: the prefix of
// every named object and window endpoint of this root.
std::string RootNamespace();

// The namespaced form of an object name: RootNamespace() + "-" + name.
std::string NamespacedName(const std::string& name);

// The POSIX shared-memory name of a named kernel object (a block or a mutex; like Windows,
// both kinds share one namespace): "/" + NamespacedName(name), with "/" in name as "%2F" and
// "%" as "%25".
std::string SharedObjectName(const std::string& name);

} // namespace tw
