// tarnwick-event: plays the service's side of the event channel, for tests and by hand.
//   tarnwick-event <code> [text...]
// Codes 3, 5 and 6 take their items as separate arguments and send them as comma text;
// codes 0 and 4 send the arguments joined by blanks. Exit status 0 when the controller
// window handled the event, 1 otherwise (with the reason on standard error), 2 for misuse.
#include "platform/Errors.h"
#include "server/EventChannel.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarnwick-event <code> [text...]\n");
        return 2;
    }
    char* end = nullptr;
    long code = std::strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || code < 0) {
        std::fprintf(stderr, "tarnwick-event: the code must be a number from 0 up\n");
        return 2;
    }
    tw::TStrings items(argv + 2, argv + argc);
    try {
        tw::TEventSender sender;
        bool sent = false;
        if (code == tw::secConnectionStarted || code == tw::secConnectionUser ||
            code == tw::secConnectionLastCommand) {
            sent = sender.SendRecord(static_cast<tw::WPARAM>(code), items);
        } else {
            std::string text;
            for (const std::string& item : items)
                text += (text.empty() ? "" : " ") + item;
            sent = sender.Send(static_cast<tw::WPARAM>(code), text);
        }
        if (!sent) {
            std::fprintf(stderr, "tarnwick-event: %s\n",
                         tw::FormatMessage(tw::GetLastError()).c_str());
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwick-event: %s\n", error.what());
        return 1;
    }
    return 0;
}
