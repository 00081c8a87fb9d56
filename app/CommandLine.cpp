/*
 * Turns the program's arguments into a run mode plus its options, or into one translated error
 * line. ParseCommandLine reads each argument in turn, records flags and option values, and then
 * checks how they combine before it picks the mode. ParseBuildNumber serves twice: it checks the
 * text of --build while parsing, and ChosenBuild uses it later to match that text against
 * catalogue entries. RunsWithoutWindow tells from the parsed line whether a display is needed.
 * UsageText holds the help text.
 */
#include "app/CommandLine.h"

#include <charconv>

#include "app/ExitCodes.h"
#include "lang/Translate.h"

namespace {

// Lets each failing branch return a plain reason straight into the variant or optional it fills.
TCommandLineError Error(std::string reason) { return TCommandLineError{std::move(reason)}; }

}  // namespace

std::optional<std::vector<int>> ParseBuildNumber(std::string_view text) {
    std::vector<int> numbers;
    for (;;) {
        const std::size_t dot = text.find('.');
        // With no dot left, find yields npos and substr takes the rest of the text.
        const std::string_view part = text.substr(0, dot);
        // Decimal digits, with a minus sign for the negative numbers a catalogue may hold.
        const std::size_t sign = part.starts_with('-') ? 1 : 0;
        // Rejects an empty part, a lone "-", and any "+", space or other non-digit after the sign.
        if (part.size() == sign || part.find_first_not_of("0123456789", sign) != std::string_view::npos)
            return std::nullopt;
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // A part too large for int, such as "99999999999", fails here with result_out_of_range.
        if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        numbers.push_back(value);
        if (dot == std::string_view::npos) break;
        // A trailing dot, as in "1.2.3.4.", leaves an empty part for the next turn, which is then
        // rejected.
        text.remove_prefix(dot + 1);
    }
    if (numbers.size() != 4) return std::nullopt;
    return numbers;
}

std::optional<std::size_t> ChosenBuild(const std::vector<const TSVUpdateSW*>& listed,
                                       const std::optional<std::string>& build) {
    // Without --build the first listed entry is taken, or nothing when the list is empty.
    if (!build) return listed.empty() ? std::nullopt : std::optional<std::size_t>(0);
    const std::optional<std::vector<int>> wanted = ParseBuildNumber(*build);
    if (!wanted) return std::nullopt;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const TSVUpdateSW& entry = *listed[i];
        // Fields are compared in the same order ParseBuildNumber reads them, and the first equal
        // entry wins.
        if (std::vector<int>{entry.VMajor, entry.VMinor, entry.VRelease, entry.VBuild} == *wanted) return i;
    }
    return std::nullopt;
}

