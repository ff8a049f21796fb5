/*
 * Tests TmsTimer and TmsTimeCounter by pumping the calling thread's messages. A timer fires only
 * on the thread that created it, and only while that thread processes messages. It runs only with
 * both a handler and Enabled, keeps going after a handler throws, and refuses to be armed from
 * another thread. The counter tests check how Start, Stop, Reset and each tick move Remaining and
 * the time-out flag.
 */
#include "net/msCls.h"
#include "net/tests/NetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tw;
using tw::testing::PumpUntil;
using tw::testing::RaisedMessage;

namespace {

// Processes messages for a while, whatever comes.
void PumpFor(int ms) {
    // The condition never holds, so PumpUntil runs for the full ms every time and its result is
    // dropped.
    PumpUntil([] { return false; }, ms);
}

// A count-down whose timer ticks every 10 ms instead of every second.
struct FastCounter : TmsTimeCounter {
    explicit FastCounter(int limit) {
        Limit = limit;
        // With 10 ms ticks, a limit of 60 reaches zero in about 600 ms, short enough for a test.
        Timer->Interval = 10;
    }
};

} // namespace

TEST(Timer, TicksOnTheOwningThreadOnlyWhileItProcessesMessages) {
    std::atomic<int> pumpedTicks{0}, silentTicks{0};
    std::atomic<bool> silentReady{false}, mainPumped{false};
    std::thread::id tickThread;

    // This thread arms its own timer and then only sleeps, never processing messages, so its due
    // ticks must not run here or on the main thread.
    std::thread silent([&] {
        TmsTimer timer;
        timer.Interval = 20;
        timer.SetOnTimer([&](TmsTimer*) { ++silentTicks; });
        silentReady = true;
        while (!mainPumped)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    // Waiting until the other timer exists means that timer is due during all of the pumping
    // below.
    while (!silentReady)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    TmsTimer timer;
    timer.Interval = 20;
    timer.SetOnTimer([&](TmsTimer*) {
        ++pumpedTicks;
        tickThread = std::this_thread::get_id();
    });
    EXPECT_TRUE(PumpUntil([&] { return pumpedTicks >= 3; }));
    PumpFor(100); // the other thread's timer is due many times over by now
    // The silent thread is released only after the pumping, so its timer stays alive the whole
    // time the main thread pumps.
    mainPumped = true;
    silent.join();
    EXPECT_EQ(tickThread, std::this_thread::get_id());
    EXPECT_EQ(silentTicks, 0);
}

TEST(Timer, RunsOnlyWhenEnabledWithAHandler) {
    int ticks = 0;
    TmsTimer timer;
    timer.Interval = 20;
    // An Interval alone arms nothing, so these 100 ms of pumping must deliver no tick.
    PumpFor(100); // no handler: no system timer
    timer.SetOnTimer([&](TmsTimer*) { ++ticks; });
    timer.SetEnabled(false);
    PumpFor(100);
    EXPECT_EQ(ticks, 0);
    timer.SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; }));
}

TEST(Timer, SettingEnabledToItsValueDoesNotRestartTheTimer) {
    int ticks = 0;
    TmsTimer timer;
    timer.Interval = 20;
    timer.SetOnTimer([&](TmsTimer*) { ++ticks; });
    // Sleeping instead of pumping leaves the due tick queued; had SetEnabled(true) restarted the
    // timer, ProcessMessages would find nothing and ticks would stay 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the timer is due now
    timer.SetEnabled(true); // a restart would put the next tick 20 ms ahead
    ProcessMessages();
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, HandlerExceptionsAreShownAndTheTimerGoesOn) {
    std::vector<std::string> shown;
    SetApplicationExceptionDisplay([&](const std::exception& e) { shown.push_back(e.what()); });
    {
        TmsTimer timer;
        timer.Interval = 10;
        timer.SetOnTimer([](TmsTimer*) { throw Exception("tick failed"); });
        // Two shown exceptions prove that the timer fired again after the first handler threw.
        EXPECT_TRUE(PumpUntil([&] { return shown.size() >= 2; }));
    }
    SetApplicationExceptionDisplay(nullptr);
    EXPECT_EQ(shown.front(), "tick failed");
}

