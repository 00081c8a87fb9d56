#include "platform/Process.h"

#include "platform/win32/Windows.h"

#include "platform/win32/Text.h"

namespace platform {

bool ShellExecuteOpen(const std::string& fileName, const std::string& parameters, ProcessHandle& process) {
    process = ProcessHandle{};
    const std::wstring file = win32::Widen(fileName);
    const std::wstring arguments = win32::Widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process handle is kept for the wait; a failure is reported by the program, not by a box of
    // the shell's own.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = arguments.empty() ? nullptr : arguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return false;  // the system's error code stays the last error
    // The shell may hand the file to a running program and give no process: the caller then waits
    // for nothing.
    if (info.hProcess != nullptr) process.native = reinterpret_cast<intptr_t>(info.hProcess);
    return true;
}

uint32_t WaitForSingleObject(ProcessHandle& process, uint32_t timeoutMs) {
    if (!process.Valid()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (process.ended) return WAIT_OBJECT_0;
    const DWORD result = ::WaitForSingleObject(reinterpret_cast<HANDLE>(process.native), timeoutMs);
    if (result == WAIT_OBJECT_0) process.ended = true;
    return result;
}

void CloseHandle(ProcessHandle& process) {
    // The process itself goes on running; the system keeps no trace of it once it ends.
    if (process.Valid()) ::CloseHandle(reinterpret_cast<HANDLE>(process.native));
    process = ProcessHandle{};
}

}  // namespace platform
