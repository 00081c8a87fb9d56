// The command line: every mode and option, the combinations that make no sense refused with a reason,
// and build numbers.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One row of the ModesAndOptions table: the arguments, the mode and window flag expected, then the
// fields expected after parsing in declaration order. The fields a row leaves out stay absent,
// empty or false. For example, {{"--list", "--log", "run.log"}, TRunMode::List, true, {}, {}, {},
// "run.log"} expects no build, no installer arguments and no layout folder, and expects "run.log"
// as the log.
struct LineCase {
    std::vector<std::string> arguments;
    TRunMode mode;
    bool windowless;
    std::optional<std::string> build = {};
    std::optional<std::string> installerArgs = {};
    std::string layout = {};
    std::optional<std::string> log = {};
    bool quiet = false;
};

TEST(CommandLine, ModesAndOptions) {
    // Each row must parse without error. The rows cover the default window mode, each mode alone,
    // options in both the "--opt value" and "--opt=value" forms, and values that look like
    // options.
    const LineCase cases[] = {
        {{}, TRunMode::Window, false},
        {{"--help"}, TRunMode::Help, true},
        {{"-h"}, TRunMode::Help, true},
        {{"--quiet", "--help"}, TRunMode::Help, true},  // help answers whatever else is given
        {{"--version"}, TRunMode::Version, true},
        {{"--list"}, TRunMode::List, true},
        {{"--list", "--log", "run.log"}, TRunMode::List, true, {}, {}, {}, "run.log"},
        {{"--quiet"}, TRunMode::Quiet, true, {}, {}, {}, {}, true},
        {{"--quiet", "--build", "9.0.3.21", "--installer-args", "/S /D=C:\\P"}, TRunMode::Quiet, true, "9.0.3.21",
         "/S /D=C:\\P", {}, {}, true},
        {{"--build=9.0.3.21", "--passive"}, TRunMode::Passive, false, "9.0.3.21"},
        {{"--passive", "--installer-args="}, TRunMode::Passive, false, {}, ""},
        {{"--layout", "/srv/offline"}, TRunMode::Layout, false, {}, {}, "/srv/offline"},
        {{"--layout=/srv/offline", "--quiet", "--build", "-1.0.0.7"}, TRunMode::Layout, true, "-1.0.0.7", {},
         "/srv/offline", {}, true},
        {{"--installer-args", "--quiet"}, TRunMode::Window, false, {}, "--quiet"},  // a value, not a mode
        {{"--log", "C:\\logs\\x.log"}, TRunMode::Window, false, {}, {}, {}, "C:\\logs\\x.log"},
    };
    for (const LineCase& c : cases) {
        std::string text;
        // Joins the arguments with a trailing space each, only to name the row in failure
        // messages.
        for (const std::string& a : c.arguments) text += a + " ";
        const auto result = ParseCommandLine(c.arguments);
        // The streamed message is evaluated only when the assertion fails, so std::get reads the
        // error's reason only when the result really is an error. ASSERT also stops the whole test
        // at the first row that fails to parse.
        ASSERT_TRUE(std::holds_alternative<TCommandLine>(result)) << text << ": " << std::get<TCommandLineError>(result).reason;
        const TCommandLine& line = std::get<TCommandLine>(result);
        EXPECT_EQ(line.mode, c.mode) << text;
        EXPECT_EQ(RunsWithoutWindow(line), c.windowless) << text;
        // Help and Version rows compare only the mode and the window flag; their other fields are
        // not checked.
        if (c.mode == TRunMode::Help || c.mode == TRunMode::Version) continue;
        EXPECT_EQ(line.build, c.build) << text;
        EXPECT_EQ(line.installerArgs, c.installerArgs) << text;
        EXPECT_EQ(line.layoutFolder, c.layout) << text;
        EXPECT_EQ(line.logFile, c.log) << text;
        EXPECT_EQ(line.quiet, c.quiet) << text;
    }
}

