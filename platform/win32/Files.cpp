#include "platform/Files.h"

#include "platform/win32/Windows.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/Errors.h"
#include "platform/RunFolder.h"
#include "platform/win32/Folders.h"
#include "platform/win32/Text.h"

namespace platform {

const char PathDelim = '\\';
const std::string_view PathDelimiters = "\\/";
const std::string_view InvalidFileNameChars = "\\/:*?\"<>|";

using win32::Narrow;
using win32::Widen;

namespace {

std::wstring WithSeparator(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder;
}

std::wstring FolderOf(const std::wstring& fileName) {
    const size_t slash = fileName.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".\\") : fileName.substr(0, slash + 1);
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& fileName) {
    HANDLE file = CreateFileW(Widen(fileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            ok = false;
            break;
        }
        if (read == 0) break;
        bytes.append(buffer, read);
    }
    ::CloseHandle(file);
    if (!ok) return std::nullopt;
    return bytes;
}

bool DeleteFile(const std::string& fileName) { return DeleteFileW(Widen(fileName).c_str()) != 0; }

bool FileExists(const std::string& fileName) {
    const DWORD attributes = GetFileAttributesW(Widen(fileName).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
    return MoveFileExW(Widen(oldName).c_str(), Widen(newName).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool MarkDownloadOrigin(const std::string& fileName, const std::string& url) {
    // A line break in the address would add lines of its own to the mark.
    for (const char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    const std::wstring file = Widen(fileName);
    // The mark is a named stream of the file, which only some file systems keep (NTFS, ReFS). Elsewhere
    // the name "copy.exe:Zone.Identifier" is refused, or, on some (Wine's view of a Unix folder),
    // becomes a separate file beside the copy, which must never appear in the user's folder.
    HANDLE copy = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy == INVALID_HANDLE_VALUE) return false;
    DWORD flags = 0;
    const bool namedStreams = GetVolumeInformationByHandleW(copy, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
                              (flags & FILE_NAMED_STREAMS) != 0;
    ::CloseHandle(copy);
    if (!namedStreams) return false;
    // What browsers write: the Internet zone, and where the file came from.
    const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + url + "\r\n";
    HANDLE stream = CreateFileW((file + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stream == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(stream, mark.data(), static_cast<DWORD>(mark.size()), &written, nullptr) &&
                    written == mark.size();
    ::CloseHandle(stream);
    return ok;
}

bool CopyFile(const std::string& existingFileName, const std::string& newFileName) {
    // Copy beside the target first and move it over the target, so that a failed copy never leaves a
    // half-written file under the chosen name.
    const std::wstring target = Widen(newFileName);
    wchar_t partial[MAX_PATH + 1] = {};
    if (GetTempFileNameW(FolderOf(target).c_str(), L"pel", 0, partial) == 0) return false;
    if (CopyFileW(Widen(existingFileName).c_str(), partial, FALSE) &&
        MoveFileExW(partial, target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    const DWORD code = ::GetLastError();
    DeleteFileW(partial);
    ::SetLastError(code);
    return false;
}

bool ReplaceFileContent(const std::string& fileName, std::string_view content) {
    const std::wstring target = Widen(fileName);
    for (int attempt = 0; attempt < 8; ++attempt) {
        wchar_t suffix[32];
        swprintf(suffix, 32, L".new-%08lx%04x", static_cast<unsigned long>(GetTickCount64()), attempt);
        const std::wstring fresh = target + suffix;
        HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        DWORD written = 0;
        bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                  written == content.size() && FlushFileBuffers(file);
        DWORD code = ok ? 0 : ::GetLastError();
        ::CloseHandle(file);
        if (ok && !MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            code = ::GetLastError(), ok = false;
        if (ok) return true;
        DeleteFileW(fresh.c_str());
        ::SetLastError(code);
        return false;
    }
    ::SetLastError(ERROR_FILE_EXISTS);
    return false;
}

namespace {

// The user's %TEMP% in its long form, ending with the separator: the short "PROGRA~1" form of a name
// would reach the user in messages and the save dialog.
std::wstring SharedTempFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "GetTempPath");
    std::wstring folder(path, length);
    const DWORD longLength = GetLongPathNameW(folder.c_str(), nullptr, 0);
    if (longLength > 0) {
        std::wstring longForm(longLength, L'\0');
        const DWORD written = GetLongPathNameW(folder.c_str(), longForm.data(), longLength);
        if (written > 0 && written < longLength) folder.assign(longForm.c_str(), written);
    }
    return WithSeparator(folder);
}

// The part of the private folder's name that is the user's: a short digest of the user's security
// identifier (FNV-1a), so that two users who share a %TEMP% never meet in one folder and the name
// stays short.
std::wstring UserTag(const std::wstring& sid) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (const wchar_t c : sid) {
        hash ^= static_cast<uint16_t>(c);
        hash *= 0x100000001b3u;
    }
    wchar_t text[17] = {};
    swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The fresh folder of a run whose usual folder could not be used; removed when the program ends.
struct FreshFolder {
    std::wstring path;
    ~FreshFolder() {
        if (path.empty()) return;
        win32::folders::Forget(path);
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path), ignored);
    }
};
FreshFolder freshFolder;
std::mutex freshFolderMutex;

}  // namespace

std::string GetTempPath() {
    const std::wstring sid = win32::folders::UserSidText();
    if (sid.empty()) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "user");
    const std::wstring usual = SharedTempFolder() + L"pelidrov-" + UserTag(sid);

    std::lock_guard<std::mutex> lock(freshFolderMutex);
    // Once the usual folder has been found unusable, this run keeps to its own fresh one.
    if (!freshFolder.path.empty() && freshFolder.path.compare(0, usual.size() + 1, usual + L"-") == 0 &&
        win32::folders::EnsurePrivate(freshFolder.path) == 0)
        return Narrow(freshFolder.path + L"\\");
    const DWORD code = win32::folders::EnsurePrivate(usual);
    if (code == 0) return Narrow(usual + L"\\");
    // Not the user's private folder and not to be made one (a junction, a file, a folder open to
    // others or owned by someone else): left as it is, and the run works in a fresh one beside it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring fresh = usual + L"-" + Widen(RandomStemLetters());
        const DWORD made = win32::folders::CreatePrivate(fresh);
        if (made == ERROR_ALREADY_EXISTS) continue;
        if (made != 0) throw std::system_error(static_cast<int>(made), std::system_category(), Narrow(fresh));
        freshFolder.path = fresh;
        return Narrow(fresh + L"\\");
    }
    throw std::system_error(static_cast<int>(code), std::system_category(), Narrow(usual));
}

// Programs run from %TEMP% on Windows.
std::string GetSetupTempPath() { return GetTempPath(); }

namespace {

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) folder = path;
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::string UserStateFolder() { return Narrow(KnownFolder(FOLDERID_LocalAppData)); }

std::string UserLogFolder() {
    const std::wstring local = KnownFolder(FOLDERID_LocalAppData);
    return local.empty() ? std::string() : Narrow(WithSeparator(local) + L"Pelidrov\\Logs");
}

std::string UserDownloadsFolder() {
    std::wstring folder = KnownFolder(FOLDERID_Downloads);
    if (folder.empty()) {
        wchar_t profile[MAX_PATH + 1] = {};
        if (GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH + 1) > 0) folder = profile;
    }
    return Narrow(folder);
}

bool GetTempFileName(const std::string& directory, const std::string& prefix, std::string& fileName) {
    fileName.clear();
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempFileNameW(Widen(directory).c_str(), Widen(prefix).c_str(), 0, name) == 0) return false;
    fileName = Narrow(name);
    return true;
}

}  // namespace platform
