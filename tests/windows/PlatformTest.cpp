// The platform layer's Windows implementation, run under Wine: files in %TEMP% with names outside
// ASCII, the program's private folder in %TEMP% and the run files a later start may remove there, a
// held setup file, starting and waiting for a program, the system's error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "install/EndedRuns.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/HeldFile.h"
#include "platform/Process.h"
#include "platform/RunFiles.h"
#include "platform/SystemInfo.h"
#include "platform/Locale.h"
#include "platform/TargetFile.h"
#include "platform/win32/Folders.h"
#include "platform/win32/Text.h"
#include "platform/win32/Windows.h"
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

std::wstring EnvironmentValue(const wchar_t* name) {
    wchar_t value[32768] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length == 0 ? std::wstring() : std::wstring(value, length);
}

// A %TEMP% of the test's own: TMP and TEMP name a fresh folder, so that the program's private folder
// in it is the test's to stage and to look at, and the files planted there are no one else's.
class PrivateTemp : public testing::Test {
protected:
    void SetUp() override {
        wchar_t shared[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, shared), 0u);
        base = std::wstring(shared) + L"pelidrov-test-" + std::to_wstring(std::random_device{}()) + L"\\";
        ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            saved.emplace_back(name, EnvironmentValue(name));
            SetEnvironmentVariableW(name, base.c_str());
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
        // The program keeps its folders open for the rest of the run; the test lets go of them first.
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(base), ignored))
            if (entry.is_directory(ignored)) win32::folders::Forget(entry.path().wstring());
        fs::remove_all(fs::path(base), ignored);
    }
    std::string Base() const { return win32::Narrow(base); }

    std::wstring base;
    std::vector<std::pair<std::wstring, std::wstring>> saved;
};

// The user this test runs as, as text.
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::wstring text;
    wchar_t* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    ::CloseHandle(token);
    return text;
}

// A folder's owner and access list as the system reads them back by name.
struct FolderSecurity {
    bool read = false;
    std::wstring owner;
    std::vector<std::wstring> entries;  // "<type> <flags> <mask> <SID>", sorted
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
};

FolderSecurity ReadSecurity(const std::wstring& path) {
    FolderSecurity security;
    security.attributes = GetFileAttributesW(path.c_str());
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return security;
    security.read = true;
    wchar_t* text = nullptr;
    if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
        security.owner = text;
        LocalFree(text);
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        std::wstring sid;
        if (ConvertSidToStringSidW(&allowed->SidStart, &text)) {
            sid = text;
            LocalFree(text);
        }
        wchar_t line[160];
        swprintf(line, 160, L"%u %02x %08lx %ls", header->AceType, header->AceFlags,
                 static_cast<unsigned long>(allowed->Mask), sid.c_str());
        security.entries.push_back(line);
    }
    std::sort(security.entries.begin(), security.entries.end());
    LocalFree(descriptor);
    return security;
}

