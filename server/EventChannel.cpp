#include "server/EventChannel.h"

#include "controller/CommaText.h"
#include "platform/Errors.h"

#include <cstring>

namespace tw {

const char* const kEventBlockNames[6] = {"RUDARA",        "RUDARALOG",  "RUDARACONNSTART",
                                         "RUDARACONNEND", "RUDARAUSER", "RUDARALASTCOMMAND"};

int EventBlockIndex(WPARAM code) {
    switch (code) {
    case secLogLine:
        return 1;
    case secConnectionStarted:
        return 2;
    case secConnectionEnded:
        return 3;
    case secConnectionUser:
        return 4;
    case secConnectionLastCommand:
        return 5;
    default:
        return -1;
    }
}

std::string EventBlockName(WPARAM code) {
    int index = EventBlockIndex(code);
    return index < 0 ? std::string() : kEventBlockNames[index];
}

std::string CutEventText(const std::string& text) {
    if (text.size() <= kEventTextMax)
        return text;
    std::size_t end = kEventTextMax;
    // Back off over continuation bytes to the start of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

TEventSender::TEventSender(DWORD sendTimeoutMs, DWORD retryTimeoutMs)
    : FSendTimeout(sendTimeoutMs), FRetryTimeout(retryTimeoutMs) {
    for (int i = 0; i < 6; ++i)
        FBlocks[i] =
            std::make_unique<TSharedMemory>(kEventBlockNames[i], i == 0 ? 4 : kEventBlockSize);
}

TEventSender::~TEventSender() {
    for (int i = 5; i >= 0; --i)
        FBlocks[i].reset();
}

HWND TEventSender::ControllerWindow() const {
    const auto* bytes = static_cast<const unsigned char*>(FBlocks[0]->Data());
    return static_cast<HWND>(bytes[0]) | static_cast<HWND>(bytes[1]) << 8 |
           static_cast<HWND>(bytes[2]) << 16 | static_cast<HWND>(bytes[3]) << 24;
}

bool TEventSender::Send(WPARAM code, const std::string& text) {
    std::lock_guard lock(FLock);
    if (int index = EventBlockIndex(code); index >= 0) {
        std::string cut = CutEventText(text);
        auto* block = static_cast<unsigned char*>(FBlocks[index]->Data());
        block[0] = static_cast<unsigned char>(cut.size());
        std::memcpy(block + 1, cut.data(), cut.size());
    }
    HWND window = ControllerWindow();
    if (window == 0)
        return FailWith(ERROR_INVALID_WINDOW_HANDLE);
    DWORD timeout = window == FTimedOutWindow ? FRetryTimeout : FSendTimeout;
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
