// A machine root of a benchmark's own while the object lives: TARNWICK_ROOT points at a fresh
// temporary directory, which goes with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tw::bench {

class ScratchRoot {
public:
    ScratchRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        ::setenv("TARNWICK_ROOT", path_.c_str(), 1);
    }
    ~ScratchRoot() {
        ::unsetenv("TARNWICK_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace tw::bench
