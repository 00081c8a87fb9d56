#include "platform/Locale.h"

#include "platform/win32/Text.h"
#include "platform/win32/Windows.h"

namespace platform {

std::string UserDecimalSeparator() {
    // The separator the user chose in the regional settings, which may differ from the locale's default.
    wchar_t separator[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) <= 1) return ".";
    return win32::Narrow(separator);
}

}  // namespace platform
