// The platform layer's Windows implementation, run under Wine: files in %TEMP% with names outside
// ASCII, the run files a later start may remove, starting and waiting for a program, the system's
// error texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/RunFiles.h"
#include "platform/SystemInfo.h"
#include "platform/Locale.h"
#include "xml/XmlReader.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr int kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND

// A folder of its own in the user's temporary folder, removed with its content.
class WindowsFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GetTempFileName(GetTempPath(), "tst", anchor));
        folder = anchor.substr(0, anchor.size() - 4) + ".dir\\";
        fs::create_directory(fs::u8path(folder));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(fs::u8path(folder), ignored);
        DeleteFile(anchor);
    }
    std::string Write(const std::string& name, const std::string& content) {
        std::ofstream(fs::u8path(folder + name), std::ios::binary) << content;
        return folder + name;
    }
    bool Exists(const std::string& name) const { return fs::exists(fs::u8path(folder + name)); }

    std::string anchor;
    std::string folder;
};

}  // namespace

TEST(WindowsPlatform, TheTemporaryFolderIsTheUsersOwnInItsLongFormWithTheSystemsSeparator) {
    const std::string temp = GetTempPath();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_EQ(temp.find('~'), std::string::npos) << temp;
    EXPECT_TRUE(fs::is_directory(fs::u8path(temp)));
    EXPECT_EQ(GetSetupTempPath(), temp);
    EXPECT_EQ(PathDelim, '\\');
    EXPECT_NE(PathDelimiters.find('/'), std::string_view::npos);
    for (const char c : std::string_view("\\/:*?\"<>|")) EXPECT_NE(InvalidFileNameChars.find(c), std::string_view::npos) << c;
}

TEST(WindowsPlatform, TheMachineIsX64AndTheLocaleNamesASeparator) {
    EXPECT_EQ(GetNativeProcessorArchitecture(), PROCESSOR_ARCHITECTURE_AMD64);
    const std::string separator = UserDecimalSeparator();
    EXPECT_TRUE(separator == "." || separator == ",") << separator;
}

TEST(WindowsPlatform, SystemTextsComeWithoutTheirLineBreak) {
    const std::string text = SysErrorMessage(kFileNotFound);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_EQ(FileErrorMessage(ENOENT), text);
}

TEST_F(WindowsFiles, TemporaryFilesAreNewAndUnique) {
    std::string first, second;
    ASSERT_TRUE(GetTempFileName(folder, "tmp", first));
    ASSERT_TRUE(GetTempFileName(folder, "tmp", second));
    EXPECT_NE(first, second);
    EXPECT_TRUE(FileExists(first));
    EXPECT_EQ(fs::u8path(first).filename().string().substr(0, 3), "tmp");
    EXPECT_EQ(fs::u8path(first).extension().string(), ".tmp");
    std::string none;
    EXPECT_FALSE(GetTempFileName(folder + "missing\\", "tmp", none));
    EXPECT_TRUE(none.empty());
}

TEST_F(WindowsFiles, NamesOutsideAsciiAreFilesOfTheirOwn) {
    // UTF-8 in the program, UTF-16 for the system: a name in Greek and with a check mark survives both ways.
    const std::string name = "\xce\xb4\xce\xbf\xce\xba\xce\xb9\xce\xbc\xce\xae \xe2\x9c\x93.txt";
    const std::string path = Write(name, "content");
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ReadWholeFile(path).value_or(""), "content");
    const std::string copy = folder + "\xc3\xa9t\xc3\xa9.txt";
    ASSERT_TRUE(CopyFile(path, copy));
    EXPECT_EQ(ReadWholeFile(copy).value_or(""), "content");
    ASSERT_TRUE(DeleteFile(path));
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(DeleteFile(path));
    EXPECT_EQ(platform::GetLastError(), kFileNotFound);
}

