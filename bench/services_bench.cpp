// The service operations the controller runs on its main thread: what a query (the start-up
// check, IsServiceRunning) and an install-and-remove cost, with a database of a few services
// and with a crowded one.
#include "bench/ScratchRoot.h"
#include "platform/Services.h"
#include "service/ServiceUtils.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace tw;

// A machine root of the benchmark's own, with count other services installed.
class ScratchDatabase {
public:
    explicit ScratchDatabase(int count) {
        for (int i = 0; i < count; ++i)
            InstallService("Other" + std::to_string(i), "Other", "/usr/sbin/other", false);
        InstallService("Ftpd", "Ftpd", "/opt/ftpd/ftpdserv.exe", true);
    }

private:
    bench::ScratchRoot root_;
};

void BM_IsServiceRunning(benchmark::State& state) {
    ScratchDatabase database(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(IsServiceRunning("Ftpd"));
}
BENCHMARK(BM_IsServiceRunning)->Arg(0)->Arg(200);

void BM_InstallAndUninstall(benchmark::State& state) {
    ScratchDatabase database(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        InstallService("Fresh", "Fresh", "/opt/fresh/freshd", true);
        UninstallService("Fresh");
    }
}
BENCHMARK(BM_InstallAndUninstall)->Arg(0)->Arg(200);

} // namespace

BENCHMARK_MAIN();
