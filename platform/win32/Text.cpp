/*
 * Converts between the program's UTF-8 and Windows' UTF-16 in two passes: the first call measures
 * the result, the second fills a string of that size.
 */
#include "platform/win32/Text.h"

#include "platform/win32/Windows.h"

namespace platform::win32 {

std::wstring Widen(std::string_view text) {
    // Returns at once on empty text, since a zero length makes the measuring call fail.
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

}  // namespace platform::win32
