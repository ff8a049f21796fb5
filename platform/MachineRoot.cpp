/*
 * Works out the machine root directory from the environment and turns it into the prefixes that
 * named objects and endpoints use. Every call reads the environment again. RootNamespace hashes
 * the canonical root, so links to one existing directory give the same prefix. SharedObjectName
 * escapes a name so that it stays one POSIX shared-memory component after the leading "/".
 */
#include "platform/MachineRoot.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tw {

namespace {

std::string WithoutTrailingSlash(std::string path) {
    // The size check keeps a lone "/": "/a//" becomes "/a", and "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    // When the working directory cannot be read, the relative path is returned unchanged.
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

} // namespace

std::string MachineRoot() {
    if (const char* root = std::getenv("TARNWICK_ROOT"); root != nullptr && *root != '\0')
        return WithoutTrailingSlash(Absolute(root));
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0')
        return WithoutTrailingSlash(Absolute(data)) + "/tarnwick";
    return WithoutTrailingSlash(HomeDirectory()) + "/.local/share/tarnwick";
}

std::string CanonicalMachineRoot() {
    std::string root = MachineRoot();
    char resolved[PATH_MAX];
    // realpath fails for a root that does not exist yet, and then MachineRoot's path is used as it
    // is.
    if (realpath(root.c_str(), resolved) != nullptr)
        return resolved;
    return root;
}

std::string MachineRootPath(const std::string& relative) {
    return MachineRoot() + "/" + relative;
}

std::uint64_t Fnv1a64(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string RootNamespace() {
    // "tw-", 16 hex digits and the terminator take 20 bytes, which fits in 32.
    char text[32];
    std::snprintf(text, sizeof text, "tw-%016llx",
                  static_cast<unsigned long long>(Fnv1a64(CanonicalMachineRoot())));
    return text;
}

std::string NamespacedName(const std::string& name) {
    return RootNamespace() + "-" + name;
}

std::string SharedObjectName(const std::string& name) {
    std::string escaped;
    for (char c : name) {
        // Escaping "%" too keeps names distinct: "a/b" becomes "a%2Fb", while a literal "a%2Fb"
        // becomes "a%252Fb".
        if (c == '/')
            escaped += "%2F";
        else if (c == '%')
            escaped += "%25";
        else
            escaped += c;
    }
    return "/" + NamespacedName(escaped);
}

} // namespace tw
