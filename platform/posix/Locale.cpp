#include "platform/Locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace platform {

std::string UserDecimalSeparator() {
    // Query the user's numeric locale without making it the process's own: the rest of the program
    // (and the libraries it uses) keep formatting numbers the "C" way.
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return ".";
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    std::string separator = (radix != nullptr && *radix != '\0') ? radix : ".";
    freelocale(user);
    return separator;
}

}  // namespace platform

namespace platform {

std::vector<std::string> UserLanguagePreferences() {
    return LanguagePreferencesFrom([](const char* name) { return std::getenv(name); });
}

}  // namespace platform
