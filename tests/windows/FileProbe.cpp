// A second process for the Windows tests: does one thing to a file, as another program of the user
// would, and exits with the system's error code of the attempt (0 when it worked).
//
//   file_probe write PATH          open the file for writing (sharing everything)
//   file_probe delete PATH         remove it
//   file_probe rename-away PATH    rename it to PATH.moved
//   file_probe replace PATH OTHER  rename OTHER over it
//   file_probe read PATH           open it for reading, shared with readers only
//   file_probe cwd OUT             write this process's working folder (UTF-8) to OUT
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

DWORD Result(BOOL ok) { return ok ? 0 : GetLastError(); }

DWORD Open(const wchar_t* path, DWORD access, DWORD share) {
    HANDLE file = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return 0;
}

DWORD WriteWorkingFolder(const wchar_t* out) {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return GetLastError();
    char text[4 * MAX_PATH + 4] = {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), text, sizeof text, nullptr, nullptr);
    HANDLE file = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text, static_cast<DWORD>(bytes), &written, nullptr);
    CloseHandle(file);
    return Result(ok);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count < 3) return ERROR_BAD_ARGUMENTS;
    const std::wstring verb = args[1];
    const wchar_t* path = args[2];
    DWORD result = ERROR_BAD_ARGUMENTS;
    if (verb == L"write")
        result = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    else if (verb == L"delete")
        result = Result(DeleteFileW(path));
    else if (verb == L"rename-away")
        result = Result(MoveFileExW(path, (std::wstring(path) + L".moved").c_str(), 0));
    else if (verb == L"replace" && count >= 4)
        result = Result(MoveFileExW(args[3], path, MOVEFILE_REPLACE_EXISTING));
    else if (verb == L"read")
        result = Open(path, GENERIC_READ, FILE_SHARE_READ);
    else if (verb == L"cwd")
        result = WriteWorkingFolder(path);
    LocalFree(args);
    return static_cast<int>(result);
}
