#include "platform/Locale.h"

#include <cwchar>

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

namespace platform {

std::vector<std::string> UserLanguagePreferences() {
    // The languages the user chose for Windows' own texts ("de-DE", then any fallbacks), as names.
    ULONG count = 0;
    ULONG length = 0;
    std::vector<std::string> languages;
    if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) && length > 0) {
        std::wstring buffer(length, L'\0');
        if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &length)) {
            // A list of names, each ended by a null, the list by another.
            for (const wchar_t* name = buffer.c_str(); *name != L'\0'; name += std::wcslen(name) + 1)
                languages.push_back(win32::Narrow(name));
        }
    }
    if (languages.empty()) {
        wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
        if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) languages.push_back(win32::Narrow(name));
    }
    return languages;
}

}  // namespace platform
