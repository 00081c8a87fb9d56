#pragma once
// The program keeps its texts in UTF-8; Windows' wide functions take and give UTF-16.
#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace platform::win32
