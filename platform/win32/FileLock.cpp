#include "platform/FileLock.h"

#include "platform/Ticks.h"
#include "platform/win32/Text.h"
#include "platform/win32/Windows.h"

namespace platform {

TFileLock::TFileLock(const std::string& path, uint32_t timeoutMs) {
    HANDLE file = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    handle_ = reinterpret_cast<intptr_t>(file);
    // Polled rather than waited for in LockFileEx: a wait that never ends would hang the program's start.
    const uint64_t start = GetTickCount64();
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            held_ = true;
            return;
        }
        if (::GetLastError() != ERROR_LOCK_VIOLATION) return;
        if (GetTickCount64() - start >= timeoutMs) return;
        Sleep(5);
    }
}

TFileLock::~TFileLock() {
    // Closing the handle releases the lock; the file stays for the next program to lock.
    if (handle_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace platform