TEST_F(WindowsFiles, CopiesAndRenamesReplaceTheTargetAndLeaveNothingBeside) {
    const std::string source = Write("source.bin", "new");
    const std::string target = Write("target.bin", "old content");
    ASSERT_TRUE(CopyFile(source, target));
    EXPECT_EQ(ReadWholeFile(target).value_or(""), "new");
    const std::string other = Write("other.bin", "renamed");
    ASSERT_TRUE(RenameFile(other, target));
    EXPECT_EQ(ReadWholeFile(target).value_or(""), "renamed");
    EXPECT_FALSE(FileExists(other));
    // A copy of a missing file fails and leaves the target as it was.
    EXPECT_FALSE(CopyFile(folder + "missing.bin", target));
    EXPECT_EQ(ReadWholeFile(target).value_or(""), "renamed");
    ASSERT_TRUE(ReplaceFileContent(target, "replaced\n"));
    EXPECT_EQ(ReadWholeFile(target).value_or(""), "replaced\n");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder))) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u) << "source.bin and target.bin only";
}

TEST_F(WindowsFiles, ALivingRunsFilesAreKeptAndAGoneRunsFilesRemoved) {
    const std::vector<RunFilePattern> patterns{{"tmp", ".tmp"}};
    std::string living;
    {
        TRunFile gone(folder, "tmp", ".tmp");
        Write(fs::u8path(gone.Name()).stem().string() + ".exe", "left by a run that ended");
    }
    auto run = std::make_unique<TRunFile>(folder, "tmp", ".tmp");
    living = run->Name();
    const std::string companion = fs::u8path(living).stem().string() + ".exe";
    Write(companion, "the living run's setup");
    // The anchor is the system's to remove: nobody else may open or remove it while the run lives.
    EXPECT_FALSE(DeleteFile(living));

    const std::vector<std::string> removed = RemoveAbandonedRunFiles(folder, patterns);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].substr(removed[0].size() - 4), ".exe");
    EXPECT_NE(removed[0], companion);
    EXPECT_TRUE(FileExists(living));
    EXPECT_TRUE(Exists(companion));

    run.reset();
    EXPECT_FALSE(FileExists(living)) << "the anchor goes with its run";
    EXPECT_EQ(RemoveAbandonedRunFiles(folder, patterns), std::vector<std::string>{companion});
}

// A saved copy is marked as downloaded where the volume keeps named streams; elsewhere (Wine's view of
// a Unix folder is such a place) nothing is written, and above all no "copy.exe:Zone.Identifier" file
// beside the copy.
TEST_F(WindowsFiles, TheOriginMarkIsAStreamOfTheCopyOrNothing) {
    const std::string copy = Write("PelidrovDTF-9.0.3.21-x64.exe", "setup");
    const std::string url = "https://updates.pelidrov.example/builds/PelidrovDTF-9.0.3.21-x64.exe";
    const bool marked = MarkDownloadOrigin(copy, url);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder))) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"PelidrovDTF-9.0.3.21-x64.exe"});
    EXPECT_EQ(ReadWholeFile(copy).value_or(""), "setup");
    if (marked)
        EXPECT_EQ(ReadWholeFile(copy + ":Zone.Identifier").value_or(""),
                  "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + url + "\r\n");
    else
        EXPECT_FALSE(ReadWholeFile(copy + ":Zone.Identifier").has_value());
    // An address that would break the mark's lines is never written, wherever the copy lies.
    EXPECT_FALSE(MarkDownloadOrigin(copy, url + "\r\nZoneId=0"));
}

TEST_F(WindowsFiles, AStartedProgramIsWaitedForAndAMissingOneReportedWithTheSystemsCode) {
    ProcessHandle process;
    ASSERT_TRUE(ShellExecuteOpen("C:\\windows\\system32\\cmd.exe", "/c exit 3", process));
    ASSERT_TRUE(process.Valid());
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "an ended process stays ended";
    CloseHandle(process);
    EXPECT_FALSE(process.Valid());
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_FAILED);

    ProcessHandle none;
    EXPECT_FALSE(ShellExecuteOpen(folder + "missing.exe", "", none));
    EXPECT_EQ(platform::GetLastError(), kFileNotFound);
    EXPECT_FALSE(none.Valid());
}

TEST_F(WindowsFiles, AnUnreadableCatalogueIsDescribedInTheSystemsWords) {
    xml::TXmlReader reader;
    const std::string path = folder + "missing.xml";
    try {
        reader.LoadFromFile(path);
        ADD_FAILURE() << "a missing file was read";
    } catch (const xml::EXmlError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + path + "\". " + SysErrorMessage(kFileNotFound));
    }
}
