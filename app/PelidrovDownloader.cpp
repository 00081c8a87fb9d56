// Program entry: reads the command line, opens the run's log, and runs the window or one of the modes
// that run without it.
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConsoleModes.h"
#include "app/ExitCodes.h"
#include "app/Main.h"
#include "app/VersionInfo.h"
#include "lang/LanguageChoice.h"
#include "lang/Translate.h"
#include "log/RunLog.h"
#include "platform/Console.h"
#include "platform/Locale.h"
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

namespace {

// Opens the run's log and writes its first lines: every run has one, a refused command line included,
// so that a deployment's helpdesk can see why a run ended at once.
void OpenRunLog(const std::optional<std::string>& logFile, const std::vector<std::string>& arguments, bool console) {
    std::string why;
    const std::string log = runlog::Open(logFile.value_or(std::string()), &why);
    if (log.empty() && console)
        std::fprintf(stderr, "PelidrovDownloader: %s\n",
                     lang::TrFormat("the run's log cannot be written (%1); the run goes on without it.", {why}).c_str());
    runlog::Write("PelidrovDownloader " + std::string(ProgramVersion()) + " on " + platform::SystemDescription());
    runlog::Write("arguments: " + LoggedArguments(arguments));
    runlog::Write("language " + lang::Current().Code());
}

int UsageError(const std::string& reason) {
    runlog::Write("wrong arguments: " + reason);
    runlog::Write("exit code " + std::to_string(kExitUsage));
    runlog::Close();
    std::fprintf(stderr, "PelidrovDownloader: %s\n\n%s", reason.c_str(), UsageText().c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // The user's language first: a refused command line is explained in it too.
    lang::SetLanguage(lang::ChooseLanguage(platform::UserLanguagePreferences()));
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = ParseCommandLine(arguments);
    if (const auto* error = std::get_if<TCommandLineError>(&parsed)) {
        platform::AttachParentConsole();
        OpenRunLog(std::nullopt, arguments, true);
        return UsageError(error->reason);
    }
    const TCommandLine& commandLine = std::get<TCommandLine>(parsed);
    if (RunsWithoutWindow(commandLine)) platform::AttachParentConsole();
    OpenRunLog(commandLine.logFile, arguments, RunsWithoutWindow(commandLine));
    // On POSIX the installer's arguments are split into words: a quote left open is refused now rather
    // than when the installer is to start.
    if (commandLine.installerArgs && !platform::ParametersAccepted(*commandLine.installerArgs)) {
        platform::AttachParentConsole();
        return UsageError(lang::Tr("--installer-args leaves a quote open or ends in a lone backslash"));
    }
    if (commandLine.mode == TRunMode::Help || commandLine.mode == TRunMode::Version) {
        if (commandLine.mode == TRunMode::Help)
            std::fputs(UsageText().c_str(), stdout);
        else
            std::printf("PelidrovDownloader %s\n", std::string(ProgramVersion()).c_str());
        runlog::Write("exit code 0");
        runlog::Close();
        return kExitSuccess;
    }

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
