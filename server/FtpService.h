// The body of the FTP service, apart from the service dispatcher: it reads its settings,
// keeps its log (to the controller over the event channel and, with "Log to File" on, to the
// daily log file) and reports its start and stop. The FTP protocol itself is not served yet;
// the service says which port it will listen on.
#pragma once

#include "server/EventChannel.h"
#include "settings/FTPServerRegistry.h"

#include <ctime>
#include <memory>
#include <string>

namespace tw {

// The settings key the service shares with the controller.
constexpr const char* kFtpServerKey = "\\Software\\Tarnwick\\FTP Server";

// programDirectory + "_logs/" + yyyymmdd + ".txt" for the local date of day.
std::string DailyLogFileName(const std::string& programDirectory, const std::tm& day);

class TFtpService {
public:
    // Opens the event blocks, the registry lock and the settings; raises when one of them
    // cannot be had. sendTimeoutMs bounds each send to a controller that does not answer.
    explicit TFtpService(DWORD sendTimeoutMs = 3000);
    ~TFtpService();
    TFtpService(const TFtpService&) = delete;
    TFtpService& operator=(const TFtpService&) = delete;

    // One log line: to the controller (event code 0) and, when "Log to File" is on, appended
    // to today's log file as "yyyy-mm-dd hh:mm:ss - text". Never fails: a controller that is
    // gone or does not answer, or a log file that cannot be written, is passed over (a send
    // given up for time goes into the log file).
    void Log(const std::string& text);
    // Log lines about the start, then event code 1; call once the service runs.
    void Started();
    // A log line about the stop, then event code 2.
    void Stopping();

    const std::string& ProgramDirectory() const { return FProgramDirectory; }

private:
    void SendEvent(WPARAM code, const std::string& text);
    void AppendToLogFile(const std::string& text);

    std::unique_ptr<TEventSender> FEvents;
    std::unique_ptr<TServerRegistry> FSettings;
    std::string FProgramDirectory;
};

} // namespace tw
