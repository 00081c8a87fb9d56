#pragma once
// What the user's locale says about number formatting and the languages the user reads.
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The decimal separator of the user's locale (from the environment: LC_ALL, LC_NUMERIC, LANG), as UTF-8.
// "." when the locale names none or cannot be loaded.
std::string UserDecimalSeparator();

// The languages the user wants the program's texts in, most wanted first, as the system names them
// ("de_DE.UTF-8", "pt", "ja-JP"). Windows: the user's preferred user-interface languages. Elsewhere:
// LanguagePreferencesFrom over the process's environment.
std::vector<std::string> UserLanguagePreferences();

// gettext's reading of the environment: the locale of messages is the first set of LC_ALL, LC_MESSAGES
// and LANG; when it is "C" or "POSIX" (or none is set) the user wants the program's own texts and gets
// {"C"}; otherwise the colon-separated list in LANGUAGE when that is set, else the locale alone.
std::vector<std::string> LanguagePreferencesFrom(const std::function<const char*(const char*)>& environment);

}  // namespace platform
