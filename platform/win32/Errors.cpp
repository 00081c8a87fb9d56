/*
 * Windows error reporting: reads and sets the thread's last-error value, turns a system code into
 * its message through FormatMessageW, and gives a few C errno values the message of the matching
 * system code, falling back to strerror.
 */
#include "platform/Errors.h"

#include <cerrno>
#include <cstring>

#include "platform/win32/Text.h"
#include "platform/win32/Windows.h"

namespace platform {

int GetLastError() { return static_cast<int>(::GetLastError()); }
void SetLastError(int code) { ::SetLastError(static_cast<DWORD>(code)); }

std::string SysErrorMessage(int code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the buffer argument, hence the cast and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A code the system has no text for yields an empty message.
    if (length == 0 || buffer == nullptr) return std::string();
    std::wstring text(buffer, length);
    LocalFree(buffer);
    // The system's texts end with a line break, which has no place inside the program's messages.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return win32::Narrow(text);
}

std::string FileErrorMessage(int errnoCode) {
    struct Match {
        int errnoCode;
        DWORD systemCode;
    };
    // ENOENT, for one, reads as ERROR_FILE_NOT_FOUND's text; an errno that is not listed falls
    // back to strerror.
    static constexpr Match kMatches[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND},   {EACCES, ERROR_ACCESS_DENIED},   {EFBIG, ERROR_FILE_TOO_LARGE},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {EIO, ERROR_READ_FAULT},        {ENOSPC, ERROR_DISK_FULL},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {EINVAL, ERROR_INVALID_NAME}, {EEXIST, ERROR_FILE_EXISTS},
    };
    for (const Match& match : kMatches)
        if (match.errnoCode == errnoCode) return SysErrorMessage(static_cast<int>(match.systemCode));
    const char* text = std::strerror(errnoCode);
    return text != nullptr ? text : std::string();
}

bool IsConnectionRefusedError(int socketError) { return socketError == WSAECONNREFUSED; }

}  // namespace platform
