/*
 * Exercises the platform's window-message layer: per-thread queues drained by ProcessMessages,
 * timers, descriptor watches, and SendMessage within a thread, across threads and across processes
 * through published endpoints. Two helpers give tests a window owned elsewhere. WindowThread runs
 * a window on another thread of this process. WindowProcess forks a child whose worker thread owns
 * a published window and sends its handle back over a pipe. Both stop a pumping owner with
 * WM_STOP, which their wrappers consume, and Expected computes the reply the test procedures
 * return so each answer can be checked against the arguments sent.
 */
#include "platform/Errors.h"
#include "platform/MachineRoot.h"
#include "platform/Messages.h"
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tw;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr UINT WM_TEST = WM_USER + 10;
// WM_STOP is caught by the WindowThread and WindowProcess wrappers and never reaches the test's
// own procedure.
constexpr UINT WM_STOP = WM_USER + 99;

// Pumps the calling thread's queue until done() holds or the bound passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds bound = 10s) {
    // done() is tested before each round, so a condition that already holds returns true without
    // pumping; the deadline is checked only between rounds, so one round may run past it.
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        // WaitMessage sleeps at most 50 ms, so done() is rechecked at least that often even when
        // nothing arrives.
        WaitMessage(50);
        ProcessMessages();
    }
    return true;
}

// A thread that owns one window and pumps its queue until the window gets WM_STOP.
class WindowThread {
public:
    // Blocks until the new thread has created its window, so Window() is valid once construction
    // returns. With pump false the thread makes the window and then only waits for release_, so
    // messages posted to it stay queued.
    explicit WindowThread(WNDPROC proc, bool pump = true) {
        std::promise<HWND> made;
        auto handle = made.get_future();
        // made lives on the constructor's stack; the thread touches it only up to set_value, and
        // the constructor waits for that value below before returning.
        thread_ = std::thread([this, proc = std::move(proc), pump, &made]() mutable {
            // id_ is written before set_value, so Id() read after construction sees it through the
            // promise's hand-off.
            id_ = std::this_thread::get_id();
            bool stop = false;
            // The wrapper consumes WM_STOP itself and passes every other message to the test's
            // procedure; stop is local to the thread and read by the pump loop.
            HWND window = AllocateHWnd([&, proc](HWND w, UINT m, WPARAM wp, LPARAM lp) {
                if (m == WM_STOP) {
                    stop = true;
                    return LRESULT{0};
                }
                return proc(w, m, wp, lp);
            });
            made.set_value(window);
            // stop changes only inside ProcessMessages, when WM_STOP is dispatched, so the loop
            // ends right after that round.
            if (pump)
                while (!stop) {
                    WaitMessage(1000);
                    ProcessMessages();
                }
            else
                release_.get_future().wait();
        });
        window_ = handle.get();
    }
    // Does both the post and the release because each kind of thread reacts to only one: a pumping
    // thread to WM_STOP, a waiting thread to release_.
    ~WindowThread() {
        if (thread_.joinable()) {
            PostMessage(window_, WM_STOP, 0, 0);
            release_.set_value();
            thread_.join();
        }
    }
    // Lets a thread that does not pump end.
    HWND Window() const { return window_; }
    std::thread::id Id() const { return id_; }

private:
    std::thread thread_;
    std::thread::id id_;
    HWND window_ = 0;
    // Fulfilled once, by the destructor; only a thread built with pump false waits on it.
    std::promise<void> release_;
};

