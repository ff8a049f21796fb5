/*
 * Records where the product's programs are. ProgramDirectoryText turns a path into the stored
 * form, and InstallProduct writes that form as the one setup value while holding the registry
 * lock.
 */
#include "server/Setup.h"

#include "controller/msSyncObjs.h"
#include "server/FtpService.h"
#include "settings/FTPServerRegistry.h"
#include "settings/msRegistry.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace tw {

std::string ProgramDirectoryText(const std::string& directory) {
    std::string path = directory;
    // A relative path gets the working directory put in front of it; if getcwd fails, the path
    // stays relative.
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            path = std::string(cwd) + "/" + path;
    }
    path = std::filesystem::path(path).lexically_normal().string();
    // "/opt/tarnwick//" normalizes to "/opt/tarnwick/", loses the slash here and gets exactly one
    // back below, while "/" is kept as it is.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path == "/" ? path : path + "/";
}

void InstallProduct(const std::string& programDirectory) {
    TmsMutex lock(kRegistryLockName);
    lock.WaitFor();
    struct Release {
        TmsMutex& lock;
        // Releases the lock even when the write throws. Errors from the release are swallowed
        // because a destructor must not throw.
        ~Release() {
            try {
                lock.Release();
            } catch (const std::exception&) {
            }
        }
    } release{lock};
    TmsRegIniFile settings(kFtpServerKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
    settings.WriteString("Setup", "Program Path", ProgramDirectoryText(programDirectory));
}

} // namespace tw
