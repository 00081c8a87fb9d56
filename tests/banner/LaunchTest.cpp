// Starting the installer and waiting for it: real programs started from real files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "install/ExecuteAndWait.h"
#include "install/InstallText.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/HeldFile.h"
#include "platform/Process.h"
#include "platform/TargetFile.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class LaunchTest : public testsupport::TempDirTest {
protected:
    // A shell script, written without any execute bit as a download would be.
    std::string Script(const std::string& name, const std::string& body) {
        // The script comes out exactly 0644 (rw-r--r--), the starting point against which the
        // start test checks that only the owner's execute bit is added, giving 0744.
        const fs::path path = dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
        return path.string();
    }

    // Reading a file that does not exist gives an empty string, because the failed stream yields
    // an empty iterator range; the replaced-file test relies on this when it reports what ran.
    std::string Read(const std::string& name) { return ReadAt(dir / name); }
    static std::string ReadAt(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A shell script written and held as the download writes and holds a setup file: held as it is
    // closed, without any execute bit.
    static void WriteAndHold(const std::string& path, const std::string& body, platform::THeldFile& held) {
        platform::TTargetFile file;
        ASSERT_TRUE(file.Create(path)) << platform::SysErrorMessage(file.Error());
        const std::string text = "#!/bin/sh\n" + body;
        ASSERT_TRUE(file.Write(text.data(), text.size()));
        // Closing with a THeldFile hands the written file over to held, which must then report
        // IsHeld and carry the same identity as the file that was written.
        ASSERT_TRUE(file.Close(&held));
        ASSERT_TRUE(held.IsHeld()) << platform::SysErrorMessage(held.Error());
        EXPECT_EQ(held.Identity(), file.Identity()) << "the file held is the file written";
    }

    // The services of a wait that records instead of showing anything.
    TExecuteServices Recording() {
        // The returned services replace only event processing and message display, so
        // ExecuteAndWait still starts real processes and sleeps for real unless a test overrides
        // Launch or Sleep.
        TExecuteServices services;
        services.ProcessMessages = [this] { ++pumps; };
        services.ShowMessage = [this](const std::string& text) { messages.push_back(text); };
        return services;
    }

    // A fresh fixture is built for each TEST_F, so these start at zero and empty in every test; a
    // test that loops over cases clears messages itself.
    int pumps = 0;
    std::vector<std::string> messages;
};

}  // namespace

// Blanks, control characters and full stops are stripped from the end in any mix until another
// character is met. For example, "Access is denied. \t.\n." loses ".", "\n", ".", "\t", " " and
// "." to give "Access is denied". Leading text, inner dots and bytes of 0x80 and above stay.
TEST(TrimErrorTextTest, RemovesBlanksControlCharactersAndFullStopsFromTheEnd) {
    const std::pair<std::string, std::string> cases[] = {
        {"Exec format error", "Exec format error"},
        {"The system cannot find the file specified.\r\n", "The system cannot find the file specified"},
        {"Access is denied. \t.\n.", "Access is denied"},
        {"Version 1.2 of x. ", "Version 1.2 of x"},
        {"...", ""},
        {"", ""},
        {"\x01\x1f", ""},
        {"A.b", "A.b"},
        {"  leading kept.", "  leading kept"},
        {"Ends in !", "Ends in !"},
        {"caf\xc3\xa9.", "caf\xc3\xa9"},  // bytes of a multi-byte character are not control characters
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TrimErrorText(in), out) << "'" << in << "'";
}

