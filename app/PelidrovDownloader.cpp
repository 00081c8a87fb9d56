// Program entry: reads the command line, opens the run's log, and runs the window or one of the modes
// that run without it.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConsoleModes.h"
#include "app/ExitCodes.h"
#include "app/Main.h"
#include "app/VersionInfo.h"
#include "log/RunLog.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "platform/SystemInfo.h"
#include "widgets/Application.h"

namespace {

// The arguments as the log shows them: the installer's arguments may hold a licence key or a password,
// so only their length is written.
std::string LoggedArguments(const std::vector<std::string>& arguments) {
    std::string text;
    bool installerArgs = false;
    for (const std::string& argument : arguments) {
        if (!text.empty()) text += ' ';
        if (installerArgs) {
            text += "(" + std::to_string(argument.size()) + " characters)";
        } else if (argument.starts_with("--installer-args=")) {
            text += "--installer-args=(" + std::to_string(argument.size() - 17) + " characters)";
        } else {
            text += argument;
        }
        installerArgs = argument == "--installer-args";
    }
    return text.empty() ? "(none)" : text;
}

int RunWindow(const TCommandLine& commandLine) {
    Application().Initialize();
    Application().MainFormOnTaskBar = true;
    FormMain = new TFormMain();
    FormMain->SetCommandLine(commandLine);
    Application().Run(*FormMain);
    // Without arguments the window's exit status is 0, whatever happened; unattended, what happened.
    const int code = FormMain->Unattended() ? FormMain->ExitCode : kExitSuccess;
    delete FormMain;
    FormMain = nullptr;
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = ParseCommandLine(arguments);
    if (const auto* error = std::get_if<TCommandLineError>(&parsed)) {
        platform::AttachParentConsole();
        std::fprintf(stderr, "PelidrovDownloader: %s\n\n%s", error->reason.c_str(), UsageText().c_str());
        return kExitUsage;
    }
    const TCommandLine& commandLine = std::get<TCommandLine>(parsed);
    // On POSIX the installer's arguments are split into words: a quote left open is refused now rather
    // than when the installer is to start.
    if (commandLine.installerArgs && !platform::ParametersAccepted(*commandLine.installerArgs)) {
        platform::AttachParentConsole();
        std::fprintf(stderr, "PelidrovDownloader: --installer-args leaves a quote open or ends in a lone backslash\n\n%s",
                     UsageText().c_str());
        return kExitUsage;
    }
    if (RunsWithoutWindow(commandLine)) platform::AttachParentConsole();
    if (commandLine.mode == TRunMode::Help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitSuccess;
    }
    if (commandLine.mode == TRunMode::Version) {
        std::printf("PelidrovDownloader %s\n", std::string(ProgramVersion()).c_str());
        return kExitSuccess;
    }

    std::string why;
    const std::string log = runlog::Open(commandLine.logFile.value_or(std::string()), &why);
    if (log.empty() && RunsWithoutWindow(commandLine))
        std::fprintf(stderr, "PelidrovDownloader: the run's log cannot be written (%s); the run goes on without it.\n",
                     why.c_str());
    runlog::Write("PelidrovDownloader " + std::string(ProgramVersion()) + " on " + platform::SystemDescription());
    runlog::Write("arguments: " + LoggedArguments(arguments));

    // A logout or a kill ends the program as its window's close does, with its files cleaned up.
    platform::CatchTerminationRequests();
    InitMachineArchitecture();
    int code = kExitSuccess;
    switch (commandLine.mode) {
        case TRunMode::List:
            code = RunListMode(commandLine);
            break;
        case TRunMode::Quiet:
            code = RunQuietMode(commandLine);
            break;
        case TRunMode::Layout:
            code = commandLine.quiet ? RunQuietMode(commandLine) : RunWindow(commandLine);
            break;
        default:
            code = RunWindow(commandLine);
            break;
    }
    runlog::Write("exit code " + std::to_string(code));
    runlog::Close();
    return code;
}