std::variant<TCommandLine, TCommandLineError> ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine line;
    bool help = false, version = false, list = false, quiet = false, passive = false, layout = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Copied because an inline value is cut off the name below.
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Only double-dash names split at "=", so "-h=x" stays whole and is reported as an unknown
        // argument.
        if (name.starts_with("--")) {
            if (const std::size_t equals = name.find('='); equals != std::string::npos) {
                // "--log=run.txt" gives name "--log" and value "run.txt"; "--log=" gives an empty
                // value, which is rejected further down.
                inlineValue = name.substr(equals + 1);
                name.resize(equals);
            }
        }
        // A flag accepts no "=value" and appears at most once; it marks its own seen variable.
        const auto flag = [&](bool& seen) -> std::optional<TCommandLineError> {
            if (inlineValue) return Error(lang::TrFormat("%1 takes no value", {name}));
            if (seen) return Error(lang::TrFormat("%1 is given twice", {name}));
            seen = true;
            return std::nullopt;
        };
        // Without an inline value it consumes the next argument by advancing i, whatever that
        // argument is: "--log --quiet" names a log file "--quiet".
        const auto value = [&](const std::string& what) -> std::variant<std::string, TCommandLineError> {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= arguments.size()) return Error(lang::TrFormat("%1 needs %2", {name, what}));
            return arguments[++i];
        };
        std::optional<TCommandLineError> error;
        if (name == "--help" || name == "-h") {
            error = flag(help);
        } else if (name == "--version") {
            error = flag(version);
        } else if (name == "--list") {
            error = flag(list);
        } else if (name == "--quiet") {
            error = flag(quiet);
        } else if (name == "--passive") {
            error = flag(passive);
        } else if (name == "--build" || name == "--installer-args" || name == "--layout" || name == "--log") {
            // --layout has no optional member, so its target is null and the layout variable
            // records both that it was seen and the mode.
            std::optional<std::string>* target = name == "--build"            ? &line.build
                                                 : name == "--installer-args" ? &line.installerArgs
                                                 : name == "--log"            ? &line.logFile
                                                                              : nullptr;
            const bool seen = target ? target->has_value() : layout;
            // A repeated valued option is refused before its value is read.
            if (seen) return Error(lang::TrFormat("%1 is given twice", {name}));
            const std::string what = name == "--build"            ? lang::Tr("a build number (a.b.c.d)")
                                     : name == "--installer-args" ? lang::Tr("the installer's arguments")
                                     : name == "--layout"         ? lang::Tr("a folder")
                                                                  : lang::Tr("a file name");
            auto given = value(what);
            if (auto* failure = std::get_if<TCommandLineError>(&given)) return *failure;
            std::string text = std::get<std::string>(std::move(given));
            // An empty value also fails here, because ParseBuildNumber rejects an empty part.
            if (name == "--build" && !ParseBuildNumber(text))
                return Error(lang::TrFormat("--build takes a build number of four parts, such as 9.0.3.21, not \"%1\"", {text}));
            // An empty --installer-args is accepted as given.
            if ((name == "--layout" || name == "--log") && text.empty())
                return Error(lang::TrFormat("%1 needs %2", {name, what}));
            if (target) {
                *target = std::move(text);
            } else {
                layout = true;
                line.layoutFolder = std::move(text);
            }
        } else {
            // Reports the argument as typed, including any "=value".
            return Error(lang::TrFormat("unknown argument \"%1\"", {arguments[i]}));
        }
        // The first bad argument ends parsing, so later arguments go unchecked.
        if (error) return *error;
    }
    // Help and the version answer whatever else is given.
    if (help) {
        // Help is checked before version and before the combination rules, so "--help --quiet
        // --passive" still prints help.
        line.mode = TRunMode::Help;
        return line;
    }
    if (version) {
        line.mode = TRunMode::Version;
        return line;
    }
    if (quiet && passive) return Error(lang::Tr("--quiet and --passive exclude each other"));
    // --list with any mode, build or installer arguments is refused.
    if (list && (quiet || passive || layout || line.build || line.installerArgs))
        return Error(lang::Tr("--list only prints the builds; it takes no other mode, build or installer arguments"));
    if (layout && line.installerArgs) return Error(lang::Tr("--layout installs nothing, so it takes no --installer-args"));
    // --build is refused unless an unattended mode or --layout is also given.
    if (line.build && !(quiet || passive || layout))
        return Error(lang::Tr("--build chooses the build of --quiet, --passive or --layout; in the window the user chooses"));
    // Kept apart from mode because Layout takes precedence over Quiet; RunsWithoutWindow reads it
    // for layouts.
    line.quiet = quiet;
    // Precedence is list, then layout, then quiet, then passive: "--passive --layout D" becomes
    // Layout with quiet false, and so opens the window.
    line.mode = list      ? TRunMode::List
                : layout  ? TRunMode::Layout
                : quiet   ? TRunMode::Quiet
                : passive ? TRunMode::Passive
                          : TRunMode::Window;
    return line;
}

bool RunsWithoutWindow(const TCommandLine& commandLine) {
    switch (commandLine.mode) {
        case TRunMode::Help:
        case TRunMode::Version:
        case TRunMode::List:
        case TRunMode::Quiet:
            return true;
        case TRunMode::Layout:
            // A layout needs the window unless --quiet was also given.
            return commandLine.quiet;
        case TRunMode::Window:
        case TRunMode::Passive:
            return false;
    }
    // Reached only for a mode value that no case names.
    return false;
}

std::string UsageText() {
    // In four blocks, each translated as a whole: a translation keeps the columns of its block.
    return lang::Tr("Usage: PelidrovDownloader [MODE] [OPTIONS]\n"
           "Installs Pelidrov DTF: fetches the update catalogue, downloads the chosen build, checks it and runs\n"
           "its installer. Without arguments the window opens and the user chooses.\n") +
           "\n" +
           lang::Tr("Modes:\n"
           "  --quiet             no window and no question: downloads the build the window would preselect\n"
           "                      (or the one --build names), runs its installer and waits for it\n"
           "  --passive           the window, but it starts at once, asks nothing and closes at the end\n"
           "  --layout DIR        downloads and checks the build into DIR and installs nothing (an offline\n"
           "                      copy); a file already there with the right checksum is kept\n"
           "                      (with --quiet: no window)\n"
           "  --list              prints the builds this machine would be offered, one a line: version,\n"
           "                      x64 or x32, link, sha256=<checksum> or -\n"
           "  --help, -h          prints this text\n"
           "  --version           prints the program's version\n") +
           "\n" +
           lang::Tr("Options:\n"
           "  --build a.b.c.d     the build to take (with --quiet, --passive or --layout)\n"
           "  --installer-args \"TEXT\"\n"
           "                      the installer's command line\n"
           "  --log FILE          writes the run's log to FILE instead of the log folder\n") +
           "\n" +
           lang::Tr("Exit codes: 0 success; with --quiet and --passive the installer's own exit code once it ran;\n"
           "  2 wrong arguments; 10 catalogue not available; 11 catalogue not verified;\n"
           "  12 no build for this machine, or the named build is not listed; 20 download failed;\n"
           "  21 checksum mismatch; 22 not enough disk space, or the file could not be written;\n"
           "  30 the installer could not be started; 40 cancelled.\n");
}