TEST(Timer, NoSystemTimerRaisesNotEnoughTimers) {
    TmsTimer timer;
    // A system timer can only be armed by the thread that owns the window.
    std::string message;
    bool outOfResources = false;
    // The timer belongs to the main thread, so arming it from here throws EOutOfResources.
    std::thread([&] {
        try {
            timer.SetOnTimer([](TmsTimer*) {});
        } catch (const EOutOfResources& error) {
            outOfResources = true;
            message = error.what();
        }
    }).join();
    EXPECT_TRUE(outOfResources);
    EXPECT_EQ(message, "Not enough timers");
}

TEST(TimeCounter, CountsDownAndTimesOut) {
    FastCounter counter(60);
    EXPECT_FALSE(counter.Timer->Enabled());
    // Start sets Remaining to Limit, and each tick lowers it by one.
    counter.Start();
    EXPECT_EQ(counter.Remaining, 60);
    ASSERT_TRUE(PumpUntil([&] { return counter.Remaining == 1; }));
    EXPECT_FALSE(counter.TimedOut());
    // A reset after 59 ticks gives another 59 ticks without a time-out.
    counter.Reset();
    ASSERT_TRUE(PumpUntil([&] { return counter.Remaining == 1; }));
    EXPECT_FALSE(counter.TimedOut());
    // With limit 60, the flag is set by the tick that takes Remaining from 1 to 0.
    ASSERT_TRUE(PumpUntil([&] { return counter.TimedOut(); }));
    EXPECT_EQ(counter.Remaining, 0);
    // The timer keeps running after the time-out, and the flag stays.
    ASSERT_TRUE(PumpUntil([&] { return counter.Remaining < 0; }));
    EXPECT_TRUE(counter.TimedOut());
}

TEST(TimeCounter, StartKeepsATimeOutAndResetClearsIt) {
    FastCounter counter(2);
    counter.Start();
    ASSERT_TRUE(PumpUntil([&] { return counter.TimedOut(); }));
    counter.Stop();
    EXPECT_FALSE(counter.Timer->Enabled());
    // Start after a time-out refills Remaining to 2 but keeps TimedOut true; only Reset clears the
    // flag.
    counter.Start();
    EXPECT_TRUE(counter.TimedOut());
    EXPECT_EQ(counter.Remaining, 2);
    counter.Stop();
    counter.Reset();
    EXPECT_FALSE(counter.TimedOut());
    EXPECT_EQ(counter.Remaining, 2);
    EXPECT_TRUE(counter.Timer->Enabled()); // Reset enables a stopped timer
}

TEST(TimeCounter, LimitZeroTimesOutAtTheFirstTick) {
    FastCounter counter(0);
    counter.Start();
    // With limit 0, Start alone leaves the flag clear; the first tick takes Remaining from 0 to -1
    // and sets it.
    EXPECT_FALSE(counter.TimedOut());
    ASSERT_TRUE(PumpUntil([&] { return counter.Remaining != 0; }));
    EXPECT_EQ(counter.Remaining, -1);
    EXPECT_TRUE(counter.TimedOut());
}

TEST(TimeCounter, StoppedCounterDoesNotTick) {
    FastCounter counter(50);
    counter.Start();
    ASSERT_TRUE(PumpUntil([&] { return counter.Remaining < 50; }));
    counter.Stop();
    int remaining = counter.Remaining;
    // Stop has disabled the timer, so 200 ms of pumping, about 20 intervals, must leave Remaining
    // unchanged.
    PumpFor(200);
    EXPECT_EQ(counter.Remaining, remaining);
}