TEST(SplitParametersTest, SplitLikeAShellWithoutExpansion) {
    using Words = std::vector<std::string>;
    // The words split like a shell would, but nothing is expanded. Single quotes keep backslashes
    // literally, while inside double quotes only the escaped quote is unescaped ("c\d" stays as it
    // is). A backslash before a newline joins the lines. An unclosed quote or a trailing lone
    // backslash gives nullopt instead of words.
    const std::pair<std::string, std::optional<Words>> cases[] = {
        {"", Words{}},
        {"   ", Words{}},
        {"--silent --dir /opt/p", Words{"--silent", "--dir", "/opt/p"}},
        {"  a\tb\nc  ", Words{"a", "b", "c"}},
        {"--dir '/opt/my program'", Words{"--dir", "/opt/my program"}},
        {"--dir \"/opt/my program\"", Words{"--dir", "/opt/my program"}},
        {"--name=\"a b\"c'd e'", Words{"--name=a bcd e"}},
        {"$HOME ~ * `id` $(id)", Words{"$HOME", "~", "*", "`id`", "$(id)"}},  // nothing expanded
        {"'$HOME' \"$HOME\" \\$HOME", Words{"$HOME", "$HOME", "$HOME"}},
        {"\"a\\\"b\" \"c\\d\" 'e\\f'", Words{"a\"b", "c\\d", "e\\f"}},
        {"a\\ b", Words{"a b"}},
        {"''", Words{""}},
        {"a\\\nb", Words{"ab"}},
        {"/D=\"C:/Program Files\" x", Words{"/D=C:/Program Files", "x"}},
        {"'open", std::nullopt},
        {"\"open", std::nullopt},
        {"end\\", std::nullopt},
        {"\"a\\\"", std::nullopt},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(platform::SplitParameters(text), words) << text;
}

TEST_F(LaunchTest, StartsTheFileWithItsArgumentsAndMakesItExecutableForItsOwner) {
    // The script writes its argument count, its own path and each argument, each followed by "|",
    // into "args" beside itself, so the test can see exactly what the start passed.
    const std::string file = Script("setup.exe", "printf '%s|' \"$#\" \"$0\" \"$@\" > \"$(dirname \"$0\")/args\"\n");
    platform::ProcessHandle process;
    // The double space in "one  two" must still give two arguments, which the expected
    // "2|...|one|two|" checks.
    ASSERT_TRUE(platform::ShellExecuteOpen(file, "one  two", process)) << platform::SysErrorMessage(platform::GetLastError());
    ASSERT_TRUE(process.Valid());
    EXPECT_EQ(platform::WaitForSingleObject(process, 30000), platform::WAIT_OBJECT_0);
    // A second wait with a zero timeout must report the process as ended again, so that a finished
    // handle can be polled any number of times.
    EXPECT_EQ(platform::WaitForSingleObject(process, 0), platform::WAIT_OBJECT_0) << "an ended process stays ended";
    platform::CloseHandle(process);
    EXPECT_FALSE(process.Valid());
    EXPECT_EQ(Read("args"), "2|" + file + "|one|two|");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0744u) << "owner execute added, the other bits kept";

    // An empty parameter text gives the program no arguments.
    ASSERT_TRUE(platform::ShellExecuteOpen(file, "", process));
    // The same ProcessHandle is reused after CloseHandle; the second start must fill it anew.
    EXPECT_EQ(platform::WaitForSingleObject(process, 30000), platform::WAIT_OBJECT_0);
    platform::CloseHandle(process);
    EXPECT_EQ(Read("args"), "0|" + file + "|");
}

TEST_F(LaunchTest, WaitTimesOutWhileTheProcessRunsAndAnInvalidHandleFails) {
    // The script runs until a "stop" file appears beside it, so the test decides when it ends.
    const std::string file = Script("long.sh", "while [ ! -e \"$(dirname \"$0\")/stop\" ]; do sleep 0.05; done\n");
    platform::ProcessHandle process;
    ASSERT_TRUE(platform::ShellExecuteOpen(file, "", process));
    const auto started = Clock::now();
    EXPECT_EQ(platform::WaitForSingleObject(process, 50), platform::WAIT_TIMEOUT);
    // The timed-out wait must really have waited; the check allows 5 ms less than the 50
    // requested.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(45));
    std::ofstream(dir / "stop") << "";
    EXPECT_EQ(platform::WaitForSingleObject(process, 30000), platform::WAIT_OBJECT_0);
    platform::CloseHandle(process);

    // A default-constructed handle is not valid, so waiting on it fails instead of timing out.
    platform::ProcessHandle none;
    EXPECT_EQ(platform::WaitForSingleObject(none, 10), platform::WAIT_FAILED);
    platform::CloseHandle(none);  // harmless
}

