/*
 * Runs worker threads and lets them hand calls to the main thread. Synchronize puts a request from
 * the worker's stack on syncQueue, posts a message to the hidden window and sleeps on syncDone.
 * The main thread runs it in CheckSynchronize and marks it done, carrying back any exception. Run
 * calls Execute, then OnTerminate through Synchronize, then marks the thread finished or frees it.
 * runningThreads counts from Start to the end of Run.
 */
#include "platform/Threads.h"

#include "platform/Messages.h"
#include "platform/SysUtils.h"

#include <condition_variable>
#include <deque>

namespace tw {

namespace {

constexpr UINT kSynchronizeMessage = WM_USER + 0x7F00;

struct SyncRequest {
    const std::function<void()>* method;
    std::exception_ptr error;
    bool done = false;
};

std::mutex syncLock;
std::condition_variable syncDone;
std::deque<SyncRequest*> syncQueue;
std::thread::id mainThread;
HWND syncWindow = 0;
std::atomic<int> runningThreads{0};

bool IsMainThread() {
    std::lock_guard lock(syncLock);
    return syncWindow != 0 && std::this_thread::get_id() == mainThread;
}

} // namespace

void InitSynchronize() {
    {
        std::lock_guard lock(syncLock);
        if (syncWindow != 0)
            return;
    }
    HWND window = AllocateHWnd([](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message != kSynchronizeMessage)
            return DefWindowProc(hwnd, message, wParam, lParam);
        CheckSynchronize();
        return LRESULT{0};
    });
    Win32Check(window != 0);
    // A second thread may have passed the first check while this one made its window. The later
    // one frees its window, so only one becomes syncWindow.
    std::lock_guard lock(syncLock);
    if (syncWindow != 0) {
        DeallocateHWnd(window);
        return;
    }
    syncWindow = window;
    mainThread = std::this_thread::get_id();
}

int RunningThreadCount() {
    return runningThreads.load();
}

void CheckSynchronize() {
    std::deque<SyncRequest*> pending;
    {
        std::lock_guard lock(syncLock);
        if (syncWindow == 0 || std::this_thread::get_id() != mainThread)
            return;
        // The queue is taken whole, so the calls run without syncLock. A call can then reach code
        // that takes the lock. Requests queued meanwhile wait for their own posted message.
        pending.swap(syncQueue);
    }
    for (SyncRequest* request : pending) {
        try {
            (*request->method)();
        } catch (...) {
            request->error = std::current_exception();
        }
        // done is set under the lock that the waiting worker's predicate reads, so the notify
        // below cannot be missed.
        std::lock_guard lock(syncLock);
        request->done = true;
    }
    if (!pending.empty())
        syncDone.notify_all();
}

TThread::TThread(bool CreateSuspended) {
    InitSynchronize();
    if (!CreateSuspended)
        Start();
}

TThread::~TThread() {
    if (!FreeOnTerminate)
        WaitFor();
}

void TThread::Start() {
    std::lock_guard lock(startLock_);
    if (started_)
        return;
    started_ = true;
    runningThreads.fetch_add(1);
    thread_ = std::thread(Run, this);
}

void TThread::WaitFor() {
    // The main thread serves the worker's synchronized calls while it waits for it.
    if (IsMainThread())
        while (started_ && !finished_) {
            CheckSynchronize();
            WaitMessage(50);
        }
    std::lock_guard lock(startLock_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TThread::Run(TThread* self) {
    try {
        self->Execute();
    } catch (...) {
        self->FatalException = std::current_exception();
    }
    if (self->OnTerminate) {
        try {
            self->Synchronize([self] { self->OnTerminate(self); });
        } catch (...) {
            // the main thread's handler failed; the thread ends all the same
        }
    }
    if (!self->FreeOnTerminate) {
        // This is set only after OnTerminate, so WaitFor's loop also covers the handler.
        self->finished_ = true;
    } else {
        {
            std::lock_guard lock(self->startLock_);
            // Destroying a joinable std::thread ends the program, so the thread is detached before
            // delete.
            self->thread_.detach();
        }
        delete self;
    }
    // self may be gone here, so only the global counter is touched.
    runningThreads.fetch_sub(1);
}

void TThread::Synchronize(const std::function<void()>& method) {
    // On the main thread, queuing would wait on the thread that must serve the queue, so the call
    // runs at once.
    if (IsMainThread()) {
        method();
        return;
    }
    // The request stays on this stack frame until the main thread marks it done.
    SyncRequest request{&method, nullptr};
    HWND window;
    {
        std::lock_guard lock(syncLock);
        syncQueue.push_back(&request);
        window = syncWindow;
    }
    PostMessage(window, kSynchronizeMessage, 0, 0);
    std::unique_lock lock(syncLock);
    syncDone.wait(lock, [&] { return request.done; });
    if (request.error)
        std::rethrow_exception(request.error);
}

} // namespace tw
