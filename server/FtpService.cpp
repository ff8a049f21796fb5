/*
 * Handles the FTP service's reporting. Log appends a line to the daily file and forwards it as
 * event 0 through the event sender, while Started and Stopping frame the service's life with log
 * lines followed by the start and stop events. The "Log to File" and port settings are read from
 * the shared key when they are needed. Failures in the settings, the event channel or the file are
 * absorbed, so the service keeps running.
 */
#include "server/FtpService.h"

#include "platform/Errors.h"
#include "platform/Files.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tw {

std::string DailyLogFileName(const std::string& programDirectory, const std::tm& day) {
    // %04d pads short years, so year 999 gives "0999". tm_mon counts from 0, so 11 gives "12".
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.txt", day.tm_year + 1900, day.tm_mon + 1,
                  day.tm_mday);
    return programDirectory + "_logs/" + name;
}

TFtpService::TFtpService(DWORD sendTimeoutMs)
    : FEvents(std::make_unique<TEventSender>(sendTimeoutMs)),
      FSettings(std::make_unique<TServerRegistry>(kFtpServerKey)),
      FProgramDirectory(FSettings->GetProgramPath()) {}

TFtpService::~TFtpService() {
    FSettings.reset();
    FEvents.reset();
}

void TFtpService::SendEvent(WPARAM code, const std::string& text) {
    // Only a timeout is written to the file; a controller that is gone is passed over silently.
    // The note goes through AppendToLogFile rather than Log, so it triggers no further send.
    if (!FEvents->Send(code, text) && GetLastError() == ERROR_TIMEOUT)
        AppendToLogFile(Format("The controller did not take event %u in time; it was given up",
                               static_cast<unsigned>(code)));
}

void TFtpService::AppendToLogFile(const std::string& text) {
    bool logToFile = false;
    try {
        // A setting that cannot be read counts as off.
        logToFile = FSettings->GetLogToFile();
    } catch (const std::exception&) {
    }
    if (!logToFile)
        return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::string path = DailyLogFileName(FProgramDirectory, local);
    // Called on every write, so a log directory that was removed comes back.
    ForceDirectories(FProgramDirectory + "_logs");
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + " - " + text + "\n";
    // O_APPEND makes each write land at the current end of the file, even with several writers.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write per line, so that lines of concurrent writers never interleave.
    if (::write(fd, line.data(), line.size()) < 0) {
    }
    ::close(fd);
}

void TFtpService::Log(const std::string& text) {
    AppendToLogFile(text);
    SendEvent(secLogLine, text);
}

void TFtpService::Started() {
    Log("FTP service started");
    // Port 21 stays when the setting cannot be read.
    std::uint16_t port = 21;
    try {
        port = FSettings->GetFTPPort();
    } catch (const std::exception&) {
    }
    Log(Format("The server will listen on port %u", static_cast<unsigned>(port)));
    // Sent after the log lines, so the controller receives them before the start event.
    SendEvent(secServerStarted, {});
}

void TFtpService::Stopping() {
    Log("FTP service stopped");
    SendEvent(secServerStopped, {});
}

} // namespace tw
