// The platform services the download engine relies on: the private temporary directory, unique
// temporary files, file existence and deletion, the architecture codes, the tick count and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"
#include "platform/Thread.h"
#include "platform/Ticks.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// The temporary-directory tests run under a base directory of their own (TMPDIR), so that loosening
// a directory's permissions never touches the user's real one.
class OwnTempBase : public ::testing::Environment {
public:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("pelidrov-platform-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(base_);
        setenv("TMPDIR", base_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        fs::remove_all(base_);
    }

private:
    fs::path base_;
};

const auto* const ownTempBase = ::testing::AddGlobalTestEnvironment(new OwnTempBase);

TEST(TempPath, FollowsTMPDIR) {
    const std::string dir = GetTempPath();
    EXPECT_EQ(dir.rfind(fs::canonical(std::getenv("TMPDIR")).string() + "/", 0), 0u) << dir;
}

TEST(TempPath, IsAPrivateDirectoryEndingWithTheSeparator) {
    const std::string dir = GetTempPath();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), PathDelim);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::is_symlink(fs::path(dir).parent_path()));
    // Nobody but the owner may list, enter or write it.
    const fs::perms perms = fs::status(dir).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_EQ(perms & fs::perms::owner_all, fs::perms::owner_all);
    // Asking again gives the same directory.
    EXPECT_EQ(GetTempPath(), dir);
}

TEST(TempPath, ClosesADirectoryThatWasOpenedToOthers) {
    const std::string dir = GetTempPath();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_all);
    EXPECT_EQ(GetTempPath(), dir);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::others_all, fs::perms::none);
}

TEST(TempFileName, CreatesDistinctEmptyFilesWithPrefixAndExtension) {
    const std::string dir = GetTempPath();
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string name;
        ASSERT_TRUE(GetTempFileName(dir, "tmp", name)) << SysErrorMessage(GetLastError());
        const std::string base = fs::path(name).filename().string();
        EXPECT_EQ(name.substr(0, dir.size()), dir);
        EXPECT_EQ(base.substr(0, 3), "tmp");
        EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
        EXPECT_TRUE(FileExists(name));
        EXPECT_EQ(fs::file_size(name), 0u);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    for (const std::string& name : names) EXPECT_TRUE(DeleteFile(name));
}

TEST(TempFileName, FailsInAMissingDirectoryAndSaysWhy) {
    std::string name = "left over";
    EXPECT_FALSE(GetTempFileName(GetTempPath() + "no-such-directory/", "tmp", name));
    EXPECT_TRUE(name.empty());
    EXPECT_NE(GetLastError(), 0);
    EXPECT_FALSE(SysErrorMessage(GetLastError()).empty());
}

TEST(Files, ExistenceAndDeletion) {
    const std::string dir = GetTempPath();
    std::string name;
    ASSERT_TRUE(GetTempFileName(dir, "tmp", name));
    EXPECT_TRUE(FileExists(name));
    EXPECT_TRUE(DeleteFile(name));
    EXPECT_FALSE(FileExists(name));
    // A missing file is a failed deletion, with a reason.
    EXPECT_FALSE(DeleteFile(name));
    EXPECT_NE(GetLastError(), 0);
    // A directory is no file: it neither exists as one nor can be deleted as one.
    const std::string sub = dir + "a-directory";
    fs::create_directory(sub);
    EXPECT_FALSE(FileExists(sub));
    EXPECT_FALSE(DeleteFile(sub));
    EXPECT_TRUE(fs::is_directory(sub));
    fs::remove(sub);
}

TEST(SystemInfo, MachineNamesMapToArchitectureCodes) {
    struct Case {
        const char* machine;
        uint16_t code;
    };
    const Case cases[] = {
        {"x86_64", PROCESSOR_ARCHITECTURE_AMD64},   {"amd64", PROCESSOR_ARCHITECTURE_AMD64},
        {"i386", PROCESSOR_ARCHITECTURE_INTEL},     {"i686", PROCESSOR_ARCHITECTURE_INTEL},
        {"aarch64", PROCESSOR_ARCHITECTURE_ARM64},  {"arm64", PROCESSOR_ARCHITECTURE_ARM64},
        {"armv7l", PROCESSOR_ARCHITECTURE_ARM},     {"ia64", PROCESSOR_ARCHITECTURE_IA64},
        {"riscv64", PROCESSOR_ARCHITECTURE_UNKNOWN}, {"", PROCESSOR_ARCHITECTURE_UNKNOWN},
        {"X86_64", PROCESSOR_ARCHITECTURE_UNKNOWN}, {nullptr, PROCESSOR_ARCHITECTURE_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine ? c.machine : "(null)");
        EXPECT_EQ(ArchitectureFromMachineName(c.machine), c.code);
    }
    EXPECT_NE(GetNativeProcessorArchitecture(), PROCESSOR_ARCHITECTURE_UNKNOWN);
}

std::atomic<uint64_t> fakeTicks{0};
uint64_t FakeClock() { return fakeTicks.load(); }

TEST(Ticks, InjectedClockReplacesTheSystemsAndCanBeRemoved) {
    fakeTicks = 0xFFFFFFFF00000005ull;
    SetTickSource(&FakeClock);
    EXPECT_EQ(GetTickCount64(), 0xFFFFFFFF00000005ull);
    SetTickSource(nullptr);
    const uint64_t before = GetTickCount64();
    Sleep(30);
    const uint64_t after = GetTickCount64();
    EXPECT_GE(after - before, 30u);
    EXPECT_LT(after - before, 60000u);
}

class CountingThread : public TThread {
public:
    std::atomic<int> runs{0};

protected:
    void Execute() override { ++runs; }
};

TEST(Thread, RunsItsBodyOnceAfterStartAndOnlyThen) {
    CountingThread thread;
    thread.WaitFor();  // never started: returns at once
    EXPECT_EQ(thread.runs.load(), 0);
    EXPECT_FALSE(thread.Started());
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_TRUE(thread.Started());
    EXPECT_THROW(thread.Start(), std::logic_error);
    thread.WaitFor();
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_FALSE(thread.Terminated());
    thread.Terminate();
    EXPECT_TRUE(thread.Terminated());
}

}  // namespace
