// The FTP service, the setup tool and the event command, each run as a real process on a
// root of the test's own, against a stand-in controller window.
#include "controller/msvinfo.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/MachineRoot.h"
#include "platform/Services.h"
#include "server/EventChannel.h"
#include "server/FtpService.h"
#include "server/Setup.h"
#include "server/tests/FakeController.h"
#include "service/ServiceFlows.h"
#include "service/ServiceUtils.h"
#include "service/tests/ServiceTestSupport.h"
#include "settings/FTPServerRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw {
namespace {

using namespace tw::testing;

// Runs a command line; its exit status.
int RunCommand(const std::string& command) {
    // std::system returns a wait status; a command ended by a signal gives -1.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps text in single quotes for the shell and turns each inner quote into '\'', so it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A program directory holding ftpdserv.exe, installed into the root with the setup tool.
std::string InstallProgramDirectory(const ServiceRoot& root) {
    std::string dir = root.Path() + "/programs/";
    ::mkdir(dir.c_str(), 0755);
    // The service executable is a symlink to the built program, so the stored program path names a
    // directory inside the test's root.
    EXPECT_EQ(::symlink(TW_FTPDSERV, (dir + "ftpdserv.exe").c_str()), 0);
    // Runs the real setup tool, so Program Path is written just as the service will read it.
    EXPECT_EQ(RunCommand(std::string(TW_SETUP) + " " + Quoted(dir) + " >/dev/null"), 0);
    return dir;
}

std::vector<std::string> LogLines(const std::vector<Event>& events) {
    std::vector<std::string> lines;
    for (const Event& event : events)
        if (event.first == secLogLine)
            lines.push_back(event.second);
    return lines;
}

// Recomputes the name the service uses, from the current local date.
std::string TodaysLogFile(const std::string& programDirectory) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return DailyLogFileName(programDirectory, local);
}

TEST(FtpService, ReportsItsLifeToTheControllerAndTheLogFile) {
    ServiceRoot root;
    root.Watch(kServiceName);
    std::string programs = InstallProgramDirectory(root);
    {
        // Scoped so the settings object is closed before the service starts and reads them.
        TServerRegistry settings(kFtpServerKey);
        settings.SetFTPPort(2121);
        settings.SetLogToFile(true);
    }
    FakeController controller;
    InstallService(kServiceName, kServiceDisplayName, programs + kServiceExecutable, true);
    StartNamedService(kServiceName);
    // The start event is the last one sent while starting, so once it has arrived the earlier log
    // lines are recorded too.
    ASSERT_TRUE(controller.WaitForEvent(secServerStarted));
    EXPECT_TRUE(IsServiceRunning(kServiceName)) << "running before it says so";
    EXPECT_EQ(
        LogLines(controller.Events()),
        (std::vector<std::string>{"FTP service started", "The server will listen on port 2121"}));
    EXPECT_EQ(controller.Events().back(), (Event{secServerStarted, ""}));

    StopNamedService(kServiceName);
    ASSERT_TRUE(controller.WaitForEvent(secServerStopped));
    EXPECT_EQ(controller.Events().back(), (Event{secServerStopped, ""}));
    EXPECT_EQ(LogLines(controller.Events()).back(), "FTP service stopped");
    EXPECT_TRUE(WaitForState(kServiceName, SERVICE_STOPPED));

    // Each line starts with a timestamp, so the file is searched only for the text after it.
    std::string file = ReadFileBytes(TodaysLogFile(programs));
    for (const char* line : {" - FTP service started\n", " - The server will listen on port 2121\n",
                             " - FTP service stopped\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << " in " << file;
}

TEST(FtpService, WritesNoLogFileWithLogToFileOff) {
    ServiceRoot root;
    root.Watch(kServiceName);
    std::string programs = InstallProgramDirectory(root);
    FakeController controller;
    InstallService(kServiceName, kServiceDisplayName, programs + kServiceExecutable, true);
    StartNamedService(kServiceName);
    ASSERT_TRUE(controller.WaitForEvent(secServerStarted));
    // With no port configured, the service falls back to 21; with "Log to File" never set, it
    // creates no file.
    EXPECT_EQ(LogLines(controller.Events()).back(), "The server will listen on port 21");
    StopNamedService(kServiceName);
    ASSERT_TRUE(WaitForState(kServiceName, SERVICE_STOPPED));
    EXPECT_FALSE(FileExists(TodaysLogFile(programs)));
}

TEST(FtpService, AControllerGoneOrHungNeverStopsTheService) {
    // Runs once with a controller whose window is gone and once with one that never answers.
    for (bool hung : {false, true}) {
        ServiceRoot root;
        root.Watch(kServiceName);
        std::string programs = InstallProgramDirectory(root);
        TServerRegistry(kFtpServerKey).SetLogToFile(true);
        std::unique_ptr<FakeController> controller = std::make_unique<FakeController>(!hung);
        if (!hung) {
            // The controller closed: its handle stays in the block, its window is gone.
            HWND window = controller->Window();
            controller.reset();
            TSharedMemory handle("RUDARA", 4);
            std::memcpy(handle.Data(), &window, 4);
            controller = nullptr;
        }
        InstallService(kServiceName, kServiceDisplayName, programs + kServiceExecutable, true);
        StartNamedService(kServiceName);
        EXPECT_TRUE(WaitFor([] { return IsServiceRunning(kServiceName); })) << hung;
        // Finding the port line in the file shows that the service got through Started despite the
        // failing sends.
        ASSERT_TRUE(WaitFor([&] {
            return ReadFileBytes(TodaysLogFile(programs)).find("listen on port") !=
                   std::string::npos;
        }));
        StopNamedService(kServiceName);
        EXPECT_TRUE(WaitForState(kServiceName, SERVICE_STOPPED)) << hung;
        std::string file = ReadFileBytes(TodaysLogFile(programs));
        EXPECT_NE(file.find(" - FTP service stopped\n"), std::string::npos) << file;
        // Only a hung controller lets sends time out, and only timeouts write the "given up" note.
        EXPECT_EQ(file.find("given up") != std::string::npos, hung) << file;
    }
}

// A fresh root: no "Program Path", no controller window. The stop ends the process by
// itself (it is gone before the test's own clean-up could kill it), and a killed service
// reads as stopped whatever it reported last.
// The shared-memory objects (and lock file) of the current root.
std::size_t SharedObjectsOfRoot() {
    std::size_t count = 0;
    // Counts the entries in /dev/shm whose names start with the namespace prefix of the current
    // root.
    const std::string prefix = RootNamespace();
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            ++count;
    return count;
}

TEST(FtpService, InAFreshRootAStopOrAKillLeavesNoProcess) {
    for (bool killed : {false, true}) {
        ServiceRoot root;
        root.Watch(kServiceName);
        InstallService(kServiceName, kServiceDisplayName, TW_FTPDSERV, true);
        StartNamedService(kServiceName);
        ASSERT_TRUE(WaitFor([] { return IsServiceRunning(kServiceName); })) << killed;
        // Read while the service runs, since the process id reads as 0 once the process is gone.
        DWORD pid = StatusOf(kServiceName).dwProcessId;
        ASSERT_NE(pid, 0u);
        if (killed)
            ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        else
            StopNamedService(kServiceName);
        // Whether stopped or killed, the service must end up shown as stopped.
        EXPECT_TRUE(WaitForState(kServiceName, SERVICE_STOPPED)) << killed;
        EXPECT_FALSE(IsServiceRunning(kServiceName));
        // The service is this test's child (the test is its subreaper): reaping it shows it
        // has ended.
        EXPECT_TRUE(WaitFor([pid] {
            int status = 0;
            // WNOHANG keeps each poll from blocking, and a return equal to the pid shows the child
            // was reaped.
            return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid);
        })) << killed;
        EXPECT_EQ(StatusOf(kServiceName).dwProcessId, 0u);
        if (killed) {
            // The killed service could not close its blocks and mutex; the next object made
            // and closed in the root sweeps them away, so nothing of the root stays behind.
            { TSharedMemory block(kHandleBlockName, kHandleBlockSize); }
            EXPECT_EQ(SharedObjectsOfRoot(), 0u);
        }
    }
}

TEST(EventCommand, FillsTheBlockAndSendsTheCode) {
    ServiceRoot root;
    FakeController controller;
    struct Case {
        std::string arguments;
        Event event;
    };
    // Items of codes 3, 5 and 6 are joined with commas, and an item holding a blank or a quote is
    // quoted, with inner quotes doubled. 300 bytes are cut to 254, and code 9 has no block, so it
    // arrives with empty text.
    const Case cases[] = {
        {"0 hello world", {0, "hello world"}},
        {"1", {1, ""}},
        {"2", {2, ""}},
        {"3 127.0.0.1 7 'since noon'", {3, "127.0.0.1,7,\"since noon\""}},
        {"4 7", {4, "7"}},
        {"5 7 anonymous", {5, "7,anonymous"}},
        {"6 7 'LIST -la'", {6, "7,\"LIST -la\""}},
        {"6 7 'say \"hi\"'", {6, "7,\"say \"\"hi\"\"\""}},
        {"0 " + std::string(300, 'x'), {0, std::string(254, 'x')}},
        {"9", {9, ""}},
    };
    for (const Case& c : cases) {
        std::size_t before = controller.Events().size();
        EXPECT_EQ(RunCommand(std::string(TW_EVENT) + " " + c.arguments), 0) << c.arguments;
        std::vector<Event> events = controller.Events();
        // Exactly one event per run, so each command's event is the last one recorded.
        ASSERT_EQ(events.size(), before + 1) << c.arguments;
        EXPECT_EQ(events.back(), c.event) << c.arguments;
    }
    // A code that is not a number, or no code at all, is misuse and exits with 2.
    EXPECT_EQ(RunCommand(std::string(TW_EVENT) + " x 2>/dev/null"), 2);
    EXPECT_EQ(RunCommand(std::string(TW_EVENT) + " 2>/dev/null"), 2);
}

TEST(EventCommand, FailsAtOnceWithoutALiveController) {
    ServiceRoot root;
    // No controller ever: "RUDARA" holds 0.
    EXPECT_EQ(RunCommand(std::string(TW_EVENT) + " 0 lost 2>/dev/null"), 1);
    // Keeps the handle after the controller is destroyed, so it names a window that no longer
    // exists.
    HWND gone = 0;
    {
        FakeController controller;
        gone = controller.Window();
    }
    TEventSender sender;
    TSharedMemory handle("RUDARA", 4);
    std::memcpy(handle.Data(), &gone, 4);
    EXPECT_FALSE(sender.Send(secLogLine, "lost"));
    // A stale handle fails with the same error as a zero one.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    std::string err = root.Path() + "/err.txt";
    EXPECT_EQ(RunCommand(std::string(TW_EVENT) + " 0 lost 2>" + err), 1);
    // The command prints the message text for that error.
    EXPECT_NE(ReadFileBytes(err).find("Invalid window handle"), std::string::npos);
}

TEST(EventChannel, TextsAreCutToTheBlockWithoutSplittingACharacter) {
    const std::string e = "\xC3\xA9"; // a two-byte character
    struct Case {
        std::string text;
        std::size_t size;
    };
    // 251 'a' plus a three-byte character end at byte 254, so only the trailing "b" is dropped.
    // With 252 'a', the character would end at 255, so it is dropped whole and 252 bytes remain.
    const Case cases[] = {
        {"", 0},
        {std::string(254, 'a'), 254},
        {std::string(255, 'a'), 254},
        {std::string(253, 'a') + e, 253}, // the character would end past byte 254
        {std::string(252, 'a') + e, 254}, // it ends exactly there
        {std::string(251, 'a') + "\xE2\x82\xAC" + "b", 254},
        {std::string(252, 'a') + "\xE2\x82\xAC", 252},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutEventText(c.text).size(), c.size) << c.text.size();
}

TEST(EventChannel, DailyLogFileNames) {
    std::tm day{};
    day.tm_year = 2026 - 1900;
    // tm_mon counts from 0, so 11 appears as "12" in the name.
    day.tm_mon = 11;
    day.tm_mday = 6;
    EXPECT_EQ(DailyLogFileName("/srv/ftp/", day), "/srv/ftp/_logs/20261206.txt");
    day.tm_year = 999 - 1900;
    day.tm_mon = 0;
    day.tm_mday = 1;
    // An empty program directory yields a relative path.
    EXPECT_EQ(DailyLogFileName("", day), "_logs/09990101.txt");
}

TEST(FtpService, CarriesTheVersionBlockTheControllerShows) {
    TmsVersionInfo info;
    info.SetFileName(TW_FTPDSERV);
    EXPECT_EQ(info.ProductName(), "Tarnwick FTP Server");
    EXPECT_FALSE(info.FileVersion().empty());
    EXPECT_FALSE(info.ProductVersion().empty());
    EXPECT_FALSE(info.LegalCopyright().empty());
    // rfind starting at position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(info.FileVersion().rfind(info.ProductVersion(), 0), 0u)
        << "the product version is the start of the file version";
}

TEST(Setup, WritesTheProgramPathAndNothingElse) {
    ServiceRoot root;
    struct Case {
        std::string argument;
        std::string stored;
    };
    // Repeated trailing slashes collapse to one, and the root stays "/".
    const Case cases[] = {
        {"/opt/tarnwick", "/opt/tarnwick/"},
        {"/opt/tarnwick//", "/opt/tarnwick/"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunCommand(std::string(TW_SETUP) + " " + c.argument + " >/dev/null"), 0);
        EXPECT_EQ(TServerRegistry(kFtpServerKey).GetProgramPath(), c.stored) << c.argument;
    }
    // Without an argument: the directory of the setup tool itself.
    std::string self = TW_SETUP;
    EXPECT_EQ(RunCommand(self + " >/dev/null"), 0);
    // The tool's own directory is stored with its trailing slash.
    EXPECT_EQ(TServerRegistry(kFtpServerKey).GetProgramPath(), self.substr(0, self.rfind('/') + 1));
    // A relative argument is resolved against the working directory.
    EXPECT_EQ(ProgramDirectoryText("relative"), ProgramDirectoryText(".") + "relative/");
    EXPECT_EQ(ProgramDirectoryText("/opt/./a/../tarnwick"), "/opt/tarnwick/");

    std::string hive = ReadFileBytes(root.Path() + "/registry/HKEY_LOCAL_MACHINE.reg");
    std::size_t values = 0;
    // Counts the lines starting with a quote, each one a value in the saved hive; setup must have
    // written exactly one.
    for (std::size_t at = hive.find("\n\""); at != std::string::npos;
         at = hive.find("\n\"", at + 1))
        ++values;
    EXPECT_EQ(values, 1u) << hive;
    EXPECT_NE(hive.find("\"Program Path\"="), std::string::npos) << hive;
}

TEST(Setup, FailsWithoutWriteAccessToTheRegistry) {
    ServiceRoot root;
    EXPECT_EQ(RunCommand(std::string(TW_SETUP) + " /opt/first >/dev/null"), 0);
    ::chmod(root.Path().c_str(), 0755);
    EXPECT_EQ(RunAsNobody([] {
                  try {
                      InstallProduct("/opt/second");
                      return 1;
                  } catch (const Exception&) {
                      // The lambda returns 0 only when InstallProduct raises.
                      return 0;
                  }
              }),
              0);
    // The failed run leaves the earlier value in place.
    EXPECT_EQ(TServerRegistry(kFtpServerKey).GetProgramPath(), "/opt/first/");
}

} // namespace
} // namespace tw
