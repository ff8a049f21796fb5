// The cost of the message paths: a posted message through ProcessMessages, SendMessage to a
// window of the same thread, of another thread, and of another process (published window).
#include "platform/Messages.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace tw;

constexpr UINT WM_BENCH = WM_USER + 1;
constexpr UINT WM_STOP = WM_USER + 2;

// Returns wParam as the reply, so a send with wParam 1 gets 1 back.
LRESULT Echo(HWND, UINT, WPARAM wParam, LPARAM) {
    return static_cast<LRESULT>(wParam);
}

// Pumps a window of its own until WM_STOP; the window's handle is handed back at once.
HWND RunPumpingWindow(bool& stop) {
    // stop is captured by reference, so the caller's flag must outlive the window; the pump loop
    // that tests it is the same loop that dispatches WM_STOP.
    HWND window = AllocateHWnd([&stop](HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_STOP)
            stop = true;
        return Echo(w, m, wp, lp);
    });
    return window;
}

void PostAndProcess(benchmark::State& state) {
    const auto batch = static_cast<int>(state.range(0));
    long handled = 0;
    // Posted messages are counted only when ProcessMessages dispatches them to this callback.
    HWND window = AllocateHWnd([&handled](HWND, UINT, WPARAM, LPARAM) {
        ++handled;
        return LRESULT{0};
    });
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            PostMessage(window, WM_BENCH, 0, 0);
        // Each timed iteration posts the whole batch, for example 64 messages, and then drains
        // them, so the time covers both queueing and dispatch.
        ProcessMessages();
    }
    DeallocateHWnd(window);
    // Items are messages handled rather than iterations, so Arg(1) and Arg(64) report per-message
    // rates that can be compared.
    state.SetItemsProcessed(handled);
}
BENCHMARK(PostAndProcess)->Arg(1)->Arg(64);

void SendSameThread(benchmark::State& state) {
    HWND window = AllocateHWnd(Echo);
    for (auto _ : state)
        benchmark::DoNotOptimize(SendMessage(window, WM_BENCH, 1, 0));
    DeallocateHWnd(window);
}
BENCHMARK(SendSameThread);

void SendOtherThread(benchmark::State& state) {
    // The benchmark thread waits on this promise until the owner thread has made its window, so
    // every SendMessage goes to a window owned by another thread.
    std::promise<HWND> made;
    std::thread owner([&] {
        bool stop = false;
        made.set_value(RunPumpingWindow(stop));
        while (!stop) {
            WaitMessage(1000);
            ProcessMessages();
        }
    });
    HWND window = made.get_future().get();
    for (auto _ : state)
        benchmark::DoNotOptimize(SendMessage(window, WM_BENCH, 1, 0));
    // The owner leaves its loop only after ProcessMessages has dispatched this message, and join
    // waits for that.
    PostMessage(window, WM_STOP, 0, 0);
    owner.join();
}
// The handling happens on another thread, so CPU time of the benchmark thread alone would miss it.
BENCHMARK(SendOtherThread)->UseRealTime();

void SendOtherProcess(benchmark::State& state) {
    int handlePipe[2];
    if (::pipe(handlePipe) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    pid_t child = ::fork();
    if (child == 0) {
        bool stop = false;
        HWND window = RunPumpingWindow(stop);
        // The window is published before its handle is written to the pipe, so the parent can
        // never read a handle to an unpublished window.
        PublishWindow(window);
        if (::write(handlePipe[1], &window, sizeof window) != sizeof window)
            ::_exit(1);
        while (!stop) {
            WaitMessage(1000);
            ProcessMessages();
        }
        ::_exit(0);
    }
    HWND window = 0;
    if (::read(handlePipe[0], &window, sizeof window) != sizeof window) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(SendMessage(window, WM_BENCH, 1, 0, 5000));
    // Tells the child to leave its pump loop; waitpid then reaps it before the pipe ends are
    // closed.
    SendMessage(window, WM_STOP, 0, 0, 5000);
    ::waitpid(child, nullptr, 0);
    ::close(handlePipe[0]);
    ::close(handlePipe[1]);
}
BENCHMARK(SendOtherProcess)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