// A child process whose worker thread owns a published window (handle written to a pipe)
// and pumps its queue until WM_STOP, or, with pump false, never processes messages. The
// window answers WM_TEST with msg + 2 * wParam + 3 * lParam, or -1 when the message is not
// handled on the window's own thread or while another is being handled.
class WindowProcess {
public:
    // Returns once the child has written its window handle; a child that fails before that exits
    // with status 3 (no window or not published) or 4 (handle not written).
    explicit WindowProcess(bool pump = true) {
        int handlePipe[2];
        int releasePipe[2];
        EXPECT_EQ(::pipe(handlePipe), 0);
        EXPECT_EQ(::pipe(releasePipe), 0);
        std::fflush(nullptr);
        pid_ = ::fork();
        // Child side: it runs only the worker thread and leaves with _exit, never returning into
        // the test framework.
        if (pid_ == 0) {
            ::close(handlePipe[0]);
            ::close(releasePipe[1]);
            // Captures the pipe arrays and pump by reference; they outlive the worker because the
            // child joins it before _exit.
            std::thread worker([&] {
                const auto owner = std::this_thread::get_id();
                // inside counts WM_TEST handlers running at once.
                std::atomic<int> inside{0};
                bool stop = false;
                HWND window = AllocateHWnd([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                    if (m == WM_STOP) {
                        stop = true;
                        return 0;
                    }
                    if (m != WM_TEST)
                        return 0;
                    // fetch_add returns the previous count, so alone is true only when no other
                    // WM_TEST handler is running at that moment.
                    bool alone = inside.fetch_add(1) == 0;
                    std::this_thread::sleep_for(2ms); // widen the window for an overlap
                    inside.fetch_sub(1);
                    if (!alone || std::this_thread::get_id() != owner)
                        return -1;
                    // Same formula as Expected, which the parent uses to check each reply.
                    return static_cast<LRESULT>(m + 2 * wp) + 3 * lp;
                });
                // Publishing makes the window reachable from other processes; an unpublished
                // window cannot be sent to from the parent.
                if (window == 0 || !PublishWindow(window))
                    ::_exit(3);
                if (::write(handlePipe[1], &window, sizeof window) != sizeof window)
                    ::_exit(4);
                if (pump) {
                    while (!stop) {
                        WaitMessage(1000);
                        ProcessMessages();
                    }
                } else {
                    // The worker blocks here without processing messages, so a WM_TEST sent to it
                    // is never answered; the child ends by Kill's SIGKILL.
                    char byte;
                    [[maybe_unused]] auto ignored = ::read(releasePipe[0], &byte, 1);
                }
            });
            worker.join();
            ::_exit(0);
        }
        ::close(handlePipe[1]);
        ::close(releasePipe[0]);
        // The parent keeps only the write end of the release pipe, closed by Kill or Stop.
        release_ = releasePipe[1];
        // If the child exits before writing, the read returns 0 and window_ stays 0.
        EXPECT_EQ(::read(handlePipe[0], &window_, sizeof window_),
                  static_cast<ssize_t>(sizeof window_));
        ::close(handlePipe[0]);
    }
    // Does nothing after Stop or an earlier Kill, since both set pid_ to -1.
    ~WindowProcess() { Kill(); }
    HWND Window() const { return window_; }
    // Ends the child and waits for it; its window is gone afterwards.
    void Kill() {
        // pid_ is -1 when fork failed or the child was already reaped.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(release_);
        pid_ = -1;
    }
    // Asks a pumping child to stop and returns its exit status.
    int Stop() {
        // Waits up to 5000 ms; the handler sets stop, the worker's loop ends and the child exits
        // with 0.
        SendMessage(window_, WM_STOP, 0, 0, 5000);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(release_);
        pid_ = -1;
        // A child ended by a signal rather than by exit yields -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    HWND window_ = 0;
};

// Example: Expected(WM_TEST, 4, 5) is WM_TEST + 8 + 15. The unsigned part is cast to LRESULT
// before the signed lParam term is added, so lParam -2 subtracts 6.
LRESULT Expected(UINT message, WPARAM wParam, LPARAM lParam) {
    return static_cast<LRESULT>(message + 2 * wParam) + 3 * lParam;
}

} // namespace

