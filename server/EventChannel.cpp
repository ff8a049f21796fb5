/*
 * Implements the sending side of the event channel. The constructor opens the shared blocks, and
 * Send writes an event's text into its block, then sends the code to the controller window whose
 * handle is read from block 0. A mutex makes each block write and its message one step per sender
 * object, and FTimedOutWindow carries timeout state from one send to the next.
 */
#include "server/EventChannel.h"

#include "controller/CommaText.h"
#include "platform/Errors.h"

#include <cstring>

namespace tw {

TEventSender::TEventSender(DWORD sendTimeoutMs, DWORD retryTimeoutMs)
    : FSendTimeout(sendTimeoutMs), FRetryTimeout(retryTimeoutMs) {
    // Block 0 holds only the controller's window handle, so it has a smaller size than the text
    // blocks.
    for (std::size_t i = 0; i < kEventBlockCount; ++i)
        FBlocks[i] = std::make_unique<TSharedMemory>(kEventBlockNames[i],
                                                     i == 0 ? kHandleBlockSize : kEventBlockSize);
}

TEventSender::~TEventSender() {
    for (int i = 5; i >= 0; --i)
        FBlocks[i].reset();
}

HWND TEventSender::ControllerWindow() const {
    const auto* bytes = static_cast<const unsigned char*>(FBlocks[0]->Data());
    // The handle is stored little-endian in the first four bytes, so the bytes 34 12 00 00 give
    // 0x1234.
    return static_cast<HWND>(bytes[0]) | static_cast<HWND>(bytes[1]) << 8 |
           static_cast<HWND>(bytes[2]) << 16 | static_cast<HWND>(bytes[3]) << 24;
}

bool TEventSender::Send(WPARAM code, const std::string& text) {
    std::lock_guard lock(FLock);
    // Codes with no block, such as 1 and 2, send only the code.
    if (int index = EventBlockIndex(static_cast<int>(code)); index >= 0) {
        std::string cut = CutEventText(text);
        auto* block = static_cast<unsigned char*>(FBlocks[index]->Data());
        // The first byte is the length. CutEventText returns at most 254 bytes without splitting a
        // multi-byte character, so the length fits in one byte.
        block[0] = static_cast<unsigned char>(cut.size());
        std::memcpy(block + 1, cut.data(), cut.size());
    }
    HWND window = ControllerWindow();
    if (window == 0)
        return FailWith(ERROR_INVALID_WINDOW_HANDLE);
    // A window that timed out on the last send gets only the shorter retry timeout; a later
    // success restores the full timeout.
    DWORD timeout = window == FTimedOutWindow ? FRetryTimeout : FSendTimeout;
    // Cleared first so that an error left by an earlier call is not taken as this send's outcome.
    SetLastError(ERROR_SUCCESS);
    SendMessage(window, WM_SERVER_EVENT, code, 0, timeout);
    DWORD error = GetLastError();
    if (error == ERROR_TIMEOUT)
        FTimedOutWindow = window;
    else if (error == ERROR_SUCCESS && window == FTimedOutWindow)
        FTimedOutWindow = 0;
    return error == ERROR_SUCCESS ? true : FailWith(error);
}

bool TEventSender::SendRecord(WPARAM code, const TStrings& items) {
    return Send(code, GetCommaText(items));
}

} // namespace tw
