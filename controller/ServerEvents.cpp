/*
 * Maps each event code to the named block it reads, and turns a block's length-prefixed text into
 * the action the controller's window takes. MakeEventBlock and CutEventText build such blocks the
 * way the sending side does. Codes 0 and 3 to 6 read a block at index 1 to 5 of kEventBlockNames;
 * index 0 is the handle block, which no code reads.
 */
#include "controller/ServerEvents.h"

#include "controller/CommaText.h"

#include <algorithm>

namespace tw {

int EventBlockIndex(int code) {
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

const char* EventBlockName(int code) {
    int index = EventBlockIndex(code);
    return index < 0 ? nullptr : kEventBlockNames[index];
}

std::string EventBlockText(const TEventBlock& block) {
    // The length byte can say 255, but only 254 bytes follow it in the block, so 255 is clamped to
    // 254.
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
        // Text keeps the raw record and Items holds its split fields.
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
        // A user or last-command record with fewer than two items leaves Action as None, so the
        // window does nothing for it.
        if (event.Items.size() >= 2)
            event.Action = code == secConnectionUser ? TServerEventAction::SetUser
                                                     : TServerEventAction::SetLastCommand;
        break;
    default:
        break;
    }
    return event;
}

std::string CutEventText(const std::string& text) {
    if (text.size() <= kEventTextMax)
        return text;
    // Back off to the start of the character that would be split.
    return text.substr(0, CharStart(text, kEventTextMax));
}

TEventBlock MakeEventBlock(const std::string& text) {
    // The block is zero-filled, so every byte after the text reads as zero.
    TEventBlock block{};
    std::string cut = CutEventText(text);
    // The cut text is at most 254 bytes, so its length always fits in the single length byte.
    block[0] = static_cast<unsigned char>(cut.size());
    std::copy(cut.begin(), cut.end(), block.begin() + 1);
    return block;
}

} // namespace tw