// What the program's private folder must read back as: owned by the user, the user and the system
// (S-1-5-18) with full access to it and to everything in it, nobody else; a real folder.
void ExpectPrivate(const std::wstring& folder) {
    const FolderSecurity security = ReadSecurity(folder);
    ASSERT_TRUE(security.read) << win32::Narrow(folder);
    EXPECT_EQ(security.owner, UserSid());
    std::vector<std::wstring> expected = {L"0 03 001f01ff " + UserSid(), L"0 03 001f01ff S-1-5-18"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(security.entries, expected);
    EXPECT_EQ(security.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

// The second program of the tests (file_probe.exe, built beside this one): does one thing to a file
// and exits with the system's error code of it.
DWORD RunProbe(const std::wstring& arguments) {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring command = L"\"" + fs::path(self).parent_path().wstring() + L"\\file_probe.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xFFFFFFFFu;
    ::WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0xFFFFFFFEu;
    GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return code;
}

// A file written and held as the download writes and holds a setup file.
void WriteAndHold(const std::string& path, const std::string& content, THeldFile& held) {
    TTargetFile file;
    ASSERT_TRUE(file.Create(path)) << SysErrorMessage(file.Error());
    ASSERT_TRUE(file.Write(content.data(), content.size()));
    ASSERT_TRUE(file.Close(&held));
    ASSERT_TRUE(held.IsHeld()) << SysErrorMessage(held.Error());
    EXPECT_EQ(held.Identity(), file.Identity()) << "the file held is the file written";
}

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

TEST_F(PrivateTemp, ALivingRunsFilesAreKeptAndAGoneRunsFilesRemoved) {
    const std::vector<RunFilePattern> patterns{{"tmp", ".tmp"}};
    const std::string folder = GetTempPath();
    const auto Write = [&](const std::string& name, const std::string& content) {
        std::ofstream(fs::u8path(folder + name), std::ios::binary) << content;
    };
    const auto Exists = [&](const std::string& name) { return fs::exists(fs::u8path(folder + name)); };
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

namespace {

TEST_F(PrivateTemp, TheProgramsFilesLiveInAFolderOfTheUsersOwnInsideTemp) {
    const std::string temp = GetTempPath();
    const std::string prefix = Base() + "pelidrov-";
    ASSERT_EQ(temp.rfind(prefix, 0), 0u) << temp;
    const std::string tag = temp.substr(prefix.size());
    ASSERT_EQ(tag.size(), 17u) << "a digest of the user's identifier, then the separator: " << tag;
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_EQ(tag.back(), '\\');
    ExpectPrivate(win32::Widen(temp.substr(0, temp.size() - 1)));
    EXPECT_EQ(GetTempPath(), temp) << "the folder is used again, not made anew";
    EXPECT_EQ(GetSetupTempPath(), temp);
}

TEST_F(PrivateTemp, AnUnfitFolderUnderTheUsualNameIsLeftAloneForAFreshOne) {
    const std::wstring user = UserSid();
    struct Case {
        const char* name;
        std::function<void(const std::wstring&)> plant;
    };
    const auto makeFolder = [](const std::wstring& folder, const std::wstring& sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), &attributes));
        LocalFree(descriptor);
    };
    const Case cases[] = {
        {"a file of that name", [&](const std::wstring& usual) { std::ofstream(fs::path(usual)) << "someone's file"; }},
        {"a folder open to everybody",
         [&](const std::wstring& usual) { makeFolder(usual, L"O:" + user + L"D:P(A;OICI;FA;;;WD)(A;OICI;FA;;;" + user + L")"); }},
        {"a folder with what %TEMP% passes down", [&](const std::wstring& usual) { ASSERT_TRUE(CreateDirectoryW(usual.c_str(), nullptr)); }},
        {"a folder owned by the administrators",
         [&](const std::wstring& usual) { makeFolder(usual, L"O:BAD:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)"); }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A %TEMP% of each case's own: a run that once went to a fresh folder keeps to it, so each case
        // needs a usual folder that this run has never given up.
        const std::wstring temp = base + L"case" + std::to_wstring(++number) + L"\\";
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        SetEnvironmentVariableW(L"TMP", temp.c_str());
        SetEnvironmentVariableW(L"TEMP", temp.c_str());
        const std::string first = GetTempPath();
        const std::wstring usual = win32::Widen(first.substr(0, first.size() - 1));
        win32::folders::Forget(usual);
        fs::remove_all(fs::path(usual));
        c.plant(usual);
        const FolderSecurity planted = ReadSecurity(usual);
        if (std::string(c.name) == "a folder owned by the administrators" && planted.owner == user) {
            // Wine gives every file the user as its owner: this case cannot be staged there.
            std::cout << "[   NOTE   ] " << c.name << ": the system kept the user as owner; not staged\n";
            continue;
        }
        const std::string fresh = GetTempPath();
        EXPECT_EQ(fresh.rfind(win32::Narrow(usual) + "-", 0), 0u) << fresh;
        EXPECT_EQ(fresh.size(), usual.size() + 8) << "pelidrov-<tag>-XXXXXX\\";
        ExpectPrivate(win32::Widen(fresh.substr(0, fresh.size() - 1)));
        EXPECT_EQ(GetTempPath(), fresh) << "the run keeps to its fresh folder";
        const FolderSecurity after = ReadSecurity(usual);
        EXPECT_EQ(after.attributes, planted.attributes) << "the planted one is left as it was";
        EXPECT_EQ(after.entries, planted.entries);
    }
}

// Other programs keep files of the same name patterns in %TEMP% (.NET names its temporary files
// "tmpXXXXXX.tmp"): the program's start-up sweep looks into its own private folder only, and removes
// there only what an ended run of its own left.
TEST_F(PrivateTemp, TheStartUpSweepRemovesAnEndedRunsFilesAndNothingOutsideThePrivateFolder) {
    const std::string temp = GetTempPath();
    const std::vector<std::string> othersNames = {"tmpAb12Cd.tmp", "tmpx0c4pd.docx", "Update-abc123.log", "Update.xml",
                                                  "tmpAb12Cd.exe", "Update-abc123.tmp", "Update-abc123.xml"};
    // %TEMP% and the private folder's parent (the same folder here).
    const fs::path shared[] = {fs::path(base), fs::u8path(temp).parent_path().parent_path()};
    std::vector<fs::path> othersFiles;
    for (const fs::path& folder : shared)
        for (const std::string& name : othersNames) {
            othersFiles.push_back(folder / name);
            std::ofstream(folder / name, std::ios::binary) << "another program's " << name;
        }
    // In the private folder: runs that ended without cleaning up (the system removed their anchors, as
    // it does when a process ends however it ends), a living run, the catalogue of an earlier run.
    std::vector<std::string> ended;
    {
        TRunFile setup(temp, "tmp", ".tmp");
        TRunFile catalogue(temp, "Update-", ".tmp");
        const std::string setupStem = setup.Name().substr(0, setup.Name().size() - 4);
        const std::string catalogueStem = catalogue.Name().substr(0, catalogue.Name().size() - 4);
        ended = {setupStem + ".exe", catalogueStem + ".xml", catalogueStem + ".xml.minisig"};
        for (const std::string& name : ended) std::ofstream(fs::u8path(name), std::ios::binary) << "left";
    }
    TRunFile living(temp, "tmp", ".tmp");
    const std::string livingSetup = living.Name().substr(0, living.Name().size() - 4) + ".exe";
    std::ofstream(fs::u8path(livingSetup), std::ios::binary) << "the living run's setup";
    std::ofstream(fs::u8path(temp + "Update.xml"), std::ios::binary) << "the catalogue";

    std::vector<std::string> removed = RemoveFilesOfEndedRuns();
    std::sort(removed.begin(), removed.end());
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(removed, ended);
    for (const fs::path& file : othersFiles) {
        ASSERT_TRUE(fs::exists(file)) << file.string() << " was removed";
        EXPECT_EQ(ReadWholeFile(win32::Narrow(file.wstring())).value_or(""), "another program's " + file.filename().string());
    }
    EXPECT_TRUE(FileExists(living.Name()));
    EXPECT_TRUE(FileExists(livingSetup));
    EXPECT_TRUE(FileExists(temp + "Update.xml")) << "the catalogue is no run file";

    // Asked to clean %TEMP% itself, the platform refuses to look into it at all.
    EXPECT_EQ(RemoveAbandonedRunFiles(Base(), ProgramRunFilePatterns()), std::vector<std::string>{});
    for (const fs::path& file : othersFiles) EXPECT_TRUE(fs::exists(file)) << file.string();
}

// While the setup file is held, no other program can write to it, remove it or put a file in its
// place; reading it stays open to all. Released, it is an ordinary file again.
TEST_F(PrivateTemp, AHeldFileCanBeReadButNotWrittenRemovedOrReplaced) {
    const std::string temp = GetTempPath();
    const std::string setup = temp + "tmpHeLd12.exe";
    const std::string other = temp + "other.exe";
    std::ofstream(fs::u8path(other), std::ios::binary) << "another program";
    THeldFile held;
    WriteAndHold(setup, "the checked setup", held);
    const std::wstring path = win32::Widen(setup);
    const struct {
        const wchar_t* verb;
        bool refused;
    } attempts[] = {{L"write", true}, {L"delete", true}, {L"rename-away", true}, {L"replace", true}, {L"read", false}};
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(win32::Narrow(attempt.verb));
        const DWORD code = RunProbe(std::wstring(attempt.verb) + L" \"" + path + L"\" \"" + win32::Widen(other) + L"\"");
        if (attempt.refused)
            EXPECT_TRUE(code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) << code;
        else
            EXPECT_EQ(code, 0u);
        EXPECT_TRUE(held.NameStillLeadsHere());
        EXPECT_EQ(ReadWholeFile(setup).value_or(""), "the checked setup");
    }
    // Within this program too: another handle that would write is refused.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);

    held.Release();
    EXPECT_EQ(RunProbe(L"replace \"" + path + L"\" \"" + win32::Widen(other) + L"\""), 0u);
    EXPECT_EQ(ReadWholeFile(setup).value_or(""), "another program");
    EXPECT_EQ(RunProbe(L"delete \"" + path + L"\""), 0u);
}

// The held installer starts with its own folder as its working folder, whatever folder the program was
// started from, and the file stays held until the start.
TEST_F(PrivateTemp, TheHeldInstallerStartsInTheFolderThatHoldsIt) {
    const std::string temp = GetTempPath();
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    const std::optional<std::string> probe =
        ReadWholeFile(win32::Narrow(fs::path(self).parent_path().wstring() + L"\\file_probe.exe"));
    ASSERT_TRUE(probe.has_value());
    const std::string setup = temp + "tmpCwD123.exe";
    THeldFile held;
    WriteAndHold(setup, *probe, held);
    const std::string report = temp + "cwd.txt";
    ASSERT_NE(fs::current_path(), fs::u8path(temp).parent_path()) << "the test must start elsewhere";

    ProcessHandle process;
    ASSERT_EQ(ShellExecuteHeld(held, "cwd \"" + report + "\"", process), HeldStart::Started)
        << SysErrorMessage(platform::GetLastError());
    EXPECT_TRUE(held.IsHeld()) << "the caller lets go once the program has started";
    held.Release();
    ASSERT_TRUE(process.Valid());
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    CloseHandle(process);
    EXPECT_EQ(ReadWholeFile(report).value_or("<none>"), temp.substr(0, temp.size() - 1));
    DeleteFile(report);
    EXPECT_TRUE(DeleteFile(setup)) << "released, it can be removed";

    // A file that is not held is never started.
    THeldFile none;
    ProcessHandle nothing;
    EXPECT_EQ(ShellExecuteHeld(none, "", nothing), HeldStart::Failed);
    EXPECT_FALSE(nothing.Valid());
}

}  // namespace
