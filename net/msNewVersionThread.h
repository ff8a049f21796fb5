// The worker of the new-version check: one conversation with the maker's version server on a
// thread of its own, each reply line handed to the dialog on the main thread.
#pragma once

#include "platform/Threads.h"

#include <string>

namespace tw {

// The version server: a name of the maker's site, and its port.
inline const std::string VersionServerHost = "versions.tarnwick.example";
constexpr int VersionServerPort = 9092;

// The entry shown when the server ends the connection before the line that ends its reply.
inline const std::string ServerClosedText = "Connection closed by the server";

// What the check needs of its dialog: the text box that receives one entry per line.
// Called on the main thread only.
class INewVersionDialog {
public:
    virtual ~INewVersionDialog() = default;
    virtual void AddDataLine(const std::string& Line) = 0;
};

// Frees itself when it ends. Created suspended: the dialog attaches OnTerminate (its
// ThreadDone) and then calls Start.
class TCheckThread : public TThread {
public:
    TCheckThread(INewVersionDialog* Dialog, const std::string& RequestLine,
                 const std::string& Host = VersionServerHost, int Port = VersionServerPort);

    std::string Line;        // the line last received, or an error message
    std::string RequestLine; // "TX" + the service's FileVersion
    INewVersionDialog* Dialog;

protected:
    // Runs DoCheck; its failure becomes one line for the dialog.
    void Execute() override;
    // The conversation: greeting, request line, reply lines up to ".".
    void DoCheck();
    // On the main thread: appends Line to the dialog.
    void AddLine();

private:
    std::string host_;
    int port_;
};

} // namespace tw