TEST(CommandLine, MisusedArgumentsAreRefusedWithAReason) {
    // Each case pairs an argument list with the exact reason text expected, so any rewording of a
    // message must be made here too.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--silent"}, "unknown argument \"--silent\""},
        {{"setup.exe"}, "unknown argument \"setup.exe\""},
        {{"--quiet", "--passive"}, "--quiet and --passive exclude each other"},
        {{"--quiet", "--quiet"}, "--quiet is given twice"},
        {{"--log", "a", "--log", "b"}, "--log is given twice"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--build"}, "--build needs a build number (a.b.c.d)"},
        {{"--quiet", "--build", "9.0.3"}, "--build takes a build number of four parts, such as 9.0.3.21, not \"9.0.3\""},
        {{"--quiet", "--build", "9.0.3.x"}, "--build takes a build number of four parts, such as 9.0.3.21, not \"9.0.3.x\""},
        {{"--build", "9.0.3.21"}, "--build chooses the build of --quiet, --passive or --layout; in the window the user chooses"},
        {{"--layout"}, "--layout needs a folder"},
        {{"--layout="}, "--layout needs a folder"},
        {{"--log"}, "--log needs a file name"},
        {{"--layout", "d", "--installer-args", "/S"}, "--layout installs nothing, so it takes no --installer-args"},
        {{"--list", "--quiet"}, "--list only prints the builds; it takes no other mode, build or installer arguments"},
    };
    for (const auto& [arguments, reason] : cases) {
        const auto result = ParseCommandLine(arguments);
        // front() is safe here because every case has at least one argument.
        ASSERT_TRUE(std::holds_alternative<TCommandLineError>(result)) << arguments.front();
        EXPECT_EQ(std::get<TCommandLineError>(result).reason, reason);
    }
}

TEST(CommandLine, BuildNumbers) {
    // A build number is exactly four decimal ints separated by dots. A leading minus is accepted,
    // and so is the largest int, 2147483647.
    EXPECT_EQ(ParseBuildNumber("9.0.3.21"), (std::vector<int>{9, 0, 3, 21}));
    EXPECT_EQ(ParseBuildNumber("-1.0.0.2147483647"), (std::vector<int>{-1, 0, 0, 2147483647}));
    // The refused inputs are: too few or too many parts, an empty part at the start, middle or
    // end, one past the int range, a plus sign, trailing whitespace, a lone minus and a hex
    // prefix.
    for (const char* bad : {"", "9", "9.0.3", "9.0.3.21.1", "9..3.21", "9.0.3.", ".9.0.3", "9.0.3.2147483648", "9.+0.3.1",
                            "9.0.3.1 ", "-.0.0.1", "0x9.0.0.1"})
        EXPECT_EQ(ParseBuildNumber(bad), std::nullopt) << bad;
}

TEST(CommandLine, TheChosenBuildIsTheFirstListedOrTheFirstOfTheNamedNumbers) {
    const auto build = [](int a, int b, int c, int d) {
        TSVUpdateSW entry;
        entry.VMajor = a, entry.VMinor = b, entry.VRelease = c, entry.VBuild = d;
        return entry;
    };
    const TSVUpdateSW newest = build(9, 0, 3, 21), older = build(9, 0, 2, 15), again = build(9, 0, 2, 15);
    const std::vector<const TSVUpdateSW*> listed = {&newest, &older, &again};
    // With no number named, the first listed build, index 0, is chosen.
    EXPECT_EQ(ChosenBuild(listed, std::nullopt), std::optional<std::size_t>(0));
    EXPECT_EQ(ChosenBuild(listed, std::string("9.0.2.15")), std::optional<std::size_t>(1));  // the first of two
    // A number that matches no entry gives nothing rather than a nearby build.
    EXPECT_EQ(ChosenBuild(listed, std::string("9.0.3.20")), std::nullopt);
    EXPECT_EQ(ChosenBuild({}, std::nullopt), std::nullopt);
    EXPECT_EQ(ChosenBuild({}, std::string("9.0.3.21")), std::nullopt);
}

TEST(CommandLine, UsageNamesEveryModeAndExitCode) {
    const std::string usage = UsageText();
    // Plain substring checks against the usage text. The leading space in " 2 wrong" keeps it from
    // matching a longer code that ends in 2.
    for (const char* word : {"--quiet", "--passive", "--layout DIR", "--list", "--help", "--version", "--build a.b.c.d",
                             "--installer-args", "--log FILE", " 2 wrong", "10 catalogue", "11 catalogue", "12 no build",
                             "20 download", "21 checksum", "22 not enough", "30 the installer", "40 cancelled"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

}  // namespace
