#pragma once
// The program's command line: without arguments the window as it always was; with them the modes an
// administrator or a script uses (a quiet install, a passive one, an offline layout, the list of builds),
// the build to take, the installer's own arguments and where the log goes.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/UpdateSW.h"

enum class TRunMode {
    Window,   // no mode argument: the window as it always was
    Help,     // --help, -h
    Version,  // --version
    List,     // --list
    Quiet,    // --quiet: no window, no question
    Passive,  // --passive: the window, starting at once, asking nothing, closing at the end
    Layout,   // --layout DIR: the build verified into DIR, nothing installed
};

struct TCommandLine {
    TRunMode mode = TRunMode::Window;
    bool quiet = false;                          // --quiet (with --layout: no window either)
    std::optional<std::string> build;            // --build a.b.c.d
    std::optional<std::string> installerArgs;    // --installer-args TEXT, as given
    std::string layoutFolder;                    // --layout DIR
    std::optional<std::string> logFile;          // --log FILE
};

// What went wrong with the arguments, in one line for standard error.
struct TCommandLineError {
    std::string reason;
};

// Reads the arguments after the program's name. Options take their value as the next argument or after
// "=" ("--log=FILE").
std::variant<TCommandLine, TCommandLineError> ParseCommandLine(const std::vector<std::string>& arguments);

// True for the modes that open no window at all, and so need no display.
bool RunsWithoutWindow(const TCommandLine& commandLine);

// The usage text of --help, with the exit codes.
std::string UsageText();

// The build a.b.c.d as the four numbers of a catalogue entry; nothing for any other text.
std::optional<std::vector<int>> ParseBuildNumber(std::string_view text);

// The build an unattended run takes among those listed for this machine, in list order: the first listed
// (the one the window preselects), or with --build the first listed of those numbers. Its position in
// listed; nothing when no listed build fits.
std::optional<std::size_t> ChosenBuild(const std::vector<const TSVUpdateSW*>& listed,
                                       const std::optional<std::string>& build);