TEST(Messages, PostedFromOtherThreadsArriveInOrderPerSender) {
    constexpr int Senders = 4;
    constexpr int PerSender = 200;
    std::vector<std::vector<int>> seen(Senders);
    const auto owner = std::this_thread::get_id();
    bool wrongThread = false;
    // seen.at throws on an out-of-range wParam, so a stray sender index fails the test instead of
    // writing past the vector.
    HWND window = AllocateHWnd([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        // Checked on every dispatch: the procedure must run on the allocating thread, never on a
        // sender.
        wrongThread |= std::this_thread::get_id() != owner;
        if (m == WM_TEST)
            seen.at(wp).push_back(lp);
        return 0;
    });
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(IsWindow(window));

    std::vector<std::thread> senders;
    for (int s = 0; s < Senders; ++s)
        senders.emplace_back([=] {
            for (int i = 0; i < PerSender; ++i)
                PostMessage(window, WM_TEST, static_cast<WPARAM>(s), i);
        });
    // This thread pumps while senders are still posting; handlers append to seen only on this
    // thread, so the predicate reads it without locking.
    EXPECT_TRUE(PumpUntil([&] {
        std::size_t total = 0;
        for (const auto& list : seen)
            total += list.size();
        return total == Senders * PerSender;
    }));
    for (auto& sender : senders)
        sender.join();

    EXPECT_FALSE(wrongThread);
    // Each list must be exactly 0, 1, ..., 199, so a lost, duplicated or reordered post shows
    // here.
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(PerSender));
        for (int i = 0; i < PerSender; ++i)
            EXPECT_EQ(list[i], i);
    }
    DeallocateHWnd(window);
    EXPECT_FALSE(IsWindow(window));
    // After deallocation the handle is dead: posting fails and sets ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(PostMessage(window, WM_TEST, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Messages, ProcessMessagesDispatchesOnlyTheCallingThreadsWindows) {
    std::atomic<int> mine{0};
    std::atomic<int> theirs{0};
    std::thread::id theirThread;
    HWND own = AllocateHWnd([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++mine; });
    // The other thread's window exists but its thread does not pump.
    WindowThread other(
        [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
            theirThread = std::this_thread::get_id();
            return ++theirs;
        },
        false);
    // Both posts happen before this thread pumps, so the other window's message sits with a thread
    // that never processes it.
    ASSERT_TRUE(PostMessage(other.Window(), WM_TEST, 0, 0));
    ASSERT_TRUE(PostMessage(own, WM_TEST, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return mine == 1; }));
    // Extra rounds give a wrongly routed message the chance to be dispatched here; theirs staying
    // 0 shows it was not.
    for (int i = 0; i < 5; ++i)
        ProcessMessages();
    EXPECT_EQ(theirs, 0);
    DeallocateHWnd(own);
}

TEST(Messages, MessagesPostedByAHandlerWaitForTheNextRound) {
    int count = 0;
    HWND window = 0;
    // window is captured by reference and assigned after AllocateHWnd returns; the procedure runs
    // only later, from ProcessMessages, when window holds the handle.
    window = AllocateHWnd([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        ++count;
        PostMessage(window, WM_TEST, 0, 0); // endless chain: one link per call
        return 0;
    });
    PostMessage(window, WM_TEST, 0, 0);
    // One round handles only what was queued when it started: the post made inside the handler
    // waits, so count grows by one per round instead of looping forever.
    ProcessMessages();
    EXPECT_EQ(count, 1);
    ProcessMessages();
    EXPECT_EQ(count, 2);
    DeallocateHWnd(window);
    ProcessMessages(); // the pending link went with the window
    EXPECT_EQ(count, 2);
}

TEST(Messages, WakeupDescriptorSignalsPendingWork) {
    HWND window = AllocateHWnd([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    const int fd = MessageQueueWakeupFd();
    ASSERT_GE(fd, 0);
    // poll with a millisecond timeout reports whether the descriptor is readable, i.e. whether the
    // queue has work.
    auto readable = [fd](int waitMs) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, waitMs) == 1;
    };
    // Drains anything left so the descriptor starts quiet.
    ProcessMessages();
    EXPECT_FALSE(readable(0));
    // A post from another thread must make the descriptor readable, so an outside event loop
    // polling fd wakes up.
    std::thread([=] { PostMessage(window, WM_TEST, 0, 0); }).join();
    EXPECT_TRUE(readable(5000));
    // With a message pending, WaitMessage(0) returns true at once.
    EXPECT_TRUE(WaitMessage(0));
    ProcessMessages();
    // Processing the message clears the signal.
    EXPECT_FALSE(readable(0));
    DeallocateHWnd(window);

    EXPECT_EQ(MessageQueueWakeupFd(), fd); // one descriptor for the thread's life
}

