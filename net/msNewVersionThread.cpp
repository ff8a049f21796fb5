#include "net/msNewVersionThread.h"

#include "net/Mssocket.h"

#include <memory>

namespace tw {

TCheckThread::TCheckThread(INewVersionDialog* Dialog, const std::string& RequestLine,
                           const std::string& Host, int Port)
    : TThread(true), RequestLine(RequestLine), Dialog(Dialog), host_(Host), port_(Port) {
    FreeOnTerminate = true;
}

void TCheckThread::Execute() {
    try {
        DoCheck();
    } catch (const std::exception& error) {
        Line = error.what();
        Synchronize([this] { AddLine(); });
    }
}

void TCheckThread::DoCheck() {
    auto socket = std::make_unique<TmsClientSocket>();
    socket->SetHost(host_);
    socket->Port = static_cast<std::int16_t>(port_);
    socket->Blocking = true;
    socket->Connect();
    // From here on the socket is disconnected whatever happens; when the conversation failed
    // and the disconnect fails too, the disconnect's failure is the one reported.
    try {
        socket->ReadLine(); // the greeting
        socket->SendLine(RequestLine);
        for (;;) {
            Line = socket->ReadLine();
            if (Line == ".")
                break;
            // A peer that has closed gives empty lines at once from now on: the reply ends
            // here, and the dialog is told so.
            if (socket->Closed) {
                if (!Line.empty())
                    Synchronize([this] { AddLine(); });
                throw Exception(ServerClosedText);
            }
            Synchronize([this] { AddLine(); });
        }
    } catch (...) {
        socket->Disconnect();
        throw;
    }
    socket->Disconnect();
}

void TCheckThread::AddLine() {
    if (Dialog != nullptr)
        Dialog->AddDataLine(Line);
}

} // namespace tw
