#include "service/ServiceFlows.h"

#include "service/ServiceUtils.h"

#include <exception>

namespace tw {

TServiceFlows::TServiceFlows(IServiceFlowsHost& host, std::string programDirectory)
    : FHost(host), FProgramDirectory(std::move(programDirectory)) {}

void TServiceFlows::Install() {
    InstallService(kServiceName, kServiceDisplayName, ExecutablePath(), true);
}

// A service without a description works all the same: its failure is not the user's concern.
void TServiceFlows::DescribeQuietly() {
    try {
        SetServiceDescription(kServiceName, kServiceDescription);
    } catch (const std::exception&) {
    }
}

void TServiceFlows::CheckService() {
    if (!ServiceExists(kServiceName)) {
        Install();
        FHost.AddLogLine(RegisteredText);
        DescribeQuietly();
    }
    FHost.SetActionEnabled(TServiceAction::RegisterService, false);
    bool running = IsServiceRunning(kServiceName);
    FHost.SetActionEnabled(TServiceAction::Start, !running);
    FHost.SetActionEnabled(TServiceAction::Stop, running);
    FHost.AddLogLine(running ? RunningText : StoppedText);
}

void TServiceFlows::FileRegisterServiceActionExecute() {
    Install();
    FHost.AddLogLine(RegisteredText);
    FHost.SetActionEnabled(TServiceAction::RegisterService, false);
    FHost.SetActionEnabled(TServiceAction::UnregisterService, true);
    DescribeQuietly();
}

void TServiceFlows::FileUnregisterServiceActionExecute() {
    if (!FHost.AskWarningYesNo(UnregisterQuestion))
        return;
    UninstallService(kServiceName);
    FHost.AddLogLine(UnregisteredText);
    FHost.SetActionEnabled(TServiceAction::RegisterService, true);
    FHost.SetActionEnabled(TServiceAction::UnregisterService, false);
}

// Start and Stop leave the actions alone: the service's own reports of having started and
// stopped switch them.
void TServiceFlows::FileStartActionExecute() {
    StartNamedService(kServiceName);
}

void TServiceFlows::FileStopActionExecute() {
    StopNamedService(kServiceName);
}

} // namespace tw
