/*
 * Sockets over the process's Winsock object, in blocking or non-blocking mode. In non-blocking
 * mode Winsock reports events as CM_SOCKETMESSAGE window messages, and WndProc turns them into the
 * flags Connected, Closed and AsyncError. The loops of Connect, SendBuffer and ReadLine test those
 * flags and Canceled between passes, pumping messages in EndPass. A TmsTimeCounter, kept only in
 * non-blocking mode, ends a loop with EmsTimedOutError; each successful send or read resets it.
 * Connect runs first: it clears the flags, makes the socket and sets the mode the later calls rely
 * on.
 */
#include "net/Mssocket.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <thread>

namespace tw {

namespace {

// The process's socket library; without one, sockets fail as with a library that is missing.
TmsWinsock& Winsock() {
    // Every socket call goes through here, so a missing library raises EWinsockError before any
    // handle is used.
    if (GlobalWinsock == nullptr)
        throw EWinsockError("Winsock not loaded");
    return *GlobalWinsock;
}

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The longest wait for a message in one pass of a non-blocking loop, so that a flag set
// from elsewhere (Canceled) is seen even when no message comes.
constexpr DWORD kWaitPassMs = 250;

// The integer a text converts to, or 0 when it is no integer: optional blanks before, an
// optional sign, then decimal digits, or hexadecimal after "$" or "0x".
int IntegerOrZero(const std::string& text) {
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos)
        return 0;
    bool negative = false;
    // The sign is handled here because the hex markers follow it: " -$10" gives -16.
    if (text[at] == '+' || text[at] == '-')
        negative = text[at++] == '-';
    int base = 10;
    // The "$" or "0x" marker is skipped and the base set, because from_chars reads no prefix.
    if (text.compare(at, 1, "$") == 0)
        base = 16, at += 1;
    else if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0)
        base = 16, at += 2;
    long long value = 0;
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, value, base);
    // Trailing characters or no digits at all give 0, so both "80x" and "-" give 0.
    if (error != std::errc() || end != last || first == last)
        return 0;
    value = negative ? -value : value;
    // Values outside int also give 0; for example "$80000000" gives 0.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(value);
}

// Cuts a text to at most size bytes without splitting a UTF-8 character.
std::string CutToSize(const std::string& text, size_t size) {
    if (text.size() <= size)
        return text;
    // Steps back over continuation bytes at the cut point so the cut falls before the start of a
    // character. For "é" (bytes C3 A9) and size 1, text[1] is A9, so size becomes 0 and "" is
    // returned.
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    return text.substr(0, size);
}

constexpr int kLineBufferSize = 4096;
// Two bytes below the buffer size; ReadLine reads one byte per pass, so it stops before the buffer
// is full.
constexpr int kLineLimit = 4094;

} // namespace

// ---- TmsSocketBase -------------------------------------------------------------------------

TmsSocketBase::TmsSocketBase() {
    WindowHandle = AllocateHWnd([this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        return WndProc(window, message, wParam, lParam);
    });
    Win32Check(WindowHandle != 0);
    try {
        TimeCounter = new TmsTimeCounter;
    } catch (...) {
        // The window is freed by hand here because a constructor that throws runs no destructor.
        DeallocateHWnd(WindowHandle);
        throw;
    }
    TimeCounter->Limit = timeOut_;
}

TmsSocketBase::~TmsSocketBase() {
    delete TimeCounter;
    DeallocateHWnd(WindowHandle);
    if (SocketHandle != INVALID_SOCKET) {
        try {
            // An Exception from the close is swallowed, because an exception leaving a destructor
            // would end the program.
            Winsock().closesocket(SocketHandle);
        } catch (const Exception&) {
            // nothing more can be done for a socket that will not close
        }
        SocketHandle = INVALID_SOCKET;
    }
}

void TmsSocketBase::SetTimeOut(int seconds) {
    // timeOut_ is also stored so that a counter made later by ApplyBlockingMode gets the same
    // limit.
    timeOut_ = seconds;
    if (TimeCounter != nullptr)
        TimeCounter->Limit = seconds;
}

