#include "controller/ServerEvents.h"

#include "controller/CommaText.h"

#include <algorithm>

namespace tw {

const char* EventBlockName(int code) {
    switch (code) {
    case secLogLine:
        return kLogBlockName;
    case secConnectionStarted:
        return kConnStartBlockName;
    case secConnectionEnded:
        return kConnEndBlockName;
    case secConnectionUser:
        return kUserBlockName;
    case secConnectionLastCommand:
        return kLastCommandBlockName;
    default:
        return nullptr;
    }
}

std::string EventBlockText(const TEventBlock& block) {
    std::size_t length = std::min<std::size_t>(block[0], kEventTextMax);
    return std::string(reinterpret_cast<const char*>(block.data()) + 1, length);
}

TServerEvent DecodeServerEvent(int code, const TEventBlock& block) {
    TServerEvent event;
    switch (code) {
    case secLogLine:
        event.Action = TServerEventAction::LogLine;
        event.Text = EventBlockText(block);
        break;
    case secServerStarted:
        event.Action = TServerEventAction::ServerStarted;
        break;
    case secServerStopped:
        event.Action = TServerEventAction::ServerStopped;
        break;
    case secConnectionStarted:
        event.Action = TServerEventAction::AddConnection;
        event.Text = EventBlockText(block);
        SetCommaText(event.Items, event.Text);
        break;
    case secConnectionEnded:
        event.Action = TServerEventAction::RemoveConnection;
        event.Text = EventBlockText(block);
        break;
    case secConnectionUser:
    case secConnectionLastCommand:
        event.Text = EventBlockText(block);
        SetCommaText(event.Items, event.Text);
        if (event.Items.size() >= 2)
            event.Action = code == secConnectionUser ? TServerEventAction::SetUser
                                                     : TServerEventAction::SetLastCommand;
        break;
    default:
        break;
    }
    return event;
}

TEventBlock MakeEventBlock(const std::string& text) {
    TEventBlock block{};
    std::size_t length = std::min(text.size(), kEventTextMax);
    // Never end inside a UTF-8 sequence: back off over continuation bytes to a lead byte.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    block[0] = static_cast<unsigned char>(length);
    std::copy_n(text.begin(), length, block.begin() + 1);
    return block;
}

} // namespace tw
