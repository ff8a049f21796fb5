// The service's side of the event channel: it fills the block of an event and sends the
// event's code to the controller window whose handle stands in "RUDARA". Used by the FTP
// service and by the tarnwick-event command that plays the service in tests.
#pragma once

#include "controller/ServerEvents.h"
#include "controller/msSyncObjs.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"

#include <memory>
#include <mutex>
#include <string>

namespace tw {

class TEventSender {
public:
    // Creates or opens the six blocks. sendTimeoutMs bounds the wait for a controller that
    // does not answer; once a window has let a send time out, sends to it wait only
    // retryTimeoutMs until it answers again, so a hung controller slows the sender little.
    explicit TEventSender(DWORD sendTimeoutMs = 3000, DWORD retryTimeoutMs = 250);
    ~TEventSender();
    TEventSender(const TEventSender&) = delete;
    TEventSender& operator=(const TEventSender&) = delete;

    // Fills the code's block with text (cut to 254 bytes) when the code has a block, then
    // sends the code to the window in "RUDARA". True when the window handled it; false with
    // the last error set otherwise: ERROR_INVALID_WINDOW_HANDLE (1400) for a window that is
    // gone (or a zero handle), ERROR_TIMEOUT for one that did not answer in time.
    bool Send(WPARAM code, const std::string& text = {});
    // Send with the items as comma text (codes 3, 5 and 6).
    bool SendRecord(WPARAM code, const TStrings& items);

    // The handle "RUDARA" holds now.
    HWND ControllerWindow() const;

private:
    std::unique_ptr<TSharedMemory> FBlocks[kEventBlockCount];
    std::mutex FLock;
    DWORD FSendTimeout;
    DWORD FRetryTimeout;
    HWND FTimedOutWindow = 0;
};

} // namespace tw
