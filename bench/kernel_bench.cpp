// Named kernel objects: what a create-and-close and a mutex round trip cost, with a root that
// holds a few other objects (the controller's event blocks) and with a crowded one.
#include "platform/Kernel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tw;

// A machine root of the benchmark's own while it lives.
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

private:
    std::string path_;
};

struct Neighbours {
    explicit Neighbours(int count) {
        for (int i = 0; i < count; ++i)
            handles.push_back(CreateFileMapping("Neighbour" + std::to_string(i), 255));
    }
    ~Neighbours() {
        for (HANDLE handle : handles)
            CloseHandle(handle);
    }
    std::vector<HANDLE> handles;
};

void BM_CreateAndCloseBlock(benchmark::State& state) {
    ScratchRoot root;
    Neighbours neighbours(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        HANDLE block = CreateFileMapping("Block", 255);
        benchmark::DoNotOptimize(block);
        CloseHandle(block);
    }
}
BENCHMARK(BM_CreateAndCloseBlock)->Arg(6)->Arg(100);

void BM_OpenExistingMutex(benchmark::State& state) {
    ScratchRoot root;
    Neighbours neighbours(6);
    HANDLE kept = CreateMutex("Lock", false);
    for (auto _ : state) {
        HANDLE mutex = CreateMutex("Lock", false);
        benchmark::DoNotOptimize(mutex);
        CloseHandle(mutex);
    }
    CloseHandle(kept);
}
BENCHMARK(BM_OpenExistingMutex);

void BM_WaitAndRelease(benchmark::State& state) {
    ScratchRoot root;
    HANDLE mutex = CreateMutex("Lock", false);
    for (auto _ : state) {
        WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
    }
    CloseHandle(mutex);
}
BENCHMARK(BM_WaitAndRelease);

} // namespace

BENCHMARK_MAIN();