TEST_F(LaunchTest, ClosingTheHandleOfARunningProcessLeavesItRunningAndNoZombieAfter) {
    const std::string file = Script("long.sh", "while [ ! -e \"$(dirname \"$0\")/stop\" ]; do sleep 0.02; done\n");
    platform::ProcessHandle process;
    ASSERT_TRUE(platform::ShellExecuteOpen(file, "", process));
    // The pid is read before CloseHandle, because closing makes the handle invalid.
    const pid_t pid = process.native;
    platform::CloseHandle(process);
    EXPECT_FALSE(process.Valid());
    // Signal 0 only checks that the pid exists, so the process is not disturbed.
    EXPECT_EQ(kill(pid, 0), 0) << "still running";
    std::ofstream(dir / "stop") << "";
    // Once it has ended its status is collected, so the pid disappears (a zombie would still exist).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (kill(pid, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After the polling loop, the pid must be gone with ESRCH, meaning its status was collected
    // even though no handle was left to wait on it.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(LaunchTest, FilesTheSystemCannotStartAreLaunchFailuresWithTheirErrorCode) {
    const fs::path garbage = dir / "random.exe";
    {
        // A fixed seed writes the same 4096 bytes on every run, so the failure does not vary
        // between runs.
        std::mt19937 random(7);
        std::ofstream out(garbage, std::ios::binary);
        out.put('\x7f');  // not a "#!" line, not a known executable format
        for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(random()));
    }
    platform::ProcessHandle process;
    EXPECT_FALSE(platform::ShellExecuteOpen(garbage.string(), "", process));
    // Each failure leaves its errno value as the last error: ENOEXEC for an unknown format, ENOENT
    // for a missing file, and EACCES for a directory.
    EXPECT_EQ(platform::GetLastError(), ENOEXEC);
    EXPECT_FALSE(process.Valid());

    EXPECT_FALSE(platform::ShellExecuteOpen((dir / "missing.exe").string(), "", process));
    EXPECT_EQ(platform::GetLastError(), ENOENT);

    EXPECT_FALSE(platform::ShellExecuteOpen(dir.string(), "", process));
    EXPECT_EQ(platform::GetLastError(), EACCES) << "a directory is no program";
}

TEST_F(LaunchTest, AnInstallerThatExitsAtOnceStillTakesTheOneSecondPause) {
    const std::string file = Script("quick.exe", "exit 3\n");
    const auto started = Clock::now();
    // The script ends at once with status 3. The wait still takes about one second (990 ms allows
    // for timing), and the exit status is not reported as a message.
    ExecuteAndWait(file, "", Recording());
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(990));
    EXPECT_TRUE(messages.empty());
}

TEST_F(LaunchTest, ALongInstallerKeepsTheWindowServedAndACancelDoesNotEndTheWait) {
    // The installer runs until the test's "window" has processed events 20 times; a cancel request
    // comes in the middle of that and must change nothing.
    const std::string file = Script("long.exe",
                                    "while [ ! -e \"$(dirname \"$0\")/stop\" ]; do sleep 0.02; done\n"
                                    "echo finished > \"$(dirname \"$0\")/done\"\n");
    bool cancelRequested = false;
    TExecuteServices services = Recording();
    // On the 5th event pass a cancel is marked; only on the 20th does the stop file let the script
    // end. The wait has to carry on through the cancel to reach pass 20.
    services.ProcessMessages = [&] {
        ++pumps;
        if (pumps == 5) cancelRequested = true;
        if (pumps == 20) std::ofstream(dir / "stop") << "";
    };
    ExecuteAndWait(file, "", services);
    EXPECT_TRUE(cancelRequested);
    EXPECT_GE(pumps, 20);
    // The "done" file is written only after the script's loop, so it exists only if the wait
    // returned after the installer had ended.
    EXPECT_EQ(Read("done"), "finished\n") << "the wait returned only after the installer had ended";
    EXPECT_TRUE(messages.empty());
}

