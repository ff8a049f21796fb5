// Named kernel objects: what a create-and-close and a mutex round trip cost, with a root that
// holds a few other objects (the controller's event blocks) and with a crowded one.
#include "bench/ScratchRoot.h"
#include "platform/Kernel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tw;

using tw::bench::ScratchRoot;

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
