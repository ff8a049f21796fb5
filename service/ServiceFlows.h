// The controller's service flows: the check at start-up and the actions Register Service,
// Unregister Service, Start and Stop. They talk to the main window only through
// IServiceFlowsHost, so the window just wires them and tests drive them without one.
// Errors of the service operations propagate to the caller (the window's error box), and
// the steps after a failing one are skipped; only setting the description swallows them.
#pragma once

#include <string>

namespace tw {

// The service as the controller installs it.
inline constexpr const char* kServiceName = "zaDOZIridizIzer";
inline constexpr const char* kServiceDisplayName = "Tarnwick FTP Server";
inline constexpr const char* kServiceDescription = "Provides File Transfer Protocol Service";
inline constexpr const char* kServiceExecutable = "ftpdserv.exe";

// The window's actions the flows enable and disable.
enum class TServiceAction { Start, Stop, RegisterService, UnregisterService };

class IServiceFlowsHost {
public:
    virtual ~IServiceFlowsHost() = default;
    // Adds a line to the log view (the window puts the date and time in front).
    virtual void AddLogLine(const std::string& text) = 0;
    virtual void SetActionEnabled(TServiceAction action, bool enabled) = 0;
    // A warning with the buttons Yes and No (line breaks are carriage returns); true on Yes.
    virtual bool AskWarningYesNo(const std::string& text) = 0;
};

class TServiceFlows {
public:
    // programDirectory: the "Program Path" read at start-up; the executable is that text
    // followed directly by "ftpdserv.exe".
    TServiceFlows(IServiceFlowsHost& host, std::string programDirectory);

    std::string ExecutablePath() const { return FProgramDirectory + kServiceExecutable; }

    void CheckService();
    void FileRegisterServiceActionExecute();
    void FileUnregisterServiceActionExecute();
    void FileStartActionExecute();
    void FileStopActionExecute();

    static constexpr const char* RegisteredText = "Service has been successfully registered";
    static constexpr const char* UnregisteredText = "Service has been successfully unregistered";
    static constexpr const char* RunningText = "Service is running";
    static constexpr const char* StoppedText = "Service is stopped";
    static constexpr const char* UnregisterQuestion =
        "If you unregister the service, it will not run\r"
        "when you start Windows next time.\r"
        "Do you want to proceed?";

private:
    void Install();
    void DescribeQuietly();

    IServiceFlowsHost& FHost;
    std::string FProgramDirectory;
};

} // namespace tw
