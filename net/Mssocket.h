// TCP client connections with line-oriented reading and writing, over GlobalWinsock.
//
// Non-blocking mode (the default): the socket reports connect and close through notifications
// to the component's hidden window, every wait processes the calling thread's messages, and
// TimeOut seconds without progress end a wait. Blocking mode: every call waits inside the
// socket library, with no time-out and no message processing; it is the mode for a worker
// thread without a message loop. A component belongs to the thread that creates it.
#pragma once

#include "net/Mswsock.h"
#include "net/msCls.h"
#include "net/msutils.h"
#include "platform/Messages.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tw {

// The private message of the socket notifications.
constexpr UINT CM_SOCKETMESSAGE = WM_USER + 0x462;
// The notifications registered in non-blocking mode: read, write, out-of-band, connect, close.
constexpr LONG SocketEventMask = 0x37;

class TmsSocketBase;
using TSocketNotifyEvent = std::function<void(TmsSocketBase* Sender)>;
using TmsProgressEvent =
    std::function<void(TmsSocketBase* Sender, int Perc, int ByteCount, int LineCount)>;

class TmsSocketBase {
public:
    // The hidden window and the time-out clock are made on the calling thread.
    TmsSocketBase();
    // Frees the clock, releases the window and closes an open socket (no event).
    virtual ~TmsSocketBase();
    TmsSocketBase(const TmsSocketBase&) = delete;
    TmsSocketBase& operator=(const TmsSocketBase&) = delete;

    HWND WindowHandle = 0;
    int SleepTime = -1; // ms after each pass of a send or read loop; negative: none
    TmsTimeCounter* TimeCounter = nullptr; // owned; none in blocking mode
    bool Blocking = false;                 // takes effect at the next Connect
    SOCKET SocketHandle = INVALID_SOCKET;
    int LastResult = 0;
    WORD AsyncError = 0;

    // Idle time-out of non-blocking waits, seconds; setting it also sets the clock's Limit.
    int TimeOut() const { return timeOut_; }
    void SetTimeOut(int seconds);

    // Always "2.1"; writing has no effect.
    std::string Version() const { return "2.1"; }
    void SetVersion(const std::string&) {}

    // Switches the open socket between the two modes; Blocking follows.
    void ApplyBlockingMode(bool Value);
    void StartTimeCounter();
    void StopTimeCounter();
    void ResetTimeCounter();
    bool TimedOut() const;

protected:
    virtual LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Raises the socket error the calling thread's last socket call left.
    [[noreturn]] void RaiseLastSocketError();

private:
    int timeOut_ = 60;
};

class TmsSocket : public TmsSocketBase {
public:
    TSocketNotifyEvent OnDisconnected;
    TSocketNotifyEvent OnConnected;
    TmsProgressEvent OnTransferProgress; // offered to users of the component; never raised here
    int IOFlags = 0;
    bool LingerOn = false;
    WORD LingerTime = 0;
    bool Canceled = false; // every wait loop ends on it
    int SocketType = WS_SOCK_STREAM;
    int Protocol = 0;
    bool Connected = false;
    bool Closed = false;

    // Clears Connected, Closed, Canceled and AsyncError, and resets the clock.
    virtual void ResetState();
    bool IsStreamSocket() const { return SocketType == WS_SOCK_STREAM && Protocol == 0; }
    // Sends every byte.
    void SendBuffer(const void* Bytes, int Count);
    // Sends Text up to its first NUL, then CR LF.
    void SendLine(const std::string& Text);
    // Reads one line, one byte per receive call, so nothing after the line feed is taken from
    // the socket. The line feed is dropped and so is the first carriage return anywhere in
    // the line. 4094 bytes without a line feed raise EmsTooMuchDataError. After the peer has
    // closed, what was read (possibly nothing) comes back.
    std::string ReadLine();
    // Shuts the sending side down, closes the socket, fires OnDisconnected. Nothing happens
    // when there is no socket.
    void Disconnect();

protected:
    LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    // The end of one pass of a send or read loop: in non-blocking mode the thread's messages
    // (when the last call would have blocked, the thread first waits for something to
    // process, so a wait does not spin); in either mode the pause of SleepTime.
    void EndPass(bool wouldBlock);
    static void Fire(const TSocketNotifyEvent& event, TmsSocketBase* sender) {
        if (event)
            event(sender);
    }
};

class TmsClientSocket : public TmsSocket {
public:
    TSocketNotifyEvent OnConnecting;
    std::int16_t Port = 0; // used as an unsigned 16-bit number on the wire

    const std::string& Host() const { return host_; }
    // "name:port" sets Host to the name and Port to the number (0 when it is none); any
    // other text sets Host alone. Host holds at most 255 bytes.
    void SetHost(const std::string& Text);

    // Opens the connection to Host and Port.
    virtual void Connect();

private:
    std::string host_;
};

} // namespace tw