TEST_F(LaunchTest, WaitsOnlyForTheStartedProcessNotItsChildren) {
    // The child lives for a minute unless told to stop (or its folder goes); the wait must not see it.
    const std::string file = Script("spawner.exe",
                                    "d=$(dirname \"$0\")\n"
                                    "(i=0; while [ -d \"$d\" ] && [ ! -e \"$d/stop\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done) "
                                    ">/dev/null 2>&1 &\n"
                                    "exit 0\n");
    // The background child can live up to 1200 × 0.05 s = 60 s, while the parent exits at once. A
    // wait shorter than 30 s shows that the child was not waited for.
    const auto started = Clock::now();
    ExecuteAndWait(file, "", Recording());
    const auto took = Clock::now() - started;
    // The stop file is written only after the time is measured, so the child ends without
    // affecting the measurement.
    std::ofstream(dir / "stop") << "";
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(messages.empty());
}

TEST_F(LaunchTest, AFailedStartShowsExactlyOneMessageWithTheSystemsTrimmedText) {
    const fs::path garbage = dir / "random.exe";
    // The file starts with 0x7f and is not a "#!" script, so the start fails with ENOEXEC.
    std::ofstream(garbage, std::ios::binary) << std::string("\x7f\x01\x02 not a program\n", 19);
    ExecuteAndWait(garbage.string(), "", Recording());
    EXPECT_EQ(messages, std::vector<std::string>{"Exec format error"});
    // A failed start processes no events.
    EXPECT_EQ(pumps, 0);

    messages.clear();
    ExecuteAndWait((dir / "missing.exe").string(), "", Recording());
    EXPECT_EQ(messages, std::vector<std::string>{"No such file or directory"});
}

