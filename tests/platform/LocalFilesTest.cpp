// The program's local files: run files that survive a killed run and are cleaned up by the next, a
// temporary folder squatted by someone else, one whose file system runs no programs, the user's
// Downloads folder, and copies under the longest names the file system takes.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "install/EndedRuns.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/RunFiles.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Each test gets a base folder of its own as TMPDIR, and HOME and XDG folders inside it.
class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("pelidrov-local-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(base);
        for (const char* name : {"TMPDIR", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("TMPDIR", base.c_str(), 1);
        setenv("HOME", (base / "home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CACHE_HOME");
        fs::create_directories(base / "home");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        std::system(("umount -l '" + base.string() + "/mnt' 2>/dev/null").c_str());
        fs::remove_all(base);
    }

    std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void Touch(const std::string& path) { std::ofstream(path) << "x"; }

    fs::path base;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

const std::vector<RunFilePattern> kAnchors = {{"tmp", ".tmp"}, {"Update-", ".tmp"}};

TEST_F(LocalFiles, ARunFileIsNewLockedAndNamedAfterItsPattern) {
    const std::string dir = GetTempPath();
    auto first = std::make_unique<TRunFile>(dir, "tmp", ".tmp");
    TRunFile second(dir, "tmp", ".tmp");
    EXPECT_NE(first->Name(), second.Name());
    const std::string name = fs::path(first->Name()).filename().string();
    EXPECT_EQ(name.size(), 3u + 6u + 4u) << name;
    EXPECT_EQ(name.substr(0, 3), "tmp");
    EXPECT_EQ(fs::file_size(first->Name()), 0u);
    // Locked: nobody else can take its lock while it lives (another open counts as somebody else).
    const int fd = open(first->Name().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    // Nothing but the two anchors: no unfinished ".new" name is left behind.
    std::vector<std::string> both = {name, fs::path(second.Name()).filename().string()};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(Names(dir), both);
    // Its end removes the anchor.
    first.reset();
    EXPECT_EQ(Names(dir), std::vector<std::string>{fs::path(second.Name()).filename().string()});
}

TEST_F(LocalFiles, OnlyTheFilesOfEndedRunsAreRemoved) {
    const std::string dir = GetTempPath();
    // A living run: its anchor locked here, with its setup file beside it.
    TRunFile living(dir, "tmp", ".tmp");
    const std::string livingStem = living.Name().substr(0, living.Name().size() - 4);
    Touch(livingStem + ".exe");
    // A living run that is still naming its anchor (locked under its unfinished name).
    const std::string naming = dir + "tmpNaMiNg.new";
    const int namingFd = open(naming.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(namingFd, LOCK_EX | LOCK_NB), 0);
    // Ended runs: a killed download (anchor and setup file), a catalogue download killed with its
    // signature, a setup file whose anchor is already gone, an anchor that was never finished.
    {
        const pid_t child = fork();
        if (child == 0) {
            TRunFile killed(dir, "tmp", ".tmp");
            Touch(killed.Name().substr(0, killed.Name().size() - 4) + ".exe");
            TRunFile catalogue(dir, "Update-", ".tmp");
            const std::string catalogueStem = catalogue.Name().substr(0, catalogue.Name().size() - 4);
            Touch(catalogueStem + ".xml");
            Touch(catalogueStem + ".xml.minisig");
            _exit(0);  // the system releases the locks of a process however it ends, and runs no destructor
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    Touch(dir + "tmpOrPhAn.exe");
    Touch(dir + "tmpNoNaMe.new");
    // Not the program's run files at all: never touched.
    const std::vector<std::string> others = {"Update.xml", "tmp12345.tmp", "tmpABCDEFG.tmp", "notes.txt",
                                             "Update-ABCDEF", "tmpabcdef"};
    for (const std::string& name : others) Touch(dir + name);

    const std::vector<std::string> removed = RemoveAbandonedRunFiles(dir, kAnchors);
    EXPECT_EQ(removed.size(), 7u);
    std::vector<std::string> expected = others;
    expected.push_back(fs::path(living.Name()).filename().string());
    expected.push_back(fs::path(livingStem).filename().string() + ".exe");
    expected.push_back("tmpNaMiNg.new");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir), expected);
    close(namingFd);
}

// Other programs keep files of the same name patterns in the shared temporary folder (.NET names its
// temporary files "tmpXXXXXX.tmp"): the program's start-up sweep looks into its own private folders only,
// and removes there only what an ended run of its own left.
TEST_F(LocalFiles, TheStartUpSweepRemovesAnEndedRunsFilesAndNothingOutsideThePrivateFolder) {
    const std::string dir = GetTempPath();
    const std::vector<std::string> othersNames = {"tmpAb12Cd.tmp",     "tmpx0c4pd.docx",    "Update-abc123.log",
                                                  "Update.xml",        "tmpAb12Cd.exe",     "Update-abc123.tmp",
                                                  "Update-abc123.xml", "tmpQ1w2E3.tmp.new", "tmpZz9Yy8.new"};
    // $TMPDIR and the private folder's parent (the same folder here), and the user's cache, which holds
    // the setup folder where the temporary folder runs no programs.
    const fs::path shared[] = {base, fs::path(dir).parent_path().parent_path(), base / "home" / ".cache"};
    std::vector<fs::path> othersFiles;
    for (const fs::path& folder : shared) {
        fs::create_directories(folder);
        for (const std::string& name : othersNames) {
            othersFiles.push_back(folder / name);
            std::ofstream(folder / name) << "another program's " << name;
        }
    }
    // In the private folder: an ended run's setup download and catalogue download, a living run, and
    // the catalogue of an earlier run.
    std::vector<std::string> ended;
    {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        if (child == 0) {
            TRunFile setup(dir, "tmp", ".tmp");
            TRunFile catalogue(dir, "Update-", ".tmp");
            const std::string setupStem = setup.Name().substr(0, setup.Name().size() - 4);
            const std::string catalogueStem = catalogue.Name().substr(0, catalogue.Name().size() - 4);
            std::string names;
            for (const std::string& name : {setup.Name(), setupStem + ".exe", catalogue.Name(), catalogueStem + ".xml",
                                            catalogueStem + ".xml.minisig"}) {
                if (name != setup.Name() && name != catalogue.Name()) Touch(name);
                names += name + "\n";
            }
            (void)!write(pipeFds[1], names.data(), names.size());
            _exit(0);  // killed, as it were: no destructor runs, the system drops the locks
        }
        close(pipeFds[1]);
        std::string names;
        char buffer[1024];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) names.append(buffer, static_cast<size_t>(n));
        close(pipeFds[0]);
        waitpid(child, nullptr, 0);
        for (size_t start = 0, end; (end = names.find('\n', start)) != std::string::npos; start = end + 1)
            ended.push_back(names.substr(start, end - start));
    }
    ASSERT_EQ(ended.size(), 5u);
    TRunFile living(dir, "tmp", ".tmp");
    const std::string livingSetup = living.Name().substr(0, living.Name().size() - 4) + ".exe";
    Touch(livingSetup);
    Touch(dir + "Update.xml");

    std::vector<std::string> removed = RemoveFilesOfEndedRuns();
    std::sort(removed.begin(), removed.end());
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(removed, ended);
    for (const std::string& name : ended) EXPECT_FALSE(fs::exists(name)) << name;
    for (const fs::path& file : othersFiles) {
        ASSERT_TRUE(fs::exists(file)) << file << " was removed";
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  "another program's " + file.filename().string());
    }
    EXPECT_TRUE(fs::exists(living.Name()));
    EXPECT_TRUE(fs::exists(livingSetup));
    EXPECT_TRUE(fs::exists(dir + "Update.xml")) << "the catalogue is no run file";

    // Asked to clean a shared folder directly, the platform refuses to look into it at all, however
    // much the names there look like an ended run's.
    EXPECT_EQ(RemoveAbandonedRunFiles(base.string() + "/", ProgramRunFilePatterns()), std::vector<std::string>{});
    for (const fs::path& file : othersFiles) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(LocalFiles, ASquattedTemporaryFolderIsLeftAloneForAFreshOneBesideIt) {
    const std::string usual = base.string() + "/pelidrov-" + std::to_string(geteuid());
    struct Case {
        const char* name;
        std::function<void()> squat;
    };
    const Case cases[] = {
        {"a link to another folder", [&] { fs::create_directory(base / "elsewhere"); fs::create_directory_symlink(base / "elsewhere", usual); }},
        {"a file", [&] { Touch(usual); }},
        {"another owner's folder", [&] {
             fs::create_directory(usual);
             ASSERT_EQ(chown(usual.c_str(), 65534, 65534), 0) << "needs root to give the folder away";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another owner's folder" && geteuid() != 0) continue;
        fs::remove_all(usual);
        c.squat();
        const auto before = fs::symlink_status(usual);
        const std::string dir = GetTempPath();
        EXPECT_EQ(dir.rfind(usual + "-", 0), 0u) << dir;
        EXPECT_EQ(dir.size(), usual.size() + 8) << "pelidrov-<uid>-XXXXXX/";
        EXPECT_EQ(fs::status(dir).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        EXPECT_EQ(GetTempPath(), dir) << "the run keeps to its fresh folder";
        EXPECT_EQ(fs::symlink_status(usual).type(), before.type()) << "the squatted one is untouched";
        fs::remove_all(fs::path(dir));
        fs::remove_all(usual);
    }
    // Another base (the user's TMPDIR changed) has its own usual folder, which is used as before.
    fs::create_directories(base / "other");
    setenv("TMPDIR", (base / "other").c_str(), 1);
    EXPECT_EQ(GetTempPath(), (base / "other").string() + "/pelidrov-" + std::to_string(geteuid()) + "/");
}

TEST_F(LocalFiles, TheCheckedFolderIsTheOneUsedEvenIfItIsSwappedAfterwards) {
    const std::string dir = GetTempPath();
    const std::string folder = dir.substr(0, dir.size() - 1);
    // Somebody moves the checked folder away and puts a link to a folder of theirs in its place.
    fs::rename(folder, base / "moved");
    fs::create_directory(base / "theirs");
    fs::create_directory_symlink(base / "theirs", folder);
    {
        TRunFile run(dir, "tmp", ".tmp");
        EXPECT_TRUE(FileExists(run.Name()));
        EXPECT_EQ(Names((base / "moved").string()).size(), 1u) << "made in the folder that was checked";
        EXPECT_TRUE(Names((base / "theirs").string()).empty()) << "never through the link";
    }
    EXPECT_TRUE(Names((base / "moved").string()).empty());
    Touch((base / "theirs" / "victim").string());
    EXPECT_FALSE(DeleteFile(dir + "victim")) << "a deletion never reaches through the link";
    EXPECT_TRUE(fs::exists(base / "theirs" / "victim"));
    // Checking again finds the link, and leaves it for a fresh folder of the run's own.
    const std::string again = GetTempPath();
    EXPECT_NE(again, dir);
    EXPECT_TRUE(fs::is_symlink(folder));
}

TEST_F(LocalFiles, SetupFilesGoToTheCacheWhenTheTemporaryFolderRunsNoPrograms) {
    EXPECT_EQ(GetSetupTempPath(), GetTempPath()) << "an ordinary folder is used as it is";
    fs::create_directories(base / "mnt");
    const std::string mount = "mount -t tmpfs -o size=1m,noexec tmpfs '" + (base / "mnt").string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a noexec tmpfs here (needs root)";
    setenv("TMPDIR", (base / "mnt").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
    const std::string setup = GetSetupTempPath();
    EXPECT_EQ(setup, (base / "cache" / "pelidrov").string() + "/");
    EXPECT_EQ(fs::status(setup).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(GetSetupTempPath(), (base / "home" / ".cache" / "pelidrov").string() + "/");
}

TEST_F(LocalFiles, TheDownloadsFolderIsTheUsersOwn) {
    const fs::path home = base / "home";
    const auto dirs = [&](const std::string& line) {
        fs::create_directories(home / ".config");
        std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n" << line << "\n";
    };
    EXPECT_EQ(UserDownloadsFolder(), home.string()) << "no Downloads folder: the home folder";
    fs::create_directory(home / "Downloads");
    EXPECT_EQ(UserDownloadsFolder(), (home / "Downloads").string());
    fs::create_directory(home / "Téléchargements");
    dirs("XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"");
    EXPECT_EQ(UserDownloadsFolder(), (home / "Téléchargements").string());
    fs::create_directory(base / "dl");
    dirs("XDG_DOWNLOAD_DIR=\"" + (base / "dl").string() + "\"");
    EXPECT_EQ(UserDownloadsFolder(), (base / "dl").string());
    dirs("XDG_DOWNLOAD_DIR=\"$HOME/missing\"");
    EXPECT_EQ(UserDownloadsFolder(), (home / "Downloads").string()) << "a configured folder that is gone";
    dirs("XDG_DOWNLOAD_DIR=\"relative/path\"");
    EXPECT_EQ(UserDownloadsFolder(), (home / "Downloads").string());
    // $XDG_CONFIG_HOME holds the file when it is set.
    fs::create_directories(base / "config");
    std::ofstream(base / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << (base / "dl").string() << "\"\n";
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    EXPECT_EQ(UserDownloadsFolder(), (base / "dl").string());
}

TEST_F(LocalFiles, ACopyUnderTheLongestNameTheFileSystemTakes) {
    const std::string source = (base / "source.bin").string();
    std::ofstream(source) << "setup";
    const std::string longName = (base / (std::string(251, 'n') + ".exe")).string();
    ASSERT_TRUE(CopyFile(source, longName)) << SysErrorMessage(GetLastError());
    EXPECT_EQ(fs::file_size(longName), 5u);
    EXPECT_EQ(Names(base.string()).size(), 3u) << "no copy-in-progress file is left beside it";
    EXPECT_TRUE(RenameFile(longName, (base / "short.exe").string()));
    EXPECT_TRUE(fs::exists(base / "short.exe"));
}

}  // namespace

namespace {

// A saved copy carries the address it came from where the file system keeps user attributes; where it
// keeps none, marking says so and the file is untouched.
TEST(DownloadOrigin, TheCopyCarriesTheAddressItCameFrom) {
    const std::string file = GetTempPath() + "origin-test.exe";
    { std::ofstream(file) << "setup"; }
    const std::string url = "https://updates.pelidrov.example/builds/PelidrovDTF-9.0.3.21-x64.exe";
    const bool marked = MarkDownloadOrigin(file, url);
    char value[512] = {};
    const ssize_t length = getxattr(file.c_str(), "user.xdg.origin.url", value, sizeof value);
    if (marked) {
        ASSERT_EQ(length, static_cast<ssize_t>(url.size()));
        EXPECT_EQ(std::string(value, static_cast<size_t>(length)), url);
    } else {
        EXPECT_LT(length, 0);
        // Only a file system without user attributes may refuse the mark.
        EXPECT_NE(setxattr(file.c_str(), "user.test", "1", 1, 0), 0) << "the mark was refused where attributes work";
    }
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "setup");
    fs::remove(file);
}

}  // namespace
