/*
 * Implements the helpers shared by the test programs. Temporary directories are made with mkdtemp
 * and removed with everything in them. A TempRoot points TARNWICK_ROOT at one of them and later
 * restores what was there before. Child processes are run, optionally as the user nobody. Whole
 * files are read and written, and a tree can be handed over to nobody.
 */
#include "platform/tests/support/TestSupport.h"

#include "platform/tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tw-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own buffer.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are ignored so that the destructor never throws.
    fs::remove_all(path_, ignored);
}

// dir_ is built before this body runs, so the variable is set only once the directory exists.
TempRoot::TempRoot() {
    const char* previous = std::getenv("TARNWICK_ROOT");
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_)
        previous_ = previous;
    ::setenv("TARNWICK_ROOT", dir_.Path().c_str(), 1);
}

// Restoring the previous value lets nested roots, the program's own and each test's, unwind in
// order.
TempRoot::~TempRoot() {
    if (hadPrevious_)
        ::setenv("TARNWICK_ROOT", previous_.c_str(), 1);
    else
        ::unsetenv("TARNWICK_ROOT");
}

int RunInChild(const std::function<int()>& body) {
    return ChildProcess(body).Wait();
}

// 97: there is no user nobody. 96: dropping privileges failed. The groups and gid are changed
// before the uid, because after setuid the process could no longer change them.
int RunAsNobody(const std::function<int()>& body) {
    return RunInChild([&] {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr)
            return 97;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
            ::setuid(nobody->pw_uid) != 0)
            return 96;
        return body();
    });
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The owner of path itself is changed first. Any failure stops the walk without a report.
void GiveToNobody(const std::string& path) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        return;
    std::error_code ignored;
    if (::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        return;
    if (fs::is_directory(path, ignored))
        for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
            if (::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                return;
}

std::string BuildDir() {
    return TW_BUILD_TREE;
}

} // namespace tw::testing