TEST_F(LaunchTest, AStartWithoutAProcessCountsAsEndedAfterThePause) {
    TExecuteServices services = Recording();
    // This Launch reports a start but leaves the handle empty. The wait must treat the process as
    // already ended: one 1000 ms sleep and no event passes.
    services.Launch = [](const platform::THeldFile&, const std::string&, platform::ProcessHandle& process) {
        process = platform::ProcessHandle{};
        return platform::HeldStart::Started;
    };
    std::vector<uint32_t> sleeps;
    services.Sleep = [&](uint32_t ms) { sleeps.push_back(ms); };
    ExecuteAndWait(Script("whatever.exe", "exit 0\n"), "", services);
    EXPECT_EQ(sleeps, std::vector<uint32_t>{1000});
    EXPECT_EQ(pumps, 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(LaunchTest, TheWaitPausesOneSecondThenSleepsTenMillisecondsBeforeEachEventPass) {
    const std::string file = Script("wait.exe", "while [ ! -e \"$(dirname \"$0\")/stop\" ]; do sleep 0.02; done\n");
    TExecuteServices services = Recording();
    std::vector<std::string> events;
    // Sleep is recorded and also really performed, so that the script gets time to notice the stop
    // file.
    services.Sleep = [&](uint32_t ms) {
        events.push_back("sleep " + std::to_string(ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    services.ProcessMessages = [&] {
        events.push_back("events");
        if (++pumps == 3) std::ofstream(dir / "stop") << "";
    };
    ExecuteAndWait(file, "", services);
    // At least the one-second pause plus three pairs of a 10 ms sleep and an event pass: 1 + 3 × 2
    // = 7.
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(events[0], "sleep 1000");
    // After the first entry, events come in pairs: "sleep 10" at odd indices, then "events".
    for (size_t i = 1; i + 1 < events.size(); i += 2) {
        EXPECT_EQ(events[i], "sleep 10") << i;
        EXPECT_EQ(events[i + 1], "events") << i;
    }
    EXPECT_EQ(events.size() % 2, 1u) << "the wait ends after an event pass, with the process's end";
}

namespace {

// Another program puts a file of its own where the checked setup file was, after the check and before
// the start (here: from inside the start itself, the latest moment there is). The start must either run
// the file that was checked or refuse, telling the user; never the other file.
TEST_F(LaunchTest, ASetupFileReplacedAfterItsCheckIsNeverRun) {
    const std::string setup = (dir / "tmpAbC123.exe").string();
    const std::string evil = (dir / "evil.sh").string();
    // The replacing file is made fully executable for its owner, so only the start's own check can
    // stop it from running.
    const auto writeEvil = [&](const std::string& path) {
        std::ofstream(path) << "#!/bin/sh\necho evil > \"$(dirname \"$0\")/ran\"\n";
        fs::permissions(path, fs::perms::owner_all);
    };
    struct Case {
        const char* name;
        std::function<void()> swap;
        bool runs;  // the checked file still runs
    };
    const Case cases[] = {
        {"nothing done to it", [] {}, true},
        {"another file renamed over it", [&] { writeEvil(evil); fs::rename(evil, setup); }, false},
        {"removed and written anew", [&] { fs::remove(setup); writeEvil(setup); }, false},
        {"renamed away", [&] { fs::rename(setup, setup + ".away"); }, false},
        {"a link to another program in its place", [&] { writeEvil(evil); fs::remove(setup); fs::create_symlink(evil, setup); }, false},
        {"a link to the checked file itself", [&] { fs::rename(setup, setup + ".real"); fs::create_symlink(setup + ".real", setup); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the folder removes "ran" and every file left by the previous case, so each case
        // starts from only the held setup file.
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
        messages.clear();
        platform::THeldFile held;
        WriteAndHold(setup, "echo checked > \"$(dirname \"$0\")/ran\"\n", held);
        TExecuteServices services = Recording();
        // The swap happens inside Launch, right before ShellExecuteHeld runs the held file. This
        // is after the check and at the last moment before the start.
        services.Launch = [&](const platform::THeldFile& file, const std::string& parameters, platform::ProcessHandle& process) {
            c.swap();
            return platform::ShellExecuteHeld(file, parameters, process);
        };
        ExecuteAndWait(held, "", services);
        // Whether the start ran or refused, the hold must be released afterwards.
        EXPECT_FALSE(held.IsHeld()) << "released once the start was tried, so that the file can be removed";
        if (c.runs) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(Read("ran"), "checked\n");
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{SetupReplacedMessage()});
            EXPECT_FALSE(fs::exists(dir / "ran")) << "nothing ran: " << Read("ran");
        }
    }
}

// The installer works in the folder that holds it, whatever folder the program was started from: in a
// private folder of the program's own (reached through its checked descriptor) as in any other.
TEST_F(LaunchTest, TheInstallerStartsInTheFolderThatHoldsIt) {
    // `pwd -P` resolves symbolic links, so its output is compared with the canonical folder path.
    const std::string report = "pwd -P > \"$(dirname \"$0\")/cwd\"\n";
    // The folders are the fixture's folder and the system temp folder. The second is not emptied
    // by the fixture, so each pass removes its own files at the end.
    const fs::path folders[] = {dir, fs::path(platform::GetTempPath())};
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string());
        const std::string setup = (folder / "setup-cwd-test.exe").string();  // no run file's name
        platform::THeldFile held;
        WriteAndHold(setup, report, held);
        // If the test already ran in the folder, a start that ignored the folder would pass
        // unnoticed.
        ASSERT_NE(fs::current_path(), fs::canonical(folder)) << "the test must start elsewhere";
        ExecuteAndWait(held, "", Recording());
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(ReadAt(folder / "cwd"), fs::canonical(folder).string() + "\n");
        fs::remove(folder / "cwd");
        fs::remove(setup);
    }
}

}  // namespace
