// Thread message queues, hidden windows, timers and published windows.
//
// Each thread that creates a window has a message queue. A hidden window is a handle and a
// window procedure that belong to the thread that made it. PostMessage works from any thread;
// ProcessMessages dispatches everything pending for the calling thread, fires its due timers
// and delivers socket notifications (file-descriptor watches).
#pragma once

#include "platform/Windows.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tw {

// A window handle: a non-zero 32-bit value, unique among the live windows of a machine root.
using HWND = std::uint32_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Makes a hidden window owned by the calling thread (which gets a message queue if it had
// none); its messages go to proc. 0 with the last error set on failure.
HWND AllocateHWnd(WNDPROC proc);
// Destroys a window, from any thread: its timers, fd watches, pending messages and
// publication go with it; a sender waiting for one of its messages gets 1400. A thread's
// windows are destroyed when the thread ends.
void DeallocateHWnd(HWND window);
// True while the window exists.
BOOL IsWindow(HWND window);

// The default handling of a message: 0.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a message for the window's thread; any thread may call it. False with
// ERROR_INVALID_WINDOW_HANDLE (1400) when the window does not exist.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sends a message and waits for its result, as on Windows. A window of the calling thread
// is called directly; a window of another thread of this process is called on its thread
// (while it processes messages); a published window of another process is reached through
// its endpoint. A handle with no window fails at once with 1400 (result 0, last error set).
// timeoutMs bounds the wait for another thread or process (INFINITE: no bound); on expiry
// the result is 0 with ERROR_TIMEOUT.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                    DWORD timeoutMs = INFINITE);

// Dispatches everything pending for the calling thread: posted messages, due timers, fd
// watches that are ready, and messages sent to its windows by other threads or processes.
// On the GUI thread the Qt side also lets Qt process its pending events.
void ProcessMessages();
// Waits until the calling thread has something to process or timeoutMs passes; true when
// there is. Ready fd watches have their callbacks run here already; messages and timers are
// left to ProcessMessages. False at once on a thread without a queue.
bool WaitMessage(DWORD timeoutMs);

// Arms timer id on a window of the calling thread: WM_TIMER (wParam = id) every elapseMs
// (at least 10) while the thread processes messages; periods missed meanwhile are not made
// up. Re-arming an id restarts it. Returns id (1 for id 0); 0 on failure: 1400 for no
// window, ERROR_ACCESS_DENIED for another thread's window.
UINT SetTimer(HWND window, UINT id, UINT elapseMs);
// Stops a timer; false with 1400 for no window, ERROR_INVALID_PARAMETER for no such timer.
BOOL KillTimer(HWND window, UINT id);

// Publishes a window for other processes of the same machine root: from then on a
// SendMessage from another process reaches it on its own thread, one message at a time.
// Publishing again does nothing. False with 1400 for no window, or the socket's error.
BOOL PublishWindow(HWND window);

// For the socket layer: watches a file descriptor for the thread that owns the window.
// When poll() reports any of events on it (errors and hang-ups always count), callback
// runs on that thread during ProcessMessages or WaitMessage, again at every call while the
// condition lasts (ChangeFdWatch with 0 switches it off). Several watches may share a
// descriptor. Returns a watch id (0 on failure). Any thread may change or remove a watch.
using FdCallback = std::function<void(int fd, short revents)>;
UINT WatchFd(HWND owner, int fd, short events, FdCallback callback);
void ChangeFdWatch(UINT watch, short events);
void UnwatchFd(UINT watch);

// For the Qt side: a descriptor that becomes readable whenever the calling thread's queue
// has something to process, so an event loop can watch it. Makes the thread's queue when it
// has none yet; the descriptor stays the same for the thread's life (-1 when the queue
// cannot be made: no descriptors left).
// It stays readable until ProcessMessages has handled what is pending; a ready fd watch
// whose callback leaves its descriptor ready keeps it readable.
int MessageQueueWakeupFd();

// For the Qt side: a function ProcessMessages calls, on the thread that set it, after the
// queue's own work (there: let Qt process its pending events). Null removes it.
using ProcessMessagesHook = void (*)();
void SetProcessMessagesHook(ProcessMessagesHook hook);

// The name of a published window's endpoint, without the leading NUL of the abstract
// socket address: RootNamespace() + "-hwnd-" + the handle as 8 lower-case hex digits.
std::string WindowEndpointName(HWND window);

} // namespace tw
