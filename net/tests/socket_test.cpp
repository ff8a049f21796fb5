/*
 * Tests TmsClientSocket over loopback against TestPeer scripts; most cases run in both blocking
 * and non-blocking mode. They cover how ReadLine splits lines and where its length limit lies, a
 * peer that closes or resets, what SendLine and SendBuffer put on the wire, and the events Connect
 * and Disconnect fire. They also cover SleepTime pacing, host-lookup and refusal errors, time-outs
 * and cancels through a TmsTimer, the linger option, how SetHost splits off a port, and a missing
 * socket library. Each fixture holds a TGlobalWinsockScope for the whole test.
 */
#include "net/Mssocket.h"
#include "net/tests/NetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace tw;
using namespace tw::testing;

namespace {

// The ":port" part is what SetHost splits off into Port.
std::string HostAndPort(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// A client socket in the given mode with its events recorded in order.
struct RecordingClient : TmsClientSocket {
    // The handlers append names in the order they fire; tests clear the list after Connect when
    // they look only at later events.
    std::vector<std::string> events;
    explicit RecordingClient(bool blocking) {
        Blocking = blocking;
        OnConnecting = [this](TmsSocketBase*) { events.push_back("connecting"); };
        OnConnected = [this](TmsSocketBase*) { events.push_back("connected"); };
        OnDisconnected = [this](TmsSocketBase*) { events.push_back("disconnected"); };
    }
};

class SocketTest : public ::testing::Test {
protected:
    // A member, so the scope exists before the test body runs and ends after it.
    TGlobalWinsockScope winsock;
};

// The cases that behave alike in both modes run in both.
class BothModes : public SocketTest, public ::testing::WithParamInterface<bool> {
protected:
    bool Blocking() const { return GetParam(); }
};

// Every BothModes test runs twice, once with each value, and the name suffix tells which.
INSTANTIATE_TEST_SUITE_P(Socket, BothModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

} // namespace

TEST_P(BothModes, ReadLineCutsAtTheLineFeedAndDropsTheFirstCarriageReturn) {
    // These two lengths bracket the line limit: 4091 bytes before CR LF come back whole, and one
    // byte more raises the full-buffer message. The "first CR only" case shows that only the first
    // carriage return is dropped, even in mid-line.
    const std::string full(4091, 'a'), over(4092, 'b');
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines; // "!" + message: the read raises that message
    } cases[] = {
        {"first CR only", "A\rB\r\n", {"AB\r"}},
        {"bare LF", "X\n", {"X"}},
        {"empty line", "\r\n", {""}},
        {"two lines in one send", "one\r\ntwo\n", {"one", "two"}},
        {"4091 bytes before CR LF", full + "\r\n", {full}},
        {"4092 bytes before CR LF", over + "\r\n", {"!Buffer is full. Will disconnect."}},
        {"NUL kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After sending, the peer reads until the client has gone, so the connection stays open
        // through every read. The peer is declared before the client, so it is destroyed last.
        TestPeer peer([&](int fd) {
            SendRaw(fd, c.bytes);
            ReadRawToEnd(fd); // until the client has gone
        });
        TmsClientSocket client;
        client.Blocking = Blocking();
        client.SetHost(HostAndPort(peer.Port()));
        client.Connect();
        for (const std::string& expected : c.lines) {
            // A "!" prefix marks a read that must raise; the rest of the text is the expected
            // message.
            if (expected.starts_with("!"))
                EXPECT_EQ(RaisedMessage([&] { client.ReadLine(); }), expected.substr(1));
            else
                EXPECT_EQ(client.ReadLine(), expected);
        }
        // Even after the full-buffer error, the socket is still open; Disconnect ends it.
        EXPECT_FALSE(client.Closed);
        client.Disconnect();
    }
}

TEST_P(BothModes, ReadLineAfterThePeerClosedGivesWhatCameThenEmptyTexts) {
    TestPeer peer([](int fd) { SendRaw(fd, "abc"); });
    TmsClientSocket client;
    client.Blocking = Blocking();
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    // The peer sends "abc" with no line feed, then its fd is closed when the script returns, so
    // the partial text is returned and Closed is set.
    EXPECT_EQ(client.ReadLine(), "abc");
    EXPECT_TRUE(client.Closed);
    EXPECT_EQ(client.ReadLine(), "");
    EXPECT_EQ(client.ReadLine(), "");
    client.Disconnect();
}

TEST_P(BothModes, ResetByThePeerRaisesTheResetError) {
    TestPeer peer([](int fd) {
        // The peer waits for the client's "hello" line, so the reset comes on a connection that is
        // in use.
        ReadRawLine(fd); // wait until the client is there
        ResetAndClose(fd);
    });
    TmsClientSocket client;
    client.Blocking = Blocking();
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    client.SendLine("hello");
    EXPECT_EQ(RaisedMessage([&] { client.ReadLine(); }), "[10054] Connection reset by peer");
}

TEST_P(BothModes, ResetSeenByNoReceiveFailsTheDisconnectWithTheReset) {
    TestPeer peer([](int fd) {
        ReadRawLine(fd);
        ResetAndClose(fd);
    });
    TmsClientSocket client;
    client.Blocking = Blocking();
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    client.SendLine("hello");
    // Waiting here means the reset has arrived before Disconnect, with no read to notice it first;
    // the second Disconnect raises the same error.
    pollfd reset{client.SocketHandle, 0, 0}; // hang-ups and errors are always reported
    ASSERT_EQ(::poll(&reset, 1, 10000), 1);
    EXPECT_EQ(RaisedMessage([&] { client.Disconnect(); }), "[10054] Connection reset by peer");
    EXPECT_EQ(RaisedMessage([&] { client.Disconnect(); }), "[10054] Connection reset by peer");
}

TEST_P(BothModes, SendLineSendsTheTextUpToANulThenCrLf) {
    std::string received;
    {
        TestPeer peer([&](int fd) { received = ReadRawToEnd(fd); });
        TmsClientSocket client;
        client.Blocking = Blocking();
        client.SetHost(HostAndPort(peer.Port()));
        client.Connect();
        // An empty line sends only CR LF, the NUL cuts "ab\0cd" to "ab", and a zero-length
        // SendBuffer sends nothing, which together give "\r\nab\r\nxyz".
        client.SendLine("");
        client.SendLine(std::string("ab\0cd", 5));
        client.SendBuffer("", 0);
        client.SendBuffer("xyz", 3);
        client.Disconnect();
    }
    EXPECT_EQ(received, "\r\nab\r\nxyz");
}

TEST_P(BothModes, DisconnectShutsDownClosesAndFiresOnce) {
    RecordingClient idle(Blocking());
    idle.Disconnect(); // no socket: nothing happens
    EXPECT_TRUE(idle.events.empty());

    std::string received = "unset";
    {
        TestPeer peer([&](int fd) { received = ReadRawToEnd(fd); });
        RecordingClient client(Blocking());
        client.SetHost(HostAndPort(peer.Port()));
        client.Connect();
        // Only the events of Disconnect itself are counted.
        client.events.clear();
        client.Disconnect();
        EXPECT_EQ(client.SocketHandle, INVALID_SOCKET);
        EXPECT_EQ(client.events, std::vector<std::string>{"disconnected"});
        // With the socket gone, a second Disconnect fires nothing.
        client.Disconnect();
        EXPECT_EQ(client.events.size(), 1u);
    }
    // The peer's read ended with no bytes, which shows that shutdown and close came without a
    // reset.
    EXPECT_EQ(received, ""); // the peer saw an orderly end
}

TEST_P(BothModes, SleepTimePausesAfterEveryPassOfASendOrReadLoop) {
    TestPeer peer([](int fd) {
        SendRaw(fd, "ab\n");
        ReadRawToEnd(fd);
    });
    TmsClientSocket client;
    client.Blocking = Blocking();
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    // Set after Connect, so only the send and the read below are timed.
    client.SleepTime = 100;
    auto elapsedMs = [](const std::function<void()>& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    // One pass for a short send.
    EXPECT_GE(elapsedMs([&] { client.SendLine("x"); }), 100);
    // A pass per byte received, and one pause more at the end.
    std::string line;
    // "ab\n" is three bytes: 3 × 100 ms plus the final 100 ms pause gives the 400 ms bound.
    EXPECT_GE(elapsedMs([&] { line = client.ReadLine(); }), 400);
    EXPECT_EQ(line, "ab");
    client.Disconnect();
}

TEST_P(BothModes, UnknownHostRaisesHostNotFound) {
    TmsClientSocket client;
    client.Blocking = Blocking();
    client.SetHost("nohost.invalid");
    client.Port = 9092;
    // The ".invalid" domain is reserved and never resolves; the message puts the error number in
    // brackets before the text.
    EXPECT_EQ(RaisedMessage([&] { client.Connect(); }), "[11001] Host not found");
}

TEST_F(SocketTest, BlockingConnectFiresOnceAndRefusalClosesTheSocket) {
    {
        TestPeer peer([](int fd) { ReadRawToEnd(fd); });
        RecordingClient client(true);
        client.SetHost(HostAndPort(peer.Port()));
        client.Connect();
        EXPECT_EQ(client.events, (std::vector<std::string>{"connecting", "connected"}));
        // In blocking mode Connect makes no idle clock.
        EXPECT_EQ(client.TimeCounter, nullptr); // no clock in blocking mode
        client.Disconnect();
    }
    RefusingPort refusing;
    RecordingClient client(true);
    client.SetHost(HostAndPort(refusing.Port()));
    EXPECT_EQ(RaisedMessage([&] { client.Connect(); }), "[10061] Connection refused");
    // After a blocking refusal, the socket is already closed and OnConnected never fired.
    EXPECT_EQ(client.SocketHandle, INVALID_SOCKET);
    EXPECT_EQ(client.events, std::vector<std::string>{"connecting"});
}

TEST_F(SocketTest, NonBlockingConnectFiresOnConnectedTwice) {
    TestPeer peer([](int fd) { ReadRawToEnd(fd); });
    RecordingClient client(false);
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    EXPECT_TRUE(client.Connected);
    EXPECT_EQ(client.events, (std::vector<std::string>{"connecting", "connected", "connected"}));
    client.Disconnect();
}

TEST_F(SocketTest, NonBlockingRefusalRaisesFromTheNotification) {
    RefusingPort refusing;
    RecordingClient client(false);
    client.SetHost(HostAndPort(refusing.Port()));
    EXPECT_EQ(RaisedMessage([&] { client.Connect(); }), "[10061] Connection refused");
    EXPECT_EQ(client.AsyncError, WSAECONNREFUSED);
    EXPECT_FALSE(client.Connected);
    EXPECT_EQ(client.events, std::vector<std::string>{"connecting"});
    EXPECT_NE(client.SocketHandle, INVALID_SOCKET); // left open; destruction closes it
}

TEST_F(SocketTest, NonBlockingConnectWaitEndsOnTheTimeOutOrACancel) {
    const struct {
        const char* name;
        bool cancel; // a timer sets Canceled; otherwise the idle clock of one second runs out
        const char* message;
    } cases[] = {
        {"time-out", false, "Operation timed out"},
        {"cancel", true, "Operation has been canceled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnansweredPort unanswered;
        RecordingClient client(false);
        // In the cancel case the 60-second limit cannot run out within the test, so only the 100
        // ms timer can end the wait.
        client.SetTimeOut(c.cancel ? 60 : 1);
        client.SetHost(HostAndPort(unanswered.Port()));
        // The timer's handler has to run while Connect is still waiting for the cancel case to
        // raise the cancel message.
        TmsTimer canceler;
        canceler.Interval = 100;
        if (c.cancel)
            canceler.SetOnTimer([&](TmsTimer*) { client.Canceled = true; });
        EXPECT_EQ(RaisedMessage([&] { client.Connect(); }), c.message);
        EXPECT_FALSE(client.Connected);
        // No error notification arrived for the unanswered attempt, so AsyncError stays 0.
        EXPECT_EQ(client.AsyncError, 0);
        EXPECT_EQ(client.events, std::vector<std::string>{"connecting"});
        EXPECT_FALSE(client.TimeCounter->Timer->Enabled()); // the clock stopped on the way out
    }
}

TEST_F(SocketTest, NonBlockingPeerCloseIsNotified) {
    TestPeer peer([](int fd) { SendRaw(fd, "bye\n"); });
    RecordingClient client(false);
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    EXPECT_EQ(client.ReadLine(), "bye");
    // Processing messages lets the close notification arrive; it sets Closed and fires
    // OnDisconnected as the last event.
    EXPECT_TRUE(PumpUntil([&] { return client.Closed; }));
    EXPECT_EQ(client.events.back(), "disconnected");
}

TEST_F(SocketTest, NonBlockingIdleTimeOutCountsFromTheLastProgress) {
    TestPeer peer([](int fd) {
        // A byte every 300 ms keeps a 3-second idle clock from running out, although the
        // whole line takes longer than that; then silence.
        for (char c : std::string("slow but steady")) {
            SendRaw(fd, std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        SendRaw(fd, "\n");
        ReadRawToEnd(fd);
    });
    TmsClientSocket client;
    client.SetTimeOut(3);
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    // Limit holds the seconds passed to SetTimeOut.
    EXPECT_EQ(client.TimeCounter->Limit, 3);
    EXPECT_EQ(client.ReadLine(), "slow but steady");
    // The peer stays silent after the line, so the next read runs out the idle clock.
    client.SetTimeOut(1);
    EXPECT_EQ(RaisedMessage([&] { client.ReadLine(); }), "Operation timed out");
    EXPECT_THROW(client.ReadLine(), EmsTimedOutError); // only Reset clears the flag
    client.Disconnect();
}

TEST_F(SocketTest, NonBlockingSendTimesOutWhenThePeerStopsReading) {
    std::atomic<bool> done{false};
    TestPeer peer([&](int) {
        // Reads nothing until the client has given up (or 20 s have passed).
        for (int i = 0; i < 2000 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    TmsClientSocket client;
    client.SetTimeOut(1);
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    // Far more than the loopback buffers of both sides hold.
    const std::string bytes(64 * 1024 * 1024, 'x');
    EXPECT_EQ(
        RaisedMessage([&] { client.SendBuffer(bytes.data(), static_cast<int>(bytes.size())); }),
        "Operation timed out");
    // Lets the peer's script return at once, so the TestPeer destructor's join does not wait out
    // the 20 seconds.
    done = true;
}

TEST_F(SocketTest, BlockingModeNeverTimesOut) {
    TestPeer peer(
        [](int fd) {
            // 2.5 s is longer than the 1-second time-out set below, yet the blocking read still
            // waits for the line. The peer serves two connections because the test connects twice.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            SendRaw(fd, "late\r\n");
            ReadRawToEnd(fd);
        },
        2);
    TmsClientSocket client;
    client.Blocking = true;
    client.SetTimeOut(1);
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    EXPECT_EQ(client.TimeCounter, nullptr);
    EXPECT_EQ(client.ReadLine(), "late");
    client.Disconnect();
    // Non-blocking again at the next connect: the clock is made anew with the time-out.
    client.Blocking = false;
    client.SetTimeOut(5);
    client.Connect();
    ASSERT_NE(client.TimeCounter, nullptr);
    EXPECT_EQ(client.TimeCounter->Limit, 5);
    // The second peer connection also sends after 2.5 s, which is within the 5-second limit.
    EXPECT_EQ(client.ReadLine(), "late");
    client.Disconnect();
}

TEST_F(SocketTest, CancelEndsANonBlockingWait) {
    TestPeer peer([](int fd) { ReadRawToEnd(fd); });
    TmsClientSocket client;
    client.SetHost(HostAndPort(peer.Port()));
    client.Connect();
    TmsTimer canceler;
    canceler.Interval = 50;
    // The peer sends nothing, so only the timer setting Canceled can end the read.
    canceler.SetOnTimer([&](TmsTimer*) { client.Canceled = true; });
    EXPECT_EQ(RaisedMessage([&] { client.ReadLine(); }), "Operation has been canceled");
    client.Disconnect();
}

TEST_F(SocketTest, ConnectSetsTheLingerOption) {
    const struct {
        bool on;
        WORD seconds;
    } cases[] = {{false, 0}, {true, 7}}; // the system keeps no time while lingering is off
    // Two connections, one for each case.
    TestPeer peer([](int fd) { ReadRawToEnd(fd); }, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        TmsClientSocket client;
        client.Blocking = true;
        client.LingerOn = c.on;
        client.LingerTime = c.seconds;
        client.SetHost(HostAndPort(peer.Port()));
        client.Connect();
        linger option{};
        socklen_t length = sizeof option;
        ASSERT_EQ(::getsockopt(client.SocketHandle, SOL_SOCKET, SO_LINGER, &option, &length), 0);
        EXPECT_EQ(option.l_onoff != 0, c.on);
        EXPECT_EQ(option.l_linger, c.seconds);
        client.Disconnect();
    }
}

TEST_F(SocketTest, PortAbove32767ReadsNegativeAndConnects) {
    TestPeer peer([](int fd) { SendRaw(fd, "hi\n"); });
    // Only a port above 32767 reads back negative.
    if (peer.Port() <= 32767)
        GTEST_SKIP() << "the system gave a low port";
    TmsClientSocket client;
    client.Blocking = true;
    client.SetHost(HostAndPort(peer.Port()));
    // Port holds the number in 16 signed bits, as the "h:65535" case below shows (-1). For
    // example, 40000 reads as -25536, and Connect still reaches the peer.
    EXPECT_LT(client.Port, 0);
    client.Connect();
    EXPECT_EQ(client.ReadLine(), "hi");
    client.Disconnect();
}

// A port part that is not a number gives 0, a text with no colon leaves Port unchanged, anything
// after a second colon is ignored, and the host is cut to 255 characters.
TEST(ClientSocket, HostRuleSplitsAPortOff) {
    const struct {
        std::string text;
        std::string host;
        int port; // Port before: 7
    } cases[] = {
        {"ftp.example:21", "ftp.example", 21},
        {"ftp.example:abc", "ftp.example", 0},
        {"ftp.example", "ftp.example", 7},
        {"a:b:c", "a", 0},
        {":80", "", 80},
        {"h:65535", "h", -1},
        {"h:-2", "h", -2},
        {"h:", "h", 0},
        {std::string(300, 'x'), std::string(255, 'x'), 7},
    };
    TGlobalWinsockScope winsock;
    for (const auto& c : cases) {
        TmsClientSocket client;
        client.Port = 7;
        client.SetHost(c.text);
        EXPECT_EQ(client.Host(), c.host) << c.text;
        EXPECT_EQ(client.Port, c.port) << c.text;
    }
    TmsClientSocket client;
    // Version always reads "2.1"; SetVersion does not change it.
    EXPECT_EQ(client.Version(), "2.1");
    client.SetVersion("9.9");
    EXPECT_EQ(client.Version(), "2.1");
}

TEST(ClientSocket, WithoutTheLibraryEveryConnectFails) {
    // The scope is made and destroyed in the inner block while the library is hidden; the library
    // is shown again afterwards so later tests can load it.
    SetBuiltinModuleHidden("wsock32.dll", true);
    {
        TGlobalWinsockScope winsock;
        TmsClientSocket client;
        client.SetHost("127.0.0.1:21");
        EXPECT_EQ(RaisedMessage([&] { client.Connect(); }), "Winsock not loaded");
    }
    SetBuiltinModuleHidden("wsock32.dll", false);
}
