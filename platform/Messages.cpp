// Thread message queues, hidden windows, timers, fd watches and published windows.
//
// Every thread that owns a window has a ThreadQueue: the messages posted or sent to its
// windows, its timers, its fd watches and the endpoints of its published windows. The queue
// keeps one epoll instance over everything that can make work for the thread (an eventfd
// for messages from other threads, a timerfd armed for the earliest timer, the published
// windows' listening sockets and their half-read connections, the watched descriptors), so
// one descriptor tells an event loop when the thread has something to process.
//
// Locks: the registry's mutex (windows by handle, watches by id) is taken before a queue's
// mutex, never after it. No lock is held while a window procedure or a callback runs.
#include "platform/Messages.h"

#include "platform/Errors.h"
#include "platform/MachineRoot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;

// The shortest and longest timer periods, as the system clamps them.
constexpr UINT MinTimerElapse = 10;
constexpr UINT MaxTimerElapse = 0x7FFFFFFF;

// The bytes of a message on a published window's endpoint, and of its result.
constexpr std::size_t RequestSize = 12;
constexpr std::size_t ReplySize = 4;

// Handles: the process id in the upper 22 bits (Linux process ids stay below 2^22), a
// per-process counter in the lower 10. Two live processes never share a handle, so a handle
// is unique within every machine root; one process has at most 1023 live windows.
constexpr unsigned CounterBits = 10;
constexpr UINT CounterMask = (1u << CounterBits) - 1;

// The reply a thread waits for after sending a message to another thread's window.
struct ThreadQueue;

struct SendReply {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    LRESULT result = 0;
    DWORD error = ERROR_SUCCESS;
    // The sender's own queue, woken with the result, when the sender has one.
    std::weak_ptr<ThreadQueue> waiter;

    void Finish(LRESULT value, DWORD code);
};

// A message waiting in a queue. A sent message carries where its result goes: a waiting
// thread of this process (reply) or the connection of a sender in another process (replyFd).
struct QueuedMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<SendReply> reply;
    int replyFd = -1;
};

struct Timer {
    HWND window;
    UINT id;
    UINT elapse;
    Clock::time_point due;
    std::uint64_t serial; // tells a re-armed timer from the one a tick was taken for
};

struct FdWatch {
    HWND owner;
    int fd;
    short events;
    std::shared_ptr<FdCallback> callback;
};

// A connection to a published window whose 12 request bytes have not all arrived yet.
struct Connection {
    HWND window;
    unsigned char bytes[RequestSize];
    std::size_t received = 0;
};

void CloseFd(int& fd);

struct ThreadQueue {
    std::mutex mutex;
    std::thread::id owner = std::this_thread::get_id();
    int epoll = -1;
    int wakeup = -1;
    int timerFd = -1;
    std::deque<QueuedMessage> sent; // handled before posted messages
    std::deque<QueuedMessage> posted;
    std::vector<Timer> timers;
    std::map<UINT, FdWatch> watches;         // by watch id
    std::map<int, std::uint32_t> watchedFds; // fd -> events registered with epoll
    std::map<int, HWND> listeners;           // listening socket -> published window
    std::map<int, Connection> connections;   // connection socket -> its request so far
    std::uint64_t timerSerial = 0;
    Clock::time_point armedFor = Clock::time_point::max();

    ~ThreadQueue() {
        for (auto& [fd, window] : listeners) {
            int copy = fd;
            CloseFd(copy);
        }
        for (auto& [fd, connection] : connections) {
            int copy = fd;
            CloseFd(copy);
        }
        FailPending(ERROR_INVALID_WINDOW_HANDLE);
        CloseFd(timerFd);
        CloseFd(wakeup);
        CloseFd(epoll);
    }

    // Gives up every sent message still waiting (the queue or its window goes away).
    void FailPending(DWORD code) {
        for (auto* list : {&sent, &posted})
            for (auto& message : *list) {
                if (message.reply)
                    message.reply->Finish(0, code);
                CloseFd(message.replyFd);
            }
        sent.clear();
        posted.clear();
    }

