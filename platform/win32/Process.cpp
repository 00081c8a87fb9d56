#include "platform/Process.h"

#include "platform/win32/Windows.h"

#include "platform/win32/Text.h"

namespace platform {

// The text goes to the program as it is: the program itself splits its command line.
bool ParametersAccepted(std::string_view) { return true; }

namespace {

// Starts the file through the shell's "open" action, in the working folder given (none: this program's).
bool Open(const std::wstring& file, const std::wstring& arguments, const std::wstring& folder, ProcessHandle& process) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process handle is kept for the wait; a failure is reported by the program, not by a box of
    // the shell's own. The call returns once the start has been carried out.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = arguments.empty() ? nullptr : arguments.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return false;  // the system's error code stays the last error
    // The shell may hand the file to a running program and give no process: the caller then waits
    // for nothing.
    if (info.hProcess != nullptr) process.native = reinterpret_cast<intptr_t>(info.hProcess);
    return true;
}

}  // namespace

bool ShellExecuteOpen(const std::string& fileName, const std::string& parameters, ProcessHandle& process) {
    process = ProcessHandle{};
    return Open(win32::Widen(fileName), win32::Widen(parameters), std::wstring(), process);
}

HeldStart ShellExecuteHeld(const THeldFile& file, const std::string& parameters, ProcessHandle& process) {
    process = ProcessHandle{};
    if (!file.IsHeld()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return HeldStart::Failed;
    }
    // The hold lets nobody rename, remove or rewrite the file; this look is the same check the other
    // systems need, and costs one open.
    if (!file.NameStillLeadsHere()) return HeldStart::Replaced;
    const std::wstring name = win32::Widen(file.Name());
    const size_t slash = name.find_last_of(L"\\/");
    // Its own folder as its working folder: a setup program looks in its working folder for the files it
    // names without a folder and for DLLs the system's folders lack, and the folder the downloader was
    // started from (often Downloads) may hold anything.
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : name.substr(0, slash + 1);
    return Open(name, win32::Widen(parameters), folder, process) ? HeldStart::Started : HeldStart::Failed;
}

uint32_t WaitForSingleObject(ProcessHandle& process, uint32_t timeoutMs) {
    if (!process.Valid()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (process.ended) return WAIT_OBJECT_0;
    const DWORD result = ::WaitForSingleObject(reinterpret_cast<HANDLE>(process.native), timeoutMs);
    if (result == WAIT_OBJECT_0) {
        process.ended = true;
        DWORD code = 0;
        // Installers' codes are often above 2^31 (HRESULTs): kept as the same 32 bits.
        if (GetExitCodeProcess(reinterpret_cast<HANDLE>(process.native), &code)) process.exitCode = static_cast<int>(code);
    }
    return result;
}

void CloseHandle(ProcessHandle& process) {
    // The process itself goes on running; the system keeps no trace of it once it ends.
    if (process.Valid()) ::CloseHandle(reinterpret_cast<HANDLE>(process.native));
    process = ProcessHandle{};
}

}  // namespace platform