void TmsSocketBase::RaiseLastSocketError() {
    TmsWinsock& winsock = Winsock();
    winsock.RaiseWinsockError(winsock.WSAGetLastError());
}

void TmsSocketBase::ApplyBlockingMode(bool Value) {
    TmsWinsock& winsock = Winsock();
    if (Value) {
        // An event mask of 0 turns the window notifications off, which Winsock needs before
        // FIONBIO can make the socket blocking again.
        if (winsock.WSAAsyncSelect(SocketHandle, WindowHandle, CM_SOCKETMESSAGE, 0) == SOCKET_ERROR)
            RaiseLastSocketError();
        DWORD argument = 0;
        if (winsock.ioctlsocket(SocketHandle, WS_FIONBIO, &argument) == SOCKET_ERROR)
            RaiseLastSocketError();
        // With no counter, TimedOut is false and Start, Stop and Reset do nothing, so blocking
        // calls never time out here.
        delete TimeCounter;
        TimeCounter = nullptr;
    } else {
        DWORD argument = 1;
        if (winsock.ioctlsocket(SocketHandle, WS_FIONBIO, &argument) == SOCKET_ERROR)
            RaiseLastSocketError();
        if (TimeCounter == nullptr) {
            TimeCounter = new TmsTimeCounter;
            TimeCounter->Limit = timeOut_;
        }
    }
    // Set only after every call has succeeded, so a raised error leaves the old mode recorded.
    Blocking = Value;
}

void TmsSocketBase::StartTimeCounter() {
    if (TimeCounter != nullptr)
        TimeCounter->Start();
}

void TmsSocketBase::StopTimeCounter() {
    if (TimeCounter != nullptr)
        TimeCounter->Stop();
}

void TmsSocketBase::ResetTimeCounter() {
    if (TimeCounter != nullptr)
        TimeCounter->Reset();
}

bool TmsSocketBase::TimedOut() const {
    return TimeCounter != nullptr && TimeCounter->TimedOut();
}

// ---- TmsSocket -----------------------------------------------------------------------------

void TmsSocket::ResetState() {
    // Flags left from an earlier connection must be cleared, or Connect's wait loop would end at
    // once on a stale Connected or Canceled.
    Connected = false;
    Closed = false;
    Canceled = false;
    AsyncError = 0;
    ResetTimeCounter();
}

LRESULT TmsSocket::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != CM_SOCKETMESSAGE)
        return DefWindowProc(window, message, wParam, lParam);
    // When an error comes with the event, no flag is set, and Connect raises AsyncError.
    AsyncError = TmsWinsock::WSAGetSelectError(lParam);
    if (AsyncError == 0) {
        switch (TmsWinsock::WSAGetSelectEvent(lParam)) {
        case FD_CONNECT:
            Connected = true;
            Fire(OnConnected, this);
            break;
        case FD_CLOSE:
            Closed = true;
            Fire(OnDisconnected, this);
            break;
        default: // FD_READ, FD_WRITE, FD_OOB: the loops read and write on their own
            break;
        }
    }
    return 0;
}

void TmsSocket::EndPass(bool wouldBlock) {
    if (!Blocking) {
        // Waits only after a would-block result, so a loop that is making progress never stalls
        // here.
        if (wouldBlock)
            WaitMessage(kWaitPassMs);
        ProcessMessages();
    }
    // A negative SleepTime skips the pause; any other value pauses on every pass.
    if (SleepTime >= 0)
        Sleep(SleepTime);
}