    void Wake() const {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wakeup, &one, sizeof one);
    }
};

void SendReply::Finish(LRESULT value, DWORD code) {
    {
        std::lock_guard lock(mutex);
        finished = true;
        result = value;
        error = code;
        done.notify_all();
    }
    if (auto queue = waiter.lock())
        queue->Wake();
}

// Milliseconds from now to deadline for poll(): -1 for no deadline, 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max())
        return -1;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

Clock::time_point DeadlineAfter(DWORD timeoutMs) {
    return timeoutMs == INFINITE ? Clock::time_point::max()
                                 : Clock::now() + std::chrono::milliseconds(timeoutMs);
}

struct WindowRecord {
    std::shared_ptr<const WNDPROC> proc;
    std::shared_ptr<ThreadQueue> queue;
    int listener = -1; // the endpoint's listening socket while published
};

// Every descriptor the layer owns here, so that a forked child can close its copies: a child
// must neither answer for its parent's windows nor keep their endpoints alive.
struct OwnedFds {
    std::mutex mutex;
    std::vector<int> fds;
};

// A process-wide object that is never destroyed (threads may still use it while the process
// exits) and that a forked child replaces with a fresh one.
template <typename T> T*& Global() {
    static T* object = new T;
    return object;
}

OwnedFds& Owned() {
    return *Global<OwnedFds>();
}

int Own(int fd) {
    if (fd >= 0) {
        std::lock_guard lock(Owned().mutex);
        Owned().fds.push_back(fd);
    }
    return fd;
}

void CloseFd(int& fd) {
    if (fd < 0)
        return;
    {
        std::lock_guard lock(Owned().mutex);
        auto& fds = Owned().fds;
        auto found = std::find(fds.begin(), fds.end(), fd);
        if (found == fds.end()) { // closed already by a fork's clean-up
            fd = -1;
            return;
        }
        fds.erase(found);
    }
    ::close(fd);
    fd = -1;
}

struct Registry {
    std::mutex mutex;
    std::unordered_map<HWND, WindowRecord> windows;
    std::unordered_map<UINT, std::weak_ptr<ThreadQueue>> watchOwners;
    UINT counter = 0;
    UINT nextWatch = 0;
    // What a forked child abandoned of its parent's state: kept reachable, never used.
    Registry* parentRegistry = nullptr;
    OwnedFds* parentFds = nullptr;
    std::shared_ptr<ThreadQueue> parentQueue;
};

Registry& Windows() {
    return *Global<Registry>();
}

// The calling thread's queue; its windows are destroyed when the thread ends.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder();
};

thread_local QueueHolder currentQueue;
thread_local ProcessMessagesHook currentHook = nullptr;

// Fork handling: the child keeps none of the parent's windows. Its copies of the layer's
// descriptors are closed and the registry starts empty; the old objects are let go without
// destruction, since other threads of the parent may have held their locks.
void BeforeFork() {
    Windows().mutex.lock();
    Owned().mutex.lock();
}

void AfterForkInParent() {
    Owned().mutex.unlock();
    Windows().mutex.unlock();
}

void AfterForkInChild() {
    for (int fd : Owned().fds)
        ::close(fd);
    auto* fresh = new Registry;
    fresh->parentRegistry = Global<Registry>();
    fresh->parentFds = Global<OwnedFds>();
    fresh->parentQueue = std::move(currentQueue.queue);
    Global<Registry>() = fresh;
    Global<OwnedFds>() = new OwnedFds;
    currentHook = nullptr;
}

std::once_flag forkHandlersInstalled;

void InstallForkHandlers() {
    std::call_once(forkHandlersInstalled,
                   [] { ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); });
}

