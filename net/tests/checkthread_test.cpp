#include "net/Mswsock.h"
#include "net/msNewVersionThread.h"
#include "net/tests/NetTestSupport.h"
#include "platform/Modules.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tw;
using namespace tw::testing;

namespace {

// Stands in for the dialog's text box; notes a line that arrives off the main thread.
struct RecordingDialog : INewVersionDialog {
    std::vector<std::string> lines;
    std::thread::id mainThread = std::this_thread::get_id();
    bool offMainThread = false;
    void AddDataLine(const std::string& Line) override {
        offMainThread |= std::this_thread::get_id() != mainThread;
        lines.push_back(Line);
    }
};

// Runs one check as the dialog does: the end handler attached before the start, then
// messages processed until the thread has ended and freed itself.
void RunCheck(RecordingDialog& dialog, const std::string& host, int port,
              const std::string& request = "TX1.2.3.4") {
    bool done = false;
    auto* thread = new TCheckThread(&dialog, request, host, port);
    thread->OnTerminate = [&](TThread*) { done = true; };
    thread->Start();
    EXPECT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_TRUE(PumpUntil([] { return RunningThreadCount() == 0; }));
}

// What a version server heard from the client.
struct Heard {
    std::string request;
    std::string afterReply = "unset"; // what came after the reply until the client's end
};

// A version server: greeting, the request line, the reply bytes, then it waits for the end.
TestPeer::Script VersionServer(std::string reply, Heard& heard) {
    return [reply, &heard](int fd) {
        SendRaw(fd, "Tarnwick version server\r\n");
        heard.request = ReadRawLine(fd);
        SendRaw(fd, reply);
        heard.afterReply = ReadRawToEnd(fd);
    };
}

class CheckThreadTest : public ::testing::Test {
protected:
    TGlobalWinsockScope winsock;
    RecordingDialog dialog;
};

} // namespace

TEST_F(CheckThreadTest, RepliesAreHandedOverLineByLineUpToTheFullStop) {
    const struct {
        const char* name;
        std::string reply;
        std::vector<std::string> lines;
    } cases[] = {
        {"three lines",
         "A new version is available\r\n\r\nSee the web site\n.\r\n",
         {"A new version is available", "", "See the web site"}},
        {"two full stops", "..\r\n.\r\n", {".."}},
        {"nothing but the end", ".\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        RecordingDialog lines;
        {
            TestPeer peer(VersionServer(c.reply, heard));
            RunCheck(lines, "127.0.0.1", peer.Port());
        }
        EXPECT_EQ(lines.lines, c.lines);
        EXPECT_FALSE(lines.offMainThread);
        EXPECT_EQ(heard.request, "TX1.2.3.4\r\n");
        EXPECT_EQ(heard.afterReply, ""); // the client shut its side down and said nothing more
    }
}

TEST_F(CheckThreadTest, EachLineIsShownAsSoonAsItHasArrived) {
    struct Watching : RecordingDialog {
        std::atomic<bool> shown{false};
        void AddDataLine(const std::string& Line) override {
            RecordingDialog::AddDataLine(Line);
            shown = true;
        }
    } watching;
    // The server sends the end of the reply only once the dialog shows the first line (or
    // after 10 s), and notes whether it did.
    bool shownBeforeEnd = false;
    {
        TestPeer peer([&](int fd) {
            SendRaw(fd, "greeting\r\n");
            ReadRawLine(fd);
            SendRaw(fd, "first\r\n");
            for (int i = 0; i < 1000 && !watching.shown; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            shownBeforeEnd = watching.shown;
            SendRaw(fd, ".\r\n");
            ReadRawToEnd(fd);
        });
        RunCheck(watching, "127.0.0.1", peer.Port());
    }
    EXPECT_TRUE(shownBeforeEnd);
    EXPECT_EQ(watching.lines, std::vector<std::string>{"first"});
}

TEST_F(CheckThreadTest, TwoChecksOneAfterTheOther) {
    Heard heard;
    TestPeer peer(VersionServer("current\r\n.\r\n", heard), 2);
    RunCheck(dialog, "localhost", peer.Port(), "TX");
    RunCheck(dialog, "localhost", peer.Port(), "TX");
    EXPECT_EQ(dialog.lines, (std::vector<std::string>{"current", "current"}));
    EXPECT_EQ(heard.request, "TX\r\n");
}

TEST_F(CheckThreadTest, EachFailureIsOneLine) {
    RefusingPort refusing;
    RunCheck(dialog, "127.0.0.1", refusing.Port());
    RunCheck(dialog, "nohost.invalid", 9092);
    {
        Heard heard;
        TestPeer peer(VersionServer(std::string(4094, 'x') + "\r\n.\r\n", heard));
        RunCheck(dialog, "127.0.0.1", peer.Port());
    }
    {
        TestPeer peer([](int fd) {
            SendRaw(fd, "hello\r\n");
            ReadRawLine(fd);
            ResetAndClose(fd);
        });
        RunCheck(dialog, "127.0.0.1", peer.Port());
    }
    EXPECT_EQ(dialog.lines, (std::vector<std::string>{
                                "[10061] Connection refused",
                                "[11001] Host not found",
                                "Buffer is full. Will disconnect.",
                                "[10054] Connection reset by peer",
                            }));
    EXPECT_FALSE(dialog.offMainThread);
}

TEST_F(CheckThreadTest, ServerClosingEarlyEndsTheCheckAtOnce) {
    const struct {
        const char* name;
        std::string reply;
        std::vector<std::string> lines;
    } cases[] = {
        {"after a line", "first\r\n", {"first", ServerClosedText}},
        {"inside a line", "first\r\npart", {"first", "part", ServerClosedText}},
        {"before any line", "", {ServerClosedText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDialog lines;
        {
            TestPeer peer([&](int fd) {
                SendRaw(fd, "greeting\r\n");
                ReadRawLine(fd);
                SendRaw(fd, c.reply);
            });
            RunCheck(lines, "127.0.0.1", peer.Port());
        }
        EXPECT_EQ(lines.lines, c.lines);
    }
}

TEST_F(CheckThreadTest, TheDisconnectsOwnFailureIsTheOneShown) {
    // Without "shutdown" every Disconnect fails: after a reply that ended well, and after a
    // reply that failed, whose failure then goes unshown. Either way the socket is closed.
    SetBuiltinExportHidden("wsock32.dll", "shutdown", true);
    const struct {
        const char* name;
        std::string reply;
        std::vector<std::string> lines;
    } cases[] = {
        {"after the full stop", "fine\r\n.\r\n", {"fine", "Function shutdown not found"}},
        {"after a failure", std::string(4094, 'x'), {"Function shutdown not found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        RecordingDialog lines;
        {
            TestPeer peer(VersionServer(c.reply, heard));
            RunCheck(lines, "127.0.0.1", peer.Port());
        }
        EXPECT_EQ(lines.lines, c.lines);
        EXPECT_EQ(heard.afterReply, ""); // the client's end came all the same
    }
    SetBuiltinExportHidden("wsock32.dll", "shutdown", false);
}

TEST(CheckThread, WithoutTheSocketLibrary) {
    SetBuiltinModuleHidden("wsock32.dll", true);
    {
        TGlobalWinsockScope winsock;
        RecordingDialog dialog;
        RunCheck(dialog, "127.0.0.1", 9092);
        EXPECT_EQ(dialog.lines, std::vector<std::string>{"Winsock not loaded"});
    }
    SetBuiltinModuleHidden("wsock32.dll", false);
}