void TmsSocket::SendBuffer(const void* Bytes, int Count) {
    TmsWinsock& winsock = Winsock();
    const char* bytes = static_cast<const char*>(Bytes);
    StartTimeCounter();
    int sent = 0;
    bool done = false;
    do {
        bool wouldBlock = false;
        // Sends from the first unsent byte, so a partial send goes on where it stopped: with 60 of
        // 100 bytes sent, the next call sends the other 40.
        LastResult = winsock.send(SocketHandle, bytes + sent, Count - sent, IOFlags);
        if (LastResult == SOCKET_ERROR) {
            int error = winsock.WSAGetLastError();
            if (Blocking)
                winsock.RaiseWinsockError(error);
            wouldBlock = error == WSAEWOULDBLOCK;
            // Once the call has timed out or been canceled the error is not raised; the loop ends
            // and the timeout or cancel exception is thrown instead.
            if (!wouldBlock && !Canceled && !TimedOut())
                winsock.RaiseWinsockError(error);
        } else {
            // Progress resets the counter, so the timeout limits time without progress, not the
            // length of the whole send.
            ResetTimeCounter();
            sent += LastResult;
            done = sent >= Count;
        }
        EndPass(wouldBlock);
    } while (!done && !TimedOut() && !Canceled);
    StopTimeCounter();
    // The timeout is tested before Canceled, so a call that both timed out and was canceled raises
    // EmsTimedOutError.
    if (TimedOut())
        throw EmsTimedOutError();
    if (Canceled)
        throw EmsCanceledError();
}

void TmsSocket::SendLine(const std::string& Text) {
    // For example, "AB\0C" sends "AB\r\n".
    std::string line(Text.c_str()); // a NUL ends what is sent
    line += "\r\n";
    SendBuffer(line.data(), static_cast<int>(line.size()));
}

std::string TmsSocket::ReadLine() {
    TmsWinsock& winsock = Winsock();
    char buffer[kLineBufferSize];
    StartTimeCounter();
    int got = 0;
    bool done = false;
    do {
        bool wouldBlock = false;
        // Reads one byte per call, so nothing after the "\n" is taken from the socket.
        LastResult = winsock.recv(SocketHandle, buffer + got, 1, IOFlags);
        if (Canceled) {
            StopTimeCounter();
            throw EmsCanceledError();
        }
        if (LastResult == SOCKET_ERROR) {
            int error = winsock.WSAGetLastError();
            if (Blocking)
                winsock.RaiseWinsockError(error);
            // An error code of 0 is also treated as would-block, and the loop goes on.
            wouldBlock = error == WSAEWOULDBLOCK || error == 0;
            if (!wouldBlock && !Canceled && !TimedOut())
                winsock.RaiseWinsockError(error);
        } else {
            // A zero-byte read means the peer closed, and the line ends with what has been read so
            // far.
            if (LastResult == 0)
                Closed = true;
            ResetTimeCounter();
            // buffer[got] is tested before got moves past it, so the "\n" just read ends the line.
            done = (LastResult > 0 && buffer[got] == '\n') || (Closed && LastResult == 0);
            got += LastResult;
        }
        if (got >= kLineLimit)
            done = true;
        EndPass(wouldBlock);
    } while (!done && !TimedOut() && !Canceled);
    if (SleepTime >= 0)
        Sleep(SleepTime);
    StopTimeCounter();
    if (TimedOut())
        throw EmsTimedOutError();
    if (Canceled)
        throw EmsCanceledError();
    if (got >= kLineLimit)
        throw EmsTooMuchDataError();
    // The "\n" is left out of the line; if none came, the line is every byte read before the
    // close.
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', got));
    std::string line(buffer,
                     end != nullptr ? static_cast<size_t>(end - buffer) : static_cast<size_t>(got));
    // Only the first "\r" is removed, so "AB\r\n" gives "AB".
    size_t cr = line.find('\r');
    if (cr != std::string::npos)
        line.erase(cr, 1);
    return line;
}

void TmsSocket::Disconnect() {
    if (SocketHandle == INVALID_SOCKET)
        return;
    TmsWinsock& winsock = Winsock();
    // Shutting down the sending side before closing lets the peer see the end of the data.
    LastResult = winsock.shutdown(SocketHandle, SD_SEND);
    if (LastResult == SOCKET_ERROR)
        RaiseLastSocketError();
    LastResult = winsock.closesocket(SocketHandle);
    if (LastResult == SOCKET_ERROR)
        RaiseLastSocketError();
    Fire(OnDisconnected, this);
    // Clearing the handle makes a later Disconnect return at once and keeps the destructor from
    // closing the socket again.
    SocketHandle = INVALID_SOCKET;
}