bool AddToEpoll(const ThreadQueue& queue, int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(queue.epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void RemoveFromEpoll(const ThreadQueue& queue, int fd) {
    ::epoll_ctl(queue.epoll, EPOLL_CTL_DEL, fd, nullptr);
}

std::shared_ptr<ThreadQueue> MakeQueue() {
    auto queue = std::make_shared<ThreadQueue>();
    queue->epoll = Own(::epoll_create1(EPOLL_CLOEXEC));
    queue->wakeup = Own(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    queue->timerFd = Own(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (queue->epoll < 0 || queue->wakeup < 0 || queue->timerFd < 0 ||
        !AddToEpoll(*queue, queue->wakeup, EPOLLIN) ||
        !AddToEpoll(*queue, queue->timerFd, EPOLLIN)) {
        FailFromErrno();
        return nullptr;
    }
    return queue;
}

// The calling thread's queue, made on first use when create is set.
std::shared_ptr<ThreadQueue> QueueOfThisThread(bool create) {
    if (!currentQueue.queue && create)
        currentQueue.queue = MakeQueue();
    return currentQueue.queue;
}

// Arms the queue's timerfd for its earliest timer (caller holds the queue's lock).
void ArmTimerFd(ThreadQueue& queue) {
    Clock::time_point earliest = Clock::time_point::max();
    for (const Timer& timer : queue.timers)
        earliest = std::min(earliest, timer.due);
    if (earliest == queue.armedFor)
        return;
    queue.armedFor = earliest;
    itimerspec when{};
    if (earliest != Clock::time_point::max()) {
        // steady_clock is CLOCK_MONOTONIC, the timerfd's clock; a due time in the past is
        // raised to 1 ns, since an all-zero value would disarm the timer.
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest.time_since_epoch())
                      .count();
        if (ns <= 0)
            ns = 1;
        when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    ::timerfd_settime(queue.timerFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

// Registers the union of the watches' events on fd with epoll (caller holds the lock).
void UpdateWatchedFd(ThreadQueue& queue, int fd) {
    std::uint32_t events = 0;
    for (const auto& [id, watch] : queue.watches)
        if (watch.fd == fd)
            events |= static_cast<std::uint16_t>(watch.events);
    auto registered = queue.watchedFds.find(fd);
    if (events == 0) {
        // epoll reports errors and hang-ups even for an empty set: take the fd out instead.
        if (registered != queue.watchedFds.end()) {
            RemoveFromEpoll(queue, fd);
            queue.watchedFds.erase(registered);
        }
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (registered != queue.watchedFds.end() &&
        ::epoll_ctl(queue.epoll, EPOLL_CTL_MOD, fd, &event) == 0) {
        registered->second = events;
        return;
    }
    // Not registered yet, or the descriptor was closed and its number reused meanwhile.
    if (::epoll_ctl(queue.epoll, EPOLL_CTL_ADD, fd, &event) == 0 ||
        (errno == EEXIST && ::epoll_ctl(queue.epoll, EPOLL_CTL_MOD, fd, &event) == 0))
        queue.watchedFds[fd] = events;
    else
        queue.watchedFds.erase(fd);
}

// Removes from the queue everything that belongs to a window (caller holds the lock); gives
// the ids of the fd watches it removed.
std::vector<UINT> ForgetWindow(ThreadQueue& queue, HWND window, int listener) {
    std::erase_if(queue.timers, [&](const Timer& timer) { return timer.window == window; });
    ArmTimerFd(queue);
    for (auto* list : {&queue.sent, &queue.posted})
        std::erase_if(*list, [&](QueuedMessage& message) {
            if (message.window != window)
                return false;
            if (message.reply)
                message.reply->Finish(0, ERROR_INVALID_WINDOW_HANDLE);
            CloseFd(message.replyFd);
            return true;
        });
    std::vector<int> fds;
    std::vector<UINT> watches;
    for (auto it = queue.watches.begin(); it != queue.watches.end();)
        if (it->second.owner == window) {
            fds.push_back(it->second.fd);
            watches.push_back(it->first);
            it = queue.watches.erase(it);
        } else {
            ++it;
        }
    for (int fd : fds)
        UpdateWatchedFd(queue, fd);
    if (listener >= 0) {
        queue.listeners.erase(listener);
        RemoveFromEpoll(queue, listener);
        CloseFd(listener);
    }
    for (auto it = queue.connections.begin(); it != queue.connections.end();)
        if (it->second.window == window) {
            int fd = it->first;
            RemoveFromEpoll(queue, fd);
            CloseFd(fd);
            it = queue.connections.erase(it);
        } else {
            ++it;
        }
    return watches;
}

QueueHolder::~QueueHolder() {
    if (!queue)
        return;
    std::vector<HWND> own;
    {
        std::lock_guard lock(Windows().mutex);
        for (const auto& [handle, record] : Windows().windows)
            if (record.queue == queue)
                own.push_back(handle);
    }
    for (HWND window : own)
        DeallocateHWnd(window);
    std::lock_guard lock(queue->mutex);
    queue->FailPending(ERROR_INVALID_WINDOW_HANDLE);
}

// Looks a window up: its procedure and queue. False when it does not exist.
bool FindWindow(HWND window, std::shared_ptr<const WNDPROC>& proc,
                std::shared_ptr<ThreadQueue>& queue) {
    std::lock_guard lock(Windows().mutex);
    auto found = Windows().windows.find(window);
    if (found == Windows().windows.end())
        return false;
    proc = found->second.proc;
    queue = found->second.queue;
    return true;
}

// Calls the window's procedure (0 for a window without one); false when the window is gone.
bool CallWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    std::shared_ptr<const WNDPROC> proc;
    std::shared_ptr<ThreadQueue> queue;
    result = 0;
    if (!FindWindow(window, proc, queue))
        return false;
    if (proc && *proc)
        result = (*proc)(window, message, wParam, lParam);
    return true;
}

void WriteLittleEndian32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t ReadLittleEndian32(const unsigned char* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

sockaddr_un EndpointAddress(HWND window, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = WindowEndpointName(window);
    // Abstract namespace: a leading NUL, then the name, no terminator.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// Accepts every pending connection on a published window's endpoint.
void AcceptConnections(ThreadQueue& queue, int listener) {
    auto found = queue.listeners.find(listener);
    if (found == queue.listeners.end())
        return;
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        Own(fd);
        if (!AddToEpoll(queue, fd, EPOLLIN)) {
            CloseFd(fd);
            continue;
        }
        queue.connections[fd] = Connection{found->second, {}, 0};
    }
}

// Reads what a sender has written; a complete request becomes a sent message.
void ReadConnection(ThreadQueue& queue, int fd) {
    auto found = queue.connections.find(fd);
    if (found == queue.connections.end())
        return;
    Connection& connection = found->second;
    ssize_t got = ::recv(fd, connection.bytes + connection.received,
                         RequestSize - connection.received, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    RemoveFromEpoll(queue, fd);
    if (got <= 0) { // the sender gave up before its request was complete
        queue.connections.erase(found);
        CloseFd(fd);
        return;
    }
    connection.received += static_cast<std::size_t>(got);
    if (connection.received < RequestSize) {
        AddToEpoll(queue, fd, EPOLLIN);
        return;
    }
    queue.sent.push_back(
        QueuedMessage{connection.window, ReadLittleEndian32(connection.bytes),
                      ReadLittleEndian32(connection.bytes + 4),
                      static_cast<LPARAM>(ReadLittleEndian32(connection.bytes + 8)), nullptr, fd});
    queue.connections.erase(found);
}

void SendReplyBytes(int& fd, LRESULT result) {
    unsigned char bytes[ReplySize];
    WriteLittleEndian32(bytes, static_cast<std::uint32_t>(result));
    // A sender that has given up has closed its end: the write fails quietly.
    [[maybe_unused]] ssize_t ignored = ::send(fd, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
    CloseFd(fd);
}

// Handles the ready descriptors of the queue; the watch callbacks that are due are returned
// to be called without the lock.
struct DueCallback {
    UINT watch;
    int fd;
    short revents;
    std::shared_ptr<FdCallback> callback;
};

// With watchesOnly, everything but the fd watches is left as it is, still ready.
void PollQueue(ThreadQueue& queue, std::vector<DueCallback>& callbacks, bool watchesOnly) {
    epoll_event events[64];
    int count = ::epoll_wait(queue.epoll, events, 64, 0);
    std::lock_guard lock(queue.mutex);
    for (int i = 0; i < count; ++i) {
        int fd = events[i].data.fd;
        if (watchesOnly && queue.watchedFds.count(fd) == 0)
            continue;
        if (fd == queue.wakeup || fd == queue.timerFd) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t ignored = ::read(fd, &value, sizeof value);
            if (fd == queue.timerFd)
                queue.armedFor = Clock::time_point::max(); // expired: arm anew
        } else if (queue.listeners.count(fd) != 0) {
            AcceptConnections(queue, fd);
        } else if (queue.connections.count(fd) != 0) {
            ReadConnection(queue, fd);
        } else if (queue.watchedFds.count(fd) != 0) {
            short revents = static_cast<short>(events[i].events);
            for (const auto& [id, watch] : queue.watches)
                if (watch.fd == fd && (revents & (watch.events | POLLERR | POLLHUP)) != 0)
                    callbacks.push_back(DueCallback{id, fd, revents, watch.callback});
        }
    }
}

bool WatchExists(UINT id) {
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard lock(Windows().mutex);
        auto found = Windows().watchOwners.find(id);
        if (found == Windows().watchOwners.end())
            return false;
        queue = found->second.lock();
    }
    if (!queue)
        return false;
    std::lock_guard lock(queue->mutex);
    return queue->watches.count(id) != 0;
}

// Runs the callbacks of the watches that are still there.
void RunCallbacks(const std::vector<DueCallback>& callbacks) {
    for (const DueCallback& ready : callbacks)
        if (WatchExists(ready.watch))
            (*ready.callback)(ready.fd, ready.revents);
}

void DispatchQueued(QueuedMessage& message) {
    LRESULT result = 0;
    if (!CallWindow(message.window, message.message, message.wParam, message.lParam, result)) {
        // Gone since the message was taken from the queue: the sender learns it as 1400.
        if (message.reply)
            message.reply->Finish(0, ERROR_INVALID_WINDOW_HANDLE);
        CloseFd(message.replyFd);
        return;
    }
    if (message.reply)
        message.reply->Finish(result, ERROR_SUCCESS);
    if (message.replyFd >= 0)
        SendReplyBytes(message.replyFd, result);
}

// Sends to a published window of another process through its endpoint.
LRESULT SendToEndpoint(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs) {
    const auto deadline = DeadlineAfter(timeoutMs);
    auto remainingMs = [&] { return MillisecondsLeft(deadline); };
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        FailFromErrno();
        return 0;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    socklen_t length = 0;
    sockaddr_un address = EndpointAddress(window, length);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) { // nobody listens: no such window
            FailWith(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // The endpoint's backlog is full: its thread is busy. Try again until the deadline.
        if (remainingMs() == 0) {
            FailWith(ERROR_TIMEOUT);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    unsigned char request[RequestSize];
    WriteLittleEndian32(request, message);
    WriteLittleEndian32(request + 4, wParam);
    WriteLittleEndian32(request + 8, static_cast<std::uint32_t>(lParam));
    // A fresh local stream socket takes 12 bytes at once.
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(RequestSize)) {
        FailWith(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    unsigned char reply[ReplySize];
    std::size_t received = 0;
    while (received < ReplySize) {
        pollfd waitFor{fd, POLLIN, 0};
        int ready = ::poll(&waitFor, 1, remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            FailWith(ERROR_TIMEOUT);
            return 0;
        }
        ssize_t got = ::recv(fd, reply + received, ReplySize - received, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) { // the window went away before it handled the message
            FailWith(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        received += static_cast<std::size_t>(got);
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<LRESULT>(ReadLittleEndian32(reply));
}

// Waits for the reply to a message sent to another thread, handling meanwhile the messages
// that other threads send to this thread's windows, so that two threads sending to each other
// do not wait for ever. False when the deadline passes first.
bool AwaitReply(ThreadQueue& own, SendReply& reply, Clock::time_point deadline) {
    bool finished = false;
    for (;;) {
        {
            std::lock_guard lock(reply.mutex);
            finished = reply.finished;
        }
        if (finished)
            break;
        std::deque<QueuedMessage> fromThreads;
        {
            std::lock_guard lock(own.mutex);
            for (auto it = own.sent.begin(); it != own.sent.end();)
                if (it->reply) {
                    fromThreads.push_back(std::move(*it));
                    it = own.sent.erase(it);
                } else {
                    ++it;
                }
        }
        for (auto& queued : fromThreads)
            DispatchQueued(queued);
        if (!fromThreads.empty())
            continue;
        const int wait = MillisecondsLeft(deadline);
        if (wait == 0) {
            std::lock_guard lock(reply.mutex);
            finished = reply.finished;
            break;
        }
        pollfd woken{own.wakeup, POLLIN, 0};
        if (::poll(&woken, 1, wait) > 0) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t ignored = ::read(own.wakeup, &value, sizeof value);
        }
    }
    // The wake-ups taken here may have been meant for ProcessMessages as well.
    std::lock_guard lock(own.mutex);
    if (!own.sent.empty() || !own.posted.empty())
        own.Wake();
    return finished;
}

} // namespace

std::string WindowEndpointName(HWND window) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", window);
    return RootNamespace() + "-hwnd-" + digits;
}

HWND AllocateHWnd(WNDPROC proc) {
    InstallForkHandlers();
    auto queue = QueueOfThisThread(true);
    if (!queue)
        return 0;
    std::lock_guard lock(Windows().mutex);
    Registry& registry = Windows();
    const UINT base = static_cast<UINT>(::getpid()) << CounterBits;
    for (UINT tries = 0; tries < CounterMask; ++tries) {
        registry.counter = registry.counter % CounterMask + 1; // 1 .. 1023
        HWND window = base | registry.counter;
        if (registry.windows.count(window) == 0) {
            registry.windows[window] =
                WindowRecord{std::make_shared<const WNDPROC>(std::move(proc)), queue, -1};
            return window;
        }
    }
    FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

void DeallocateHWnd(HWND window) {
    WindowRecord record;
    {
        std::lock_guard lock(Windows().mutex);
        auto found = Windows().windows.find(window);
        if (found == Windows().windows.end())
            return;
        record = std::move(found->second);
        Windows().windows.erase(found);
    }
    std::vector<UINT> watches;
    {
        std::lock_guard lock(record.queue->mutex);
        watches = ForgetWindow(*record.queue, window, record.listener);
    }
    std::lock_guard lock(Windows().mutex);
    for (UINT watch : watches)
        Windows().watchOwners.erase(watch);
}

BOOL IsWindow(HWND window) {
    std::lock_guard lock(Windows().mutex);
    return Windows().windows.count(window) != 0 ? TRUE : FALSE;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard registryLock(Windows().mutex);
    auto found = Windows().windows.find(window);
    if (found == Windows().windows.end())
        return FailWith(ERROR_INVALID_WINDOW_HANDLE);
    ThreadQueue& queue = *found->second.queue;
    std::lock_guard lock(queue.mutex);
    queue.posted.push_back(QueuedMessage{window, message, wParam, lParam, nullptr, -1});
    queue.Wake();
    return TRUE;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs) {
    std::shared_ptr<const WNDPROC> proc;
    std::shared_ptr<ThreadQueue> queue;
    if (!FindWindow(window, proc, queue))
        return SendToEndpoint(window, message, wParam, lParam, timeoutMs);
    if (queue->owner == std::this_thread::get_id()) {
        SetLastError(ERROR_SUCCESS);
        return proc && *proc ? (*proc)(window, message, wParam, lParam) : 0;
    }
    auto reply = std::make_shared<SendReply>();
    auto own = QueueOfThisThread(false);
    reply->waiter = own;
    {
        std::lock_guard registryLock(Windows().mutex);
        if (Windows().windows.count(window) == 0)
            return FailWith(ERROR_INVALID_WINDOW_HANDLE);
        std::lock_guard lock(queue->mutex);
        queue->sent.push_back(QueuedMessage{window, message, wParam, lParam, reply, -1});
        queue->Wake();
    }
    if (!own) {
        std::unique_lock lock(reply->mutex);
        auto finished = [&] { return reply->finished; };
        if (timeoutMs == INFINITE)
            reply->done.wait(lock, finished);
        else if (!reply->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished))
            return FailWith(ERROR_TIMEOUT);
    } else if (!AwaitReply(*own, *reply, DeadlineAfter(timeoutMs))) {
        return FailWith(ERROR_TIMEOUT);
    }
    std::lock_guard lock(reply->mutex);
    SetLastError(reply->error);
    return reply->result;
}

void ProcessMessages() {
    auto queue = QueueOfThisThread(false);
    if (queue) {
        std::vector<DueCallback> callbacks;
        PollQueue(*queue, callbacks, false);

        // What is pending now is handled; what the handlers queue waits for the next call.
        std::deque<QueuedMessage> sent, posted;
        std::vector<Timer> due;
        {
            std::lock_guard lock(queue->mutex);
            sent.swap(queue->sent);
            posted.swap(queue->posted);
            const auto now = Clock::now();
            for (Timer& timer : queue->timers)
                if (timer.due <= now) {
                    due.push_back(timer);
                    // Missed periods are not made up: the next tick is one period from now.
                    timer.due = now + std::chrono::milliseconds(timer.elapse);
                }
            ArmTimerFd(*queue);
        }
        for (auto& message : sent)
            DispatchQueued(message);
        for (auto& message : posted)
            DispatchQueued(message);
        for (const Timer& timer : due) {
            bool armed = false;
            {
                std::lock_guard lock(queue->mutex);
                armed = std::any_of(queue->timers.begin(), queue->timers.end(),
                                    [&](const Timer& t) { return t.serial == timer.serial; });
            }
            LRESULT ignored = 0;
            if (armed)
                CallWindow(timer.window, WM_TIMER, timer.id, 0, ignored);
        }
        RunCallbacks(callbacks);

        std::lock_guard lock(queue->mutex);
        if (!queue->sent.empty() || !queue->posted.empty())
            queue->Wake();
    }
    if (currentHook != nullptr)
        currentHook();
}

bool WaitMessage(DWORD timeoutMs) {
    auto queue = QueueOfThisThread(false);
    if (!queue)
        return false;
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        pollfd ready{queue->epoll, POLLIN, 0};
        int count = ::poll(&ready, 1, MillisecondsLeft(deadline));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        std::vector<DueCallback> callbacks;
        PollQueue(*queue, callbacks, true);
        RunCallbacks(callbacks);
        return true;
    }
}

UINT SetTimer(HWND window, UINT id, UINT elapseMs) {
    std::lock_guard registryLock(Windows().mutex);
    auto found = Windows().windows.find(window);
    if (found == Windows().windows.end()) {
        FailWith(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    ThreadQueue& queue = *found->second.queue;
    if (queue.owner != std::this_thread::get_id()) {
        FailWith(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::lock_guard lock(queue.mutex);
    const UINT elapse = std::clamp(elapseMs, MinTimerElapse, MaxTimerElapse);
    std::erase_if(queue.timers,
                  [&](const Timer& timer) { return timer.window == window && timer.id == id; });
    queue.timers.push_back(Timer{
        window, id, elapse, Clock::now() + std::chrono::milliseconds(elapse), ++queue.timerSerial});
    ArmTimerFd(queue);
    return id != 0 ? id : 1;
}

BOOL KillTimer(HWND window, UINT id) {
    std::lock_guard registryLock(Windows().mutex);
    auto found = Windows().windows.find(window);
    if (found == Windows().windows.end())
        return FailWith(ERROR_INVALID_WINDOW_HANDLE);
    ThreadQueue& queue = *found->second.queue;
    std::lock_guard lock(queue.mutex);
    auto removed = std::erase_if(
        queue.timers, [&](const Timer& timer) { return timer.window == window && timer.id == id; });
    ArmTimerFd(queue);
    if (removed == 0)
        return FailWith(ERROR_INVALID_PARAMETER);
    return TRUE;
}

BOOL PublishWindow(HWND window) {
    std::lock_guard registryLock(Windows().mutex);
    auto found = Windows().windows.find(window);
    if (found == Windows().windows.end())
        return FailWith(ERROR_INVALID_WINDOW_HANDLE);
    WindowRecord& record = found->second;
    if (record.listener >= 0)
        return TRUE;
    int fd = Own(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd < 0)
        return FailFromErrno();
    socklen_t length = 0;
    sockaddr_un address = EndpointAddress(window, length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        CloseFd(fd);
        return FailFromErrno(err);
    }
    ThreadQueue& queue = *record.queue;
    std::lock_guard lock(queue.mutex);
    if (!AddToEpoll(queue, fd, EPOLLIN)) {
        int err = errno;
        CloseFd(fd);
        return FailFromErrno(err);
    }
    queue.listeners[fd] = window;
    record.listener = fd;
    return TRUE;
}

UINT WatchFd(HWND owner, int fd, short events, FdCallback callback) {
    if (fd < 0 || !callback) {
        FailWith(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard registryLock(Windows().mutex);
    auto found = Windows().windows.find(owner);
    if (found == Windows().windows.end()) {
        FailWith(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    Registry& registry = Windows();
    UINT id = ++registry.nextWatch;
    if (id == 0)
        id = ++registry.nextWatch;
    auto queue = found->second.queue;
    registry.watchOwners[id] = queue;
    std::lock_guard lock(queue->mutex);
    queue->watches[id] =
        FdWatch{owner, fd, events, std::make_shared<FdCallback>(std::move(callback))};
    UpdateWatchedFd(*queue, fd);
    return id;
}

namespace {

// The queue that holds a watch, with the registry's entry dropped when remove is set.
std::shared_ptr<ThreadQueue> WatchQueue(UINT watch, bool remove) {
    std::lock_guard lock(Windows().mutex);
    auto found = Windows().watchOwners.find(watch);
    if (found == Windows().watchOwners.end())
        return nullptr;
    auto queue = found->second.lock();
    if (remove)
        Windows().watchOwners.erase(found);
    return queue;
}

} // namespace

void ChangeFdWatch(UINT watch, short events) {
    auto queue = WatchQueue(watch, false);
    if (!queue)
        return;
    std::lock_guard lock(queue->mutex);
    auto found = queue->watches.find(watch);
    if (found == queue->watches.end())
        return;
    found->second.events = events;
    UpdateWatchedFd(*queue, found->second.fd);
}

void UnwatchFd(UINT watch) {
    auto queue = WatchQueue(watch, true);
    if (!queue)
        return;
    std::lock_guard lock(queue->mutex);
    auto found = queue->watches.find(watch);
    if (found == queue->watches.end())
        return;
    int fd = found->second.fd;
    queue->watches.erase(found);
    UpdateWatchedFd(*queue, fd);
}

int MessageQueueWakeupFd() {
    InstallForkHandlers();
    auto queue = QueueOfThisThread(true);
    return queue ? queue->epoll : -1;
}

void SetProcessMessagesHook(ProcessMessagesHook hook) {
    currentHook = hook;
}

} // namespace tw
