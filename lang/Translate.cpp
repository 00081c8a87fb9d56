/*
 * Builds each language's lookup from the compiled catalogue tables and answers translation
 * requests from it, falling back to the English text. LanguageOf builds one TLanguage per code and
 * keeps it for the run. SetLanguage publishes it through an atomic pointer that Current reads, and
 * Current gives English while that pointer is null. Tr looks up a context-free key, TrPlural picks
 * a form by PluralForm and puts the count in as "%1", and both pass through Substitute. The test
 * language "qps" ignores the catalogues and caches PseudoText's result per English text under a
 * mutex.
 */
#include "lang/Translate.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <span>
#include <unordered_map>

#include "lang/Catalogues.h"

namespace lang {

// The string_views point at the catalogue rows' texts rather than copies of them.
struct TLanguage::TTexts {
    // "context\x04id" → the forms (one for a text without plural forms).
    std::unordered_map<std::string, std::vector<std::string_view>> translations;
    // Set only for "qps"; Tr then never looks at translations.
    bool pseudo = false;
    // The test language's texts, made on first use; a node-based map keeps them where they are.
    mutable std::mutex pseudoLock;
    // Mutable because Tr is const; Tr hands out copies, so nothing outside holds a reference into
    // it.
    mutable std::unordered_map<std::string, std::string> pseudoTexts;
};

namespace {

constexpr std::string_view kEnglish = "en";
constexpr std::string_view kPseudo = "qps";

// The "\x04" separator is the one gettext puts between context and id. Tr and TrPlural always pass
// an empty context, so a row with a context is stored but never found by them.
std::string Key(std::string_view context, std::string_view id) {
    std::string key(context);
    key += '\x04';
    key += id;
    return key;
}

// Replaces "%1" ... "%9" by the arguments; a "%" followed by anything else, or by a number that has no
// argument, stays as it is.
std::string Substitute(std::string_view text, std::span<const std::string_view> arguments) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Only one digit is read, so "%10" is argument 1 followed by "0". With arguments {"3"},
        // "%1 of %2" gives "3 of %2".
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const size_t index = static_cast<size_t>(text[i + 1] - '1');
            if (index < arguments.size()) {
                out += arguments[index];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

// Every table whose code equals this one exactly is merged in, and a later duplicate row
// overwrites an earlier one. Plural rows fill their own slot, so rows for forms 0 and 2 alone give
// {"a", "", "c"}, and slot 1 then falls back to English.
TLanguage::TLanguage(std::string code) : code_(std::move(code)), texts_(std::make_unique<TTexts>()) {
    texts_->pseudo = code_ == kPseudo;
    for (size_t t = 0; t < catalogues::kTableCount; ++t) {
        const catalogues::TTable& table = catalogues::kTables[t];
        if (code_ != table.code) continue;
        for (size_t r = 0; r < table.count; ++r) {
            const catalogues::TRow& row = table.rows[r];
            std::vector<std::string_view>& forms = texts_->translations[Key(row.context, row.id)];
            const size_t form = row.form < 0 ? 0 : static_cast<size_t>(row.form);
            if (forms.size() <= form) forms.resize(form + 1);
            forms[form] = row.text;
        }
    }
}

TLanguage::~TLanguage() = default;

std::string TLanguage::Tr(std::string_view english) const {
    // try_emplace inserts an empty entry, and made is true only the first time, so PseudoText runs
    // once for each distinct English text.
    if (texts_->pseudo) {
        const std::lock_guard lock(texts_->pseudoLock);
        auto [where, made] = texts_->pseudoTexts.try_emplace(std::string(english));
        if (made) where->second = PseudoText(english);
        return where->second;
    }
    const auto found = texts_->translations.find(Key({}, english));
    // An empty translation counts as missing, so an untranslated row never shows as a blank text.
    if (found == texts_->translations.end() || found->second.empty() || found->second[0].empty())
        return std::string(english);
    return std::string(found->second[0]);
}

std::string TLanguage::TrFormat(std::string_view english, std::initializer_list<std::string_view> arguments) const {
    return Substitute(Tr(english), std::span(arguments.begin(), arguments.size()));
}

std::string TLanguage::TrPlural(std::string_view singular, std::string_view plural, uint64_t n,
                                std::initializer_list<std::string_view> arguments) const {
    // The catalogue is keyed by the singular alone. The English form chosen here serves both the
    // test language and the fallback.
    const std::string_view englishForm = n == 1 ? singular : plural;
    std::string form;
    if (texts_->pseudo) {
        form = Tr(englishForm);
    } else {
        const auto found = texts_->translations.find(Key({}, singular));
        // For example, "ru" gives form 0 for 21, form 1 for 22 and form 2 for 25.
        const size_t index = static_cast<size_t>(PluralForm(code_, n));
        // A form the catalogue lacks falls back to English as a whole, never to another form.
        if (found != texts_->translations.end() && index < found->second.size() && !found->second[index].empty())
            form = found->second[index];
        else
            form = englishForm;
    }
    char digits[24];
    // 24 bytes hold the 20 digits of the largest uint64_t. The count goes first among the
    // arguments, so it becomes "%1".
    const std::string_view count(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
    std::vector<std::string_view> all{count};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return Substitute(form, all);
}

int TLanguage::PluralForm(std::string_view code, uint64_t n) {
    const std::string_view language = code.substr(0, code.find('_'));
    const uint64_t n10 = n % 10, n100 = n % 100;
    // The rules of the catalogues' Plural-Forms headers, as gettext writes them for these languages.
    if (language == "ja" || language == "zh") return 0;
    // Here 0 takes the singular, unlike the default rule.
    if (language == "fr" || code == "pt_BR") return n > 1 ? 1 : 0;
    if (language == "ru" || language == "uk")
        return n10 == 1 && n100 != 11 ? 0 : n10 >= 2 && n10 <= 4 && (n100 < 10 || n100 >= 20) ? 1 : 2;
    if (language == "pl") return n == 1 ? 0 : n10 >= 2 && n10 <= 4 && (n100 < 10 || n100 >= 20) ? 1 : 2;
    // Any language not named above, such as "de", takes the English rule.
    return n != 1 ? 1 : 0;
}

namespace {

// Null means English. The pointers it holds stay valid because LanguageOf never removes a
// language.
std::atomic<const TLanguage*> current{nullptr};

// Any code is accepted here; an unknown one simply gets no translations. Only SetLanguage checks
// codes against Languages.
const TLanguage& LanguageOf(std::string_view code) {
    // Every language is made once and kept for the run, so that a reference to one stays valid.
    static std::mutex lock;
    static std::vector<std::unique_ptr<TLanguage>> made;
    const std::lock_guard guard(lock);
    for (const auto& language : made)
        if (language->Code() == code) return *language;
    made.push_back(std::make_unique<TLanguage>(std::string(code)));
    return *made.back();
}

}  // namespace

const TLanguage& English() {
    // Function-local static: looked up once, on the first call.
    static const TLanguage& english = LanguageOf(kEnglish);
    return english;
}

const TLanguage& Current() {
    const TLanguage* language = current.load(std::memory_order_acquire);
    return language != nullptr ? *language : English();
}

std::vector<std::string> Languages() {
    std::vector<std::string> codes{std::string(kEnglish)};
    // "en" and "qps" are listed whether or not a table exists for them.
    for (size_t t = 0; t < catalogues::kTableCount; ++t) codes.emplace_back(catalogues::kTables[t].code);
    codes.emplace_back(kPseudo);
    return codes;
}

bool SetLanguage(std::string_view code) {
    const std::vector<std::string> codes = Languages();
    const bool known = std::find(codes.begin(), codes.end(), code) != codes.end();
    // An unknown code still changes the current language, to English, and the call returns false.
    current.store(&LanguageOf(known ? code : kEnglish), std::memory_order_release);
    return known;
}

namespace {

// The accented look-alike of each ASCII letter, as pseudo-localisation tools choose them.
constexpr std::string_view kAccentedUpper[26] = {"Å", "Ɓ", "Ç", "Đ", "É", "Ƒ", "Ĝ", "Ĥ", "Î", "Ĵ", "Ķ", "Ļ", "Ṁ",
                                                 "Ñ", "Ö", "Þ", "Ǫ", "Ŕ", "Š", "Ţ", "Û", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž"};
constexpr std::string_view kAccentedLower[26] = {"å", "ƀ", "ç", "ð", "é", "ƒ", "ĝ", "ĥ", "î", "ĵ", "ķ", "ļ", "ṁ",
                                                 "ñ", "ö", "þ", "ǫ", "ŕ", "š", "ţ", "û", "ṽ", "ŵ", "ẋ", "ý", "ž"};

}  // namespace

std::string PseudoText(std::string_view english) {
    std::string out = "[";
    size_t characters = 0;
    for (size_t i = 0; i < english.size(); ++i) {
        const char c = english[i];
        // A byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character. The input is
        // counted, so each accented letter counts as one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
        if (c == '%' && i + 1 < english.size() && english[i + 1] >= '1' && english[i + 1] <= '9') {
            out.append(english.substr(i, 2));  // what the program puts in stays as it is
            ++i;
            // The "%" was counted above; this counts the digit.
            ++characters;
        } else if (c >= 'a' && c <= 'z') {
            out += kAccentedLower[c - 'a'];
        } else if (c >= 'A' && c <= 'Z') {
            out += kAccentedUpper[c - 'A'];
        } else {
            out += c;
        }
    }
    // Four tenths longer, counted in characters, with the brackets: a cut end shows as a missing "]".
    const size_t wanted = (characters * 14 + 9) / 10;
    for (size_t length = characters + 2; length < wanted; ++length) out += "·";
    out += ']';
    return out;
}

}  // namespace lang
