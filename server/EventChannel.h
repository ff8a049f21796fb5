// The service's side of the event channel: it fills the block of an event and sends the
// event's code to the controller window whose handle stands in "RUDARA". Used by the FTP
// service and by the tarnwick-event command that plays the service in tests.
#pragma once

#include "controller/msSyncObjs.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"

#include <memory>
#include <mutex>
#include <string>

namespace tw {

// The message the controller window receives, with the event code as wParam.
constexpr UINT WM_SERVER_EVENT = WM_USER + 10;

// Event codes.
enum TServerEventCode : WPARAM {
    secLogLine = 0,
    secServerStarted = 1,
    secServerStopped = 2,
    secConnectionStarted = 3,
    secConnectionEnded = 4,
    secConnectionUser = 5,
    secConnectionLastCommand = 6,
};

// The size of every block but "RUDARA", and the longest text one holds.
constexpr DWORD kEventBlockSize = 255;
constexpr std::size_t kEventTextMax = 254;

// The six blocks in the order the controller creates them; "RUDARA" (4 bytes) holds the
// controller window's handle, the others (255 bytes each) the text of their events.
extern const char* const kEventBlockNames[6];

// The index in kEventBlockNames of the block of a code; -1 for the codes without one (1, 2,
// and codes the channel does not know).
int EventBlockIndex(WPARAM code);
// The name of the block of a code; empty for the codes without one.
std::string EventBlockName(WPARAM code);

// text cut to at most kEventTextMax bytes, never inside a UTF-8 character.
std::string CutEventText(const std::string& text);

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
    std::unique_ptr<TSharedMemory> FBlocks[6];
    std::mutex FLock;
    DWORD FSendTimeout;
    DWORD FRetryTimeout;
    HWND FTimedOutWindow = 0;
};

} // namespace tw
