// What the network tests share: a scripted peer on a loopback port, raw socket helpers for
// that peer, and a wait that processes the calling thread's messages.
#pragma once

#include "net/Mswsock.h"
#include "net/tests/Loopback.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tw::testing {

// Sends every byte on a raw descriptor.
inline void SendRaw(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Reads up to and including a line feed (or until the peer closes), waiting at most 10 s.
inline std::string ReadRawLine(int fd) {
    std::string line;
    char byte;
    while (line.empty() || line.back() != '\n') {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0 || ::recv(fd, &byte, 1, 0) != 1)
            break;
        line += byte;
    }
    return line;
}

// Reads what comes until the peer closes its sending side, waiting at most 10 s.
inline std::string ReadRawToEnd(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0)
            break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Ends a connection with a reset instead of an orderly close.
inline void ResetAndClose(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// A peer on 127.0.0.1 at a port of the system's choosing: each accepted connection is
// handed to the script on the peer's own thread, one after the other, for the given number
// of connections. The destructor waits for the script to finish.
class TestPeer {
public:
    using Script = std::function<void(int fd)>;

    explicit TestPeer(Script script, int connections = 1) : script_(std::move(script)) {
        listener_ = BindLoopback(4, port_);
        if (listener_ < 0)
            ADD_FAILURE() << "cannot listen on loopback";
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                pollfd ready{listener_, POLLIN, 0};
                if (::poll(&ready, 1, 20000) <= 0)
                    return;
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                script_(fd);
                ::close(fd);
            }
        });
    }
    ~TestPeer() {
        thread_.join();
        ::close(listener_);
    }
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    int Port() const { return port_; }

private:
    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A loopback port where nothing listens: bound but not listening, held while the object
// lives, so a connection to it is refused and no other test takes the port meanwhile.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = BindLoopback(-1, port_);
        if (fd_ < 0)
            ADD_FAILURE() << "cannot bind on loopback";
    }
    ~RefusingPort() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port whose listener never accepts and whose queue is already full, so that a
// further connection attempt gets no answer and stays under way.
class UnansweredPort {
public:
    UnansweredPort() {
        listener_ = BindLoopback(0, port_);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = LoopbackAddress(port_);
        if (listener_ < 0 ||
            ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot fill the listener's queue";
    }
    ~UnansweredPort() {
        ::close(filler_);
        ::close(listener_);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    int Port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// Processes the calling thread's messages until done() holds or the bound passes; the
// result is done().
inline bool PumpUntil(const std::function<bool()>& done, int boundMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        WaitMessage(50);
        ProcessMessages();
    }
    return true;
}

// The text of the exception a call raises, or "" when it raises none.
template <typename F> std::string RaisedMessage(F call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

} // namespace tw::testing
