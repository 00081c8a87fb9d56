// The environment's languages as gettext reads them; plain text rules, the same on every system (the
// Windows program takes the system's list instead, but its tests read this one too).
#include "platform/Locale.h"

#include <string_view>

namespace platform {

std::vector<std::string> LanguagePreferencesFrom(const std::function<const char*(const char*)>& environment) {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = environment(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale.empty() || locale == "C" || locale == "POSIX") return {"C"};
    std::vector<std::string> preferences;
    const char* list = environment("LANGUAGE");
    if (list != nullptr && *list != '\0') {
        std::string_view rest(list);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            if (colon != 0) preferences.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (preferences.empty()) preferences.push_back(locale);
    return preferences;
}

}  // namespace platform
