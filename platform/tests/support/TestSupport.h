// What the test programs share.
#pragma once

#include <functional>
#include <string>

namespace tw::testing {

// A fresh directory that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A machine root of the test's own: TARNWICK_ROOT points at a fresh directory while the
// object lives, and back at what it was afterwards.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& Path() const { return dir_.Path(); }

private:
    TempDir dir_;
    std::string previous_;
    bool hadPrevious_;
};

// Runs body in a forked child and returns its exit status (the child's return value of body,
// 128 + signal when it died of a signal). The child never returns into the test.
int RunInChild(const std::function<int()>& body);

// Like RunInChild, but the child first drops to the unprivileged user "nobody", so that file
// permissions apply to it even when the tests run as root.
int RunAsNobody(const std::function<int()>& body);

// Writes bytes to a file, replacing it; fails the test on error.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when it can't be read.
std::string ReadFileBytes(const std::string& path);

// Makes a path and everything below it writable for nobody (for RunAsNobody children).
void GiveToNobody(const std::string& path);

// The build tree, where helper programs live.
std::string BuildDir();

} // namespace tw::testing
