// The runtime's thread class: a worker with an Execute method, calls run on the main thread
// while the worker waits (Synchronize), a handler that runs on the main thread when the worker
// ends (OnTerminate), and threads that free themselves when they end (FreeOnTerminate).
//
// The main thread is the thread that made the first TThread (or called InitSynchronize). It
// runs synchronized calls while it processes messages: a message to its hidden window wakes
// it, so a Qt event loop or any ProcessMessages loop serves them.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

// Makes the calling thread the main thread, unless one is already set.
void InitSynchronize();
// Runs the pending synchronized calls; on the main thread only (elsewhere it does nothing).
void CheckSynchronize();
// How many started TThreads have not yet ended (a thread that frees itself counts until it
// has been freed).
int RunningThreadCount();

class TThread {
public:
    // A suspended thread waits for Start; otherwise it starts at once.
    explicit TThread(bool CreateSuspended);
    // Waits for a started thread that does not free itself to end.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    // Waits until Execute has ended and OnTerminate has run (not for FreeOnTerminate threads).
    void WaitFor();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    bool FreeOnTerminate = false;
    // Runs on the main thread after Execute, whatever the outcome.
    std::function<void(TThread* Sender)> OnTerminate;
    // What Execute raised, if anything.
    std::exception_ptr FatalException;

protected:
    virtual void Execute() = 0;
    // Runs method on the main thread and waits for it; an exception it raises is raised here.
    void Synchronize(const std::function<void()>& method);

private:
    static void Run(TThread* self);

    std::mutex startLock_;
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    volatile bool terminated_ = false;
};

} // namespace tw
