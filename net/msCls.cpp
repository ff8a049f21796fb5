/*
 * Timers here tick through WM_TIMER on a hidden window of the creating thread. TmsTimeCounter
 * counts those one-second ticks down from Limit to flag an idle time-out. An exception from a tick
 * handler goes to the application's display hook instead of leaving the window procedure.
 */
#include "net/msCls.h"

#include "platform/Errors.h"

#include <cstdio>
#include <mutex>

namespace tw {

namespace {
std::mutex displayLock;
TExceptionDisplay exceptionDisplay;
constexpr UINT kTimerId = 1;
} // namespace

void SetApplicationExceptionDisplay(TExceptionDisplay display) {
    std::lock_guard lock(displayLock);
    exceptionDisplay = std::move(display);
}

void ApplicationShowException(const std::exception& error) {
    TExceptionDisplay display;
    {
        std::lock_guard lock(displayLock);
        // The hook is copied under the lock and called outside it, so a display that itself calls
        // SetApplicationExceptionDisplay does not deadlock.
        display = exceptionDisplay;
    }
    if (display)
        display(error);
    else
        std::fprintf(stderr, "%s\n", error.what());
}

TmsTimer::TmsTimer() {
    WindowHandle = AllocateHWnd([this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        return WndProc(window, message, wParam, lParam);
    });
    Win32Check(WindowHandle != 0);
}

TmsTimer::~TmsTimer() {
    enabled_ = false;
    KillTimer(WindowHandle, kTimerId);
    DeallocateHWnd(WindowHandle);
}

void TmsTimer::SetEnabled(bool value) {
    if (value == enabled_)
        return;
    enabled_ = value;
    UpdateTimer();
}

void TmsTimer::SetOnTimer(TTimerEvent handler) {
    onTimer_ = std::move(handler);
    UpdateTimer();
}

void TmsTimer::Timer() {
    if (onTimer_)
        onTimer_(this);
}

void TmsTimer::UpdateTimer() {
    // Killing first makes every call re-arm from scratch, so a changed Interval takes effect only
    // when this runs again.
    KillTimer(WindowHandle, kTimerId);
    if (Interval != 0 && enabled_ && onTimer_)
        if (SetTimer(WindowHandle, kTimerId, Interval) == 0)
            throw EOutOfResources("Not enough timers");
}

LRESULT TmsTimer::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_TIMER)
        return DefWindowProc(window, message, wParam, lParam);
    try {
        Timer();
    } catch (const std::exception& error) {
        ApplicationShowException(error);
    }
    return 0;
}

TmsTimeCounter::TmsTimeCounter() : Timer(new TmsTimer) {
    // Disabled before the handler is assigned, so assigning it does not arm the system timer;
    // Start or Reset does.
    Timer->SetEnabled(false);
    Timer->SetOnTimer([this](TmsTimer* sender) { Tick(sender); });
}

TmsTimeCounter::~TmsTimeCounter() {
    delete Timer;
}

void TmsTimeCounter::Start() {
    Remaining = Limit;
    Timer->SetEnabled(true);
}

void TmsTimeCounter::Stop() {
    Timer->SetEnabled(false);
}

void TmsTimeCounter::Reset() {
    Remaining = Limit;
    timedOut_ = false;
    if (!Timer->Enabled())
        Timer->SetEnabled(true);
}

void TmsTimeCounter::Tick(TmsTimer*) {
    // With Limit 60, the sixtieth tick brings Remaining to 0 and sets the flag; later ticks go
    // negative, and only Reset clears the flag.
    --Remaining;
    if (Remaining <= 0)
        timedOut_ = true;
}

} // namespace tw