// ---- TmsClientSocket -----------------------------------------------------------------------

void TmsClientSocket::SetHost(const std::string& Text) {
    // "host:port" sets both values; a text without ":" sets only the host and keeps the current
    // Port.
    size_t colon = Text.find(':');
    if (colon == std::string::npos) {
        host_ = CutToSize(Text, 255);
        return;
    }
    host_ = CutToSize(Text.substr(0, colon), 255);
    // A port text that is no integer gives 0: "srv:21" gives 21, but "srv:ftp" gives 0.
    Port = static_cast<std::int16_t>(IntegerOrZero(Text.substr(colon + 1)));
}

void TmsClientSocket::Connect() {
    TmsWinsock& winsock = Winsock();
    ResetState();
    Fire(OnConnecting, this);
    if (SocketHandle != INVALID_SOCKET) {
        // A socket left open by an earlier connection is closed, not leaked.
        winsock.closesocket(SocketHandle);
        SocketHandle = INVALID_SOCKET;
    }
    SocketHandle = winsock.socket(WS_AF_INET, SocketType, Protocol);
    if (SocketHandle == INVALID_SOCKET)
        RaiseLastSocketError();
    if (Protocol == 0) {
        LINGER linger{static_cast<WORD>(LingerOn ? 1 : 0), LingerTime};
        if (winsock.setsockopt(SocketHandle, WS_SOL_SOCKET, WS_SO_LINGER,
                               reinterpret_cast<const char*>(&linger),
                               sizeof linger) == SOCKET_ERROR)
            RaiseLastSocketError();
    }
    SOCKADDR_IN address{};
    address.sin_family = WS_AF_INET;
    address.sin_port = winsock.htons(static_cast<WORD>(Port));
    address.sin_addr = winsock.InetAddrChecked(winsock.ResolveHost(host_));
    ApplyBlockingMode(Blocking);
    // Registering after FIONBIO means the connect's completion arrives as a CM_SOCKETMESSAGE for
    // WndProc.
    if (!Blocking && winsock.WSAAsyncSelect(SocketHandle, WindowHandle, CM_SOCKETMESSAGE,
                                            SocketEventMask) == SOCKET_ERROR)
        RaiseLastSocketError();
    LastResult =
        winsock.connect(SocketHandle, reinterpret_cast<const SOCKADDR*>(&address), sizeof address);
    if (LastResult == SOCKET_ERROR) {
        int error = winsock.WSAGetLastError();
        // A blocking failure closes the new socket before raising, so no half-made socket is kept.
        if (Blocking) {
            winsock.closesocket(SocketHandle);
            SocketHandle = INVALID_SOCKET;
            winsock.RaiseWinsockError(error);
        }
        // A non-blocking connect normally fails with WSAEWOULDBLOCK while the connection is being
        // made. Only the low 16 bits of the error are compared, and any other error is raised.
        if ((error & 0xFFFF) != WSAEWOULDBLOCK)
            winsock.RaiseWinsockError(error);
    }
    if (!Blocking && IsStreamSocket()) {
        StartTimeCounter();
        for (;;) {
            // Messages are pumped before the first test, so an event already queued is seen
            // without waiting.
            ProcessMessages();
            if (Connected || AsyncError != 0 || TimedOut() || Canceled)
                break;
            WaitMessage(kWaitPassMs);
        }
        StopTimeCounter();
        // The error is tested first, then the timeout, then the cancel, which decides which
        // exception is raised.
        if (AsyncError != 0)
            winsock.RaiseWinsockError(AsyncError);
        if (TimedOut())
            throw EmsTimedOutError();
        if (Canceled)
            throw EmsCanceledError();
    }
    Fire(OnConnected, this);
}

} // namespace tw