TEST(Timers, TickOnlyWhileTheirThreadProcessesMessages) {
    std::vector<WPARAM> ticks;
    HWND window = AllocateHWnd([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        if (m == WM_TIMER)
            ticks.push_back(wp);
        return 0;
    });
    // Timer id 7 with a 20 ms period; ticks arrive as WM_TIMER carrying the id in wParam, and
    // SetTimer returns 0 on failure.
    ASSERT_NE(SetTimer(window, 7, 20), 0u);
    EXPECT_TRUE(PumpUntil([&] { return ticks.size() >= 3; }));
    for (WPARAM id : ticks)
        EXPECT_EQ(id, 7u);

    // Without processing, ticks neither arrive nor pile up: one round gives one tick.
    ticks.clear();
    // 200 ms is ten periods of 20 ms, all of which collapse into the single tick checked below.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(ticks.empty());
    ProcessMessages();
    EXPECT_EQ(ticks.size(), 1u);

    // Killed: no more ticks, even after several periods.
    EXPECT_TRUE(KillTimer(window, 7));
    ticks.clear();
    // 150 ms spans over seven periods; pumping throughout would show any tick left from the killed
    // timer.
    const auto until = Clock::now() + 150ms;
    while (Clock::now() < until) {
        WaitMessage(20);
        ProcessMessages();
    }
    EXPECT_TRUE(ticks.empty());
    // Killing again fails because the timer no longer exists.
    EXPECT_FALSE(KillTimer(window, 7));

    // Two timers on one window tell themselves apart by their id; the window's end ends them.
    ASSERT_NE(SetTimer(window, 1, 15), 0u);
    ASSERT_NE(SetTimer(window, 2, 15), 0u);
    EXPECT_TRUE(PumpUntil([&] {
        return std::count(ticks.begin(), ticks.end(), 1u) > 0 &&
               std::count(ticks.begin(), ticks.end(), 2u) > 0;
    }));
    DeallocateHWnd(window);
    // After DeallocateHWnd the window's timers are gone and KillTimer reports the handle as
    // invalid.
    EXPECT_FALSE(KillTimer(window, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Timers, ATimerOnAThreadThatDoesNotPumpNeverTicks) {
    std::atomic<int> ticks{0};
    std::promise<void> armed;
    std::promise<void> finish;
    HWND window = 0;
    std::thread idle([&] {
        // window is written before armed is set and read here only after armed, so the main thread
        // sees the handle.
        window = AllocateHWnd([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
            ticks += m == WM_TIMER;
            return 0;
        });
        // Armed from the owning thread, which then blocks on finish and never pumps.
        SetTimer(window, 1, 10);
        armed.set_value();
        finish.get_future().wait();
    });
    armed.get_future().wait();
    // The pumping thread is this one: its ProcessMessages must not run the other's timers,
    // and the other thread's window refuses a timer armed from here.
    const auto until = Clock::now() + 200ms;
    // About twenty rounds of ProcessMessages on this thread over 200 ms, against a 10 ms period.
    while (Clock::now() < until) {
        ProcessMessages();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ticks, 0);
    // SetTimer returns 0 when called from a thread that does not own the window.
    EXPECT_EQ(SetTimer(window, 2, 10), 0u);
    finish.set_value();
    idle.join();
    EXPECT_FALSE(IsWindow(window)); // a thread's windows end with it
}

TEST(SendMessage, WithinOneProcess) {
    const auto self = std::this_thread::get_id();
    std::thread::id ranOn;
    HWND own = AllocateHWnd([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        ranOn = std::this_thread::get_id();
        return Expected(m, wp, lp);
    });
    // Same thread: a direct call, even without processing messages.
    EXPECT_EQ(SendMessage(own, WM_TEST, 4, 5), Expected(WM_TEST, 4, 5));
    EXPECT_EQ(ranOn, self);
    DeallocateHWnd(own);

    // Another thread: handled there, the result comes back.
    std::thread::id handledOn;
    WindowThread other([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        handledOn = std::this_thread::get_id();
        return Expected(m, wp, lp);
    });
    // Expected(WM_TEST, 1, -2) is WM_TEST + 2 - 6, so a negative lParam has to survive the trip to
    // the other thread.
    EXPECT_EQ(SendMessage(other.Window(), WM_TEST, 1, -2), Expected(WM_TEST, 1, -2));
    EXPECT_EQ(handledOn, other.Id());

    // Gone: at once, 1400.
    EXPECT_EQ(SendMessage(own, WM_TEST, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(SendMessage, TwoThreadsSendingToEachOtherBothGetAnswers) {
    // This thread sends to the other's window, whose handler sends back to this thread's
    // window while this thread still waits: the waiting sender handles it.
    const auto self = std::this_thread::get_id();
    std::thread::id innerOn;
    HWND mine = AllocateHWnd([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        innerOn = std::this_thread::get_id();
        return Expected(m, wp, lp);
    });
    LRESULT inner = 0;
    DWORD innerError = 0;
    WindowThread other([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        // This nested send targets the main thread's window while the main thread is blocked in
        // its own SendMessage; it completes only because that blocked send handles incoming sends.
        inner = SendMessage(mine, WM_TEST, 7, 8, 5000);
        innerError = GetLastError();
        return Expected(m, wp, lp);
    });
    EXPECT_EQ(SendMessage(other.Window(), WM_TEST, 1, 2, 5000), Expected(WM_TEST, 1, 2));
    // The outer send leaves ERROR_SUCCESS even though a nested send ran during its wait.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(inner, Expected(WM_TEST, 7, 8));
    EXPECT_EQ(innerError, ERROR_SUCCESS);
    // The nested message ran on this thread, inside its SendMessage, not on the other thread.
    EXPECT_EQ(innerOn, self);

    // Messages posted to this thread meanwhile stay for ProcessMessages, still signalled.
    int posted = 0;
    HWND counter = AllocateHWnd([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++posted; });
    // poster's handler posts to counter, a window of this thread, during the main thread's send.
    WindowThread poster([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        PostMessage(counter, WM_TEST, 0, 0);
        return Expected(m, wp, lp);
    });
    EXPECT_EQ(SendMessage(poster.Window(), WM_TEST, 0, 0, 5000), Expected(WM_TEST, 0, 0));
    // The blocked send handles sent messages only; the posted one is not dispatched during the
    // wait.
    EXPECT_EQ(posted, 0);
    // After the send returns, the queue still reports the post as pending.
    EXPECT_TRUE(WaitMessage(0));
    ProcessMessages();
    EXPECT_EQ(posted, 1);
    DeallocateHWnd(counter);
    DeallocateHWnd(mine);
}

TEST(SendMessage, ToAThreadThatDoesNotPumpTimesOut) {
    WindowThread idle([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; }, false);
    const auto start = Clock::now();
    // With a 200 ms timeout the send returns 0 and sets ERROR_TIMEOUT.
    EXPECT_EQ(SendMessage(idle.Window(), WM_TEST, 0, 0, 200), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    // The lower bound shows the send waited out its timeout rather than failing at once.
    EXPECT_GE(Clock::now() - start, 190ms);
}

TEST(SendMessage, AWindowDestroyedWhileAMessageWaitsFailsTheSender) {
    std::promise<std::pair<HWND, int>> made;
    std::promise<void> release;
    std::thread owner([&] {
        HWND window = AllocateHWnd([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 5; });
        // The owner also hands over its own wakeup descriptor so this thread can see when the sent
        // message is queued.
        made.set_value({window, MessageQueueWakeupFd()});
        release.get_future().wait();
        ProcessMessages();
    });
    auto [window, ownerFd] = made.get_future().get();
    // window = window copies the structured binding, which a C++17 lambda cannot capture directly.
    auto sent = std::async(std::launch::async, [window = window] {
        // Called without a timeout, so a result within the 5 s below must come from the window's
        // destruction.
        LRESULT result = SendMessage(window, WM_TEST, 0, 0);
        return std::make_pair(result, GetLastError());
    });
    pollfd queued{ownerFd, POLLIN, 0};
    ASSERT_EQ(::poll(&queued, 1, 5000), 1); // the message waits in the owner's queue
    // Deallocated from this thread, not the owner, while the sent message is still unprocessed.
    DeallocateHWnd(window);
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    // The waiting sender is released with 0 and ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(sent.get(), std::make_pair(LRESULT{0}, ERROR_INVALID_WINDOW_HANDLE));
    release.set_value();
    owner.join();
}

TEST(SendMessage, ToAPublishedWindowOfAnotherProcess) {
    WindowProcess child;
    const HWND window = child.Window();
    ASSERT_NE(window, 0u);
    EXPECT_FALSE(IsWindow(window)); // not a window of this process

    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // The cases include a negative lParam and wParam 0xFFFF with lParam 0x10000, values at and
    // past 16 bits that must cross the process boundary intact; Expected(WM_TEST, 6, 1) is WM_TEST
    // + 15.
    for (const Case& c : {Case{WM_TEST, 0, 0}, Case{WM_TEST, 6, 1}, Case{WM_TEST, 1000, -7},
                          Case{WM_TEST, 0xFFFF, 0x10000}}) {
        // Expected recomputes the child's formula here, so the comparison checks the transfer of
        // all three arguments and of the reply.
        EXPECT_EQ(SendMessage(window, c.message, c.wParam, c.lParam, 5000),
                  Expected(c.message, c.wParam, c.lParam))
            << c.wParam << " " << c.lParam;
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    }

    // Senders on several threads at once: each message handled alone, on the window's thread.
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    // Four threads send ten messages each at once; the child's handler returns -1 for any message
    // that overlaps another or runs off its thread, and wrong counts every mismatched reply.
    for (int s = 0; s < 4; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < 10; ++i)
                if (SendMessage(window, WM_TEST, static_cast<WPARAM>(s), i, 10000) !=
                    Expected(WM_TEST, static_cast<WPARAM>(s), i))
                    ++wrong;
        });
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(wrong, 0);

    // Exit status 0 shows the child's worker left its loop on WM_STOP.
    EXPECT_EQ(child.Stop(), 0);
}

TEST(SendMessage, TheEndpointWireFormatAndAStalledSender) {
    std::atomic<int> handled{0};
    WindowThread owner([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        ++handled;
        return Expected(m, wp, lp);
    });
    // Publishing creates the endpoint that connectRaw reaches by the name WindowEndpointName
    // gives.
    ASSERT_TRUE(PublishWindow(owner.Window()));
    auto connectRaw = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = WindowEndpointName(owner.Window());
        // Abstract Unix socket: sun_path[0] stays 0 from value-initialisation and the name follows
        // without a terminator.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        // The length covers the leading zero byte and the name exactly; abstract names are not
        // NUL-terminated, so any extra byte would become part of the name.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        return fd;
    };
    // A sender that stops after 5 of its 12 bytes holds nothing up.
    int stalled = connectRaw();
    // Only the first 5 bytes of a 12-byte request are sent, and the connection is kept open and
    // idle.
    ASSERT_EQ(::send(stalled, "\x0A\x04\x00\x00\x03", 5, 0), 5);

    // msg 0x040A, wParam 3, lParam -2, little-endian; the answer is 0x040A + 6 - 6.
    int sender = connectRaw();
    const unsigned char request[12] = {0x0A, 0x04, 0, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    // Sent while the stalled connection is still half-written, so an answer shows one slow
    // connection does not block another.
    ASSERT_EQ(::send(sender, request, sizeof request, 0), 12);
    pollfd answered{sender, POLLIN, 0};
    ASSERT_EQ(::poll(&answered, 1, 5000), 1);
    unsigned char reply[8];
    // MSG_WAITALL asks for 8 bytes; getting 4 means the endpoint wrote a 4-byte reply and then
    // closed the connection.
    ASSERT_EQ(::recv(sender, reply, sizeof reply, MSG_WAITALL), 4); // 4 bytes, then the end
    // Reassembled little-endian: 0x040A + 2 * 3 + 3 * (-2) = 0x040A.
    EXPECT_EQ(reply[0] | reply[1] << 8 | reply[2] << 16 | reply[3] << 24, 0x040A);
    // Only the complete request reached the handler.
    EXPECT_EQ(handled, 1);
    ::close(sender);
    ::close(stalled);
}

TEST(SendMessage, AHandleWithNoWindowFailsAtOnce) {
    WindowProcess child;
    const HWND window = child.Window();
    ASSERT_EQ(SendMessage(window, WM_TEST, 1, 1, 5000), Expected(WM_TEST, 1, 1));
    // After Kill the child is reaped, so its published handle leads to no endpoint.
    child.Kill();

    // A dead handle, 0 and 0xFFFFFFFF are each tried with an infinite and a 3000 ms timeout; every
    // call must fail with ERROR_INVALID_WINDOW_HANDLE in under 2 s, so the failure comes before
    // any wait.
    for (HWND dead : {window, HWND{0}, HWND{0xFFFFFFFF}}) {
        for (DWORD timeout : {INFINITE, DWORD{3000}}) {
            const auto start = Clock::now();
            EXPECT_EQ(SendMessage(dead, WM_TEST, 1, 1, timeout), 0);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << dead;
            EXPECT_LT(Clock::now() - start, 2s) << dead;
        }
    }
}

TEST(SendMessage, AHungWindowMakesTheSenderGiveUp) {
    // The child's window exists and is published, but its thread never processes messages.
    WindowProcess child(false);
    const auto start = Clock::now();
    EXPECT_EQ(SendMessage(child.Window(), WM_TEST, 1, 1, 300), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    const auto waited = Clock::now() - start;
    // Bounded below near the 300 ms timeout and above by 5 s: the sender waits about its timeout
    // and then gives up.
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);
}

TEST(SendMessage, AForkedChildReachesItsParentsWindowThroughTheEndpoint) {
    std::atomic<int> handled{0};
    WindowThread parent([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        ++handled;
        return Expected(m, wp, lp);
    });
    ASSERT_TRUE(PublishWindow(parent.Window()));
    EXPECT_TRUE(PublishWindow(parent.Window())); // publishing again changes nothing
    const HWND window = parent.Window();
    // A status of 0 means both checks in the child passed; 1 and 2 tell which one failed.
    int status = tw::testing::RunInChild([window] {
        if (IsWindow(window)) // the child has none of its parent's windows
            return 1;
        if (SendMessage(window, WM_TEST, 3, 4, 5000) != Expected(WM_TEST, 3, 4))
            return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
    // handled is counted on the parent's side, so 1 shows the child's send reached this window
    // through the endpoint.
    EXPECT_EQ(handled, 1);

    // Unpublished windows are not reachable from other processes.
    HWND local = AllocateHWnd([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    // local is never published, so the child's send fails with an invalid handle instead of
    // waiting out its 2000 ms.
    status = tw::testing::RunInChild([local] {
        return SendMessage(local, WM_TEST, 0, 0, 2000) == 0 &&
                       GetLastError() == ERROR_INVALID_WINDOW_HANDLE
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
    DeallocateHWnd(local);
}

TEST(SendMessage, ADeallocatedWindowLeavesNoEndpoint) {
    HWND window = AllocateHWnd([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    ASSERT_TRUE(PublishWindow(window));
    DeallocateHWnd(window);
    // PublishWindow fails for a deallocated handle.
    EXPECT_FALSE(PublishWindow(window));
    // The child finds no endpoint either, so the published name went with the window.
    int status = tw::testing::RunInChild([window] {
        return SendMessage(window, WM_TEST, 0, 0) == 0 &&
                       GetLastError() == ERROR_INVALID_WINDOW_HANDLE
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(FdWatches, CallbacksFollowTheWatchedEvents) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    HWND window = AllocateHWnd([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    std::vector<short> calls;
    // WatchFd ties the callback to window and returns a nonzero id, 0 on failure; the callback
    // gets the descriptor and the reported poll events.
    UINT watch = WatchFd(window, pipeFds[0], POLLIN, [&](int fd, short revents) {
        EXPECT_EQ(fd, pipeFds[0]);
        calls.push_back(revents);
    });
    ASSERT_NE(watch, 0u);
    // With the pipe empty, a round makes no call.
    ProcessMessages();
    EXPECT_TRUE(calls.empty());

    // Ready: WaitMessage already runs the callback.
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    EXPECT_TRUE(WaitMessage(5000));
    ASSERT_EQ(calls.size(), 1u);
    // revents is a bit mask, so POLLIN is tested with &.
    EXPECT_TRUE(calls.front() & POLLIN);

    // Switched off: readable but no callback; switched on again: callback.
    ChangeFdWatch(watch, 0);
    calls.clear();
    // A switched-off watch is not counted as work, so WaitMessage returns false after 100 ms.
    EXPECT_FALSE(WaitMessage(100));
    ProcessMessages();
    EXPECT_TRUE(calls.empty());
    ChangeFdWatch(watch, POLLIN);
    // Switched on with the byte still unread, the watch is ready at once.
    EXPECT_TRUE(PumpUntil([&] { return !calls.empty(); }));

    // Hang-up of the writer reaches a watch for reading.
    ::close(pipeFds[1]);
    char byte;
    // The one byte is drained so the next callback is due to the hang-up alone.
    ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1);
    calls.clear();
    EXPECT_TRUE(PumpUntil([&] { return !calls.empty(); }));
    // poll reports POLLHUP even though only POLLIN was asked for; the latest call must carry it.
    EXPECT_TRUE(calls.back() & POLLHUP);

    UnwatchFd(watch);
    calls.clear();
    ProcessMessages();
    // With the watch gone, the hung-up pipe no longer counts as pending for WaitMessage.
    EXPECT_FALSE(WaitMessage(50));
    EXPECT_TRUE(calls.empty());
    UnwatchFd(watch); // harmless twice

    // A callback that removes its own watch is not called again.
    int count = 0;
    UINT self = 0;
    // self is assigned after WatchFd returns; the callback reads it only when called, later, from
    // ProcessMessages.
    self = WatchFd(window, pipeFds[0], POLLIN, [&](int, short) {
        ++count;
        UnwatchFd(self);
    });
    ProcessMessages();
    // The pipe is at end-of-file and so always ready; the second round shows the removal from
    // inside the callback took effect.
    ProcessMessages();
    EXPECT_EQ(count, 1);

    // WatchFd fails with 0 for this handle and sets ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(WatchFd(0xFFFFFFFF, pipeFds[0], POLLIN, [](int, short) {}), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DeallocateHWnd(window);
    ::close(pipeFds[0]);
}

TEST(FdWatches, TwoWatchesOnOneDescriptorAndTheOwnersEnd) {
    int sockets[2];
    // A socketpair end can be both read and written, so both watches apply to sockets[0].
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    HWND window = AllocateHWnd([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    int reads = 0;
    int writes = 0;
    UINT reader = WatchFd(window, sockets[0], POLLIN, [&](int, short) { ++reads; });
    UINT writer = WatchFd(window, sockets[0], POLLOUT, [&](int, short) { ++writes; });
    ASSERT_NE(reader, 0u);
    ASSERT_NE(writer, 0u);
    ProcessMessages();
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(writes, 1); // writable at once, not readable
    // Removing only the POLLOUT watch leaves the POLLIN one on the same descriptor working.
    UnwatchFd(writer);
    ASSERT_EQ(::write(sockets[1], "x", 1), 1);
    EXPECT_TRUE(PumpUntil([&] { return reads > 0; }));
    // writes stays 1: the removed watch got no further call though the socket stayed writable.
    EXPECT_EQ(writes, 1);

    DeallocateHWnd(window); // its watches go with it
    reads = 0;
    // The socket is still readable, its byte never read, yet no call follows since the watch ended
    // with its window.
    ProcessMessages();
    EXPECT_EQ(reads, 0);
    ::close(sockets[0]);
    ::close(sockets[1]);
}

TEST(Windows, HandlesAreDistinctAndEndpointNamesFollowTheRoot) {
    // Up to 1023 live windows a process, all distinct, none 0, all carrying the process id.
    std::vector<HWND> windows;
    // The loop stops at the first 0 from AllocateHWnd; the size bound caps it at 2000 should
    // allocation keep succeeding.
    for (HWND window; (window = AllocateHWnd(nullptr)) != 0 && windows.size() < 2000;)
        windows.push_back(window);
    // The failed allocation that ended the loop reports ERROR_NOT_ENOUGH_MEMORY.
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(windows.size(), 1023u);
    std::sort(windows.begin(), windows.end());
    // After sorting, adjacent_find finds no equal neighbours, so all handles differ.
    EXPECT_EQ(std::adjacent_find(windows.begin(), windows.end()), windows.end());
    EXPECT_NE(windows.front(), 0u);
    // Shifting out the low 10 bits leaves the process id: pid 1234 gives handles from 1234 << 10 =
    // 1263616 upward, and 10 bits hold 1024 numbers, of which the test expects 1023 in use.
    for (HWND window : windows)
        EXPECT_EQ(window >> 10, static_cast<HWND>(::getpid()));
    // A window without a procedure answers 0.
    EXPECT_EQ(SendMessage(windows.front(), WM_TEST, 0, 0), 0);
    // A number is free again once its window is gone.
    DeallocateHWnd(windows[100]);
    // Every other number is still taken, so the freed one is the only one AllocateHWnd can return.
    EXPECT_EQ(AllocateHWnd(nullptr), windows[100]);
    for (HWND window : windows)
        DeallocateHWnd(window);

    // TempRoot provides the namespace that both the endpoint name and the expected string below
    // are built from.
    tw::testing::TempRoot root;
    // The handle is written as eight lowercase hex digits with leading zeros kept.
    const std::string name = WindowEndpointName(0x00AB12CD);
    EXPECT_EQ(name, RootNamespace() + "-hwnd-00ab12cd");
}
