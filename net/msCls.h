// Interval timers bound to the thread that makes them, and the seconds count-down the socket
// components use as their idle clock.
#pragma once

#include "platform/Messages.h"
#include "platform/SysUtils.h"

#include <functional>

namespace tw {

// Shows an exception that a timer's tick handler raised; the application sets it to its
// error box. By default the message goes to standard error.
using TExceptionDisplay = std::function<void(const std::exception&)>;
void SetApplicationExceptionDisplay(TExceptionDisplay display);
void ApplicationShowException(const std::exception& error);

class TmsTimer {
public:
    using TTimerEvent = std::function<void(TmsTimer* Sender)>;

    // Enabled, 1000 ms, with a hidden window on the calling thread; no system timer runs until
    // OnTimer is assigned.
    TmsTimer();
    virtual ~TmsTimer();
    TmsTimer(const TmsTimer&) = delete;
    TmsTimer& operator=(const TmsTimer&) = delete;

    UINT Interval = 1000;
    HWND WindowHandle = 0;

    bool Enabled() const { return enabled_; }
    // An equal value does nothing; a different one re-evaluates the system timer.
    void SetEnabled(bool value);
    const TTimerEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TTimerEvent handler);

protected:
    // Fires OnTimer when assigned.
    virtual void Timer();
    // The system timer runs exactly while Interval != 0, Enabled and OnTimer is assigned.
    // "Not enough timers" (EOutOfResources) when it cannot be armed.
    void UpdateTimer();

private:
    LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    bool enabled_ = true;
    TTimerEvent onTimer_;
};

class TmsTimeCounter {
public:
    TmsTimeCounter();
    ~TmsTimeCounter();
    TmsTimeCounter(const TmsTimeCounter&) = delete;
    TmsTimeCounter& operator=(const TmsTimeCounter&) = delete;

    TmsTimer* Timer; // owned; ticks once a second while enabled
    int Remaining = 0;
    int Limit = 60;

    // Remaining := Limit and the timer runs; TimedOut stays as it is.
    void Start();
    void Stop();
    // Remaining := Limit, TimedOut cleared, the timer enabled if it was not.
    void Reset();
    bool TimedOut() const { return timedOut_; }

private:
    void Tick(TmsTimer* Sender);

    bool timedOut_ = false;
};

} // namespace tw
