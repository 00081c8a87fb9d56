#include "lang/LanguageChoice.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "lang/Translate.h"

namespace lang {

namespace {

struct TPreference {
    std::string language;  // lower case: "pt"
    std::string region;    // upper case, empty for none: "BR"
};

// "de_DE.UTF-8@euro", "de-DE", "zh-Hans-CN" → language and region; the script of Chinese decides its
// region, as the catalogues are named by it.
TPreference Parse(std::string_view text) {
    text = text.substr(0, text.find_first_of(".@"));
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == '_' || c == '-') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    TPreference preference;
    for (char c : parts[0]) preference.language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string subtag;
        for (char c : parts[i]) subtag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (subtag == "HANS") {
            if (preference.region.empty()) preference.region = "CN";
        } else if (subtag == "HANT") {
            preference.region = "TW";
        } else if (subtag.size() == 2 || subtag.size() == 3) {
            // A region ("DE", "419"), the first one given; a script of another language is passed over.
            if (preference.region.empty() || preference.region == "CN") preference.region = subtag;
        }
    }
    return preference;
}

}  // namespace

std::string ChooseLanguage(const std::vector<std::string>& preferences) {
    const std::vector<std::string> codes = Languages();
    for (const std::string& text : preferences) {
        if (text.empty()) continue;
        const TPreference wanted = Parse(text);
        if (wanted.language == "c" || wanted.language == "posix" || wanted.language == "en") return "en";
        if (wanted.language == "qps") return "qps";
        // The catalogue of exactly that region, then one for the language as a whole.
        const std::string regional = wanted.language + "_" + wanted.region;
        if (!wanted.region.empty() && std::find(codes.begin(), codes.end(), regional) != codes.end()) return regional;
        if (std::find(codes.begin(), codes.end(), wanted.language) != codes.end()) return wanted.language;
        // A language given without a region takes its one regional catalogue: "pt" is Brazilian.
        if (wanted.region.empty()) {
            std::vector<std::string> regions;
            for (const std::string& code : codes)
                if (code.starts_with(wanted.language + "_")) regions.push_back(code);
            if (regions.size() == 1) return regions.front();
        }
    }
    return "en";
}

}  // namespace lang
