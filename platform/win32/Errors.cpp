#include "platform/Errors.h"

#include "platform/win32/Text.h"
#include "platform/win32/Windows.h"

namespace platform {

int GetLastError() { return static_cast<int>(::GetLastError()); }
void SetLastError(int code) { ::SetLastError(static_cast<DWORD>(code)); }

std::string SysErrorMessage(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return std::string();
    std::wstring text(buffer, length);
    LocalFree(buffer);
    return win32::Narrow(text);
}

}  // namespace platform
