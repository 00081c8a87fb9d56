#pragma once
// The texts the user reads, in the user's language. The program is written in English; every text the
// user reads goes through Tr, TrFormat or TrPlural, which give the chosen language's translation from
// the catalogues under po/ (compiled into the program), and the English text itself wherever a
// catalogue has none: a missing translation never shows as an empty text.
//
// Translators see the English texts in po/pelidrov.pot; "%1", "%2", ... stand for what the program puts
// in (a file name, a number) and may move within a translation. An "&" marks the next letter as the
// control's keyboard key.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lang {

// One language's texts.
class TLanguage {
public:
    ~TLanguage();
    TLanguage(const TLanguage&) = delete;
    TLanguage& operator=(const TLanguage&) = delete;

    // The language's code as its catalogue is named: "de", "pt_BR"; "en" for English, "qps" for the
    // test language.
    const std::string& Code() const { return code_; }

    // english in this language; english itself when the catalogue has no translation of it.
    std::string Tr(std::string_view english) const;
    // Tr(english) with "%1", "%2", ... replaced by the arguments in turn.
    std::string TrFormat(std::string_view english, std::initializer_list<std::string_view> arguments) const;
    // The form of a text with a count n in it: in English singular for 1 and plural otherwise, in other
    // languages the form their grammar takes for n. "%1" becomes n, "%2", ... the further arguments.
    std::string TrPlural(std::string_view singular, std::string_view plural, uint64_t n,
                         std::initializer_list<std::string_view> arguments = {}) const;

    // Which of a language's plural forms a count takes, by the rule its catalogue's Plural-Forms gives.
    static int PluralForm(std::string_view code, uint64_t n);

    struct TTexts;
    explicit TLanguage(std::string code);

private:
    std::string code_;
    std::unique_ptr<TTexts> texts_;
};

// The language texts are shown in; English until SetLanguage chooses another. Set once, before any
// other thread starts, and read by every thread.
const TLanguage& Current();
// English: for the run's log, which the helpdesk reads in one language whatever the user's.
const TLanguage& English();
// Makes the language of this code current; false (and English current) when the program has no
// catalogue of that code.
bool SetLanguage(std::string_view code);
// The codes of every language the program has: "en" first, then its catalogues, then "qps".
std::vector<std::string> Languages();

// The current language's texts.
inline std::string Tr(std::string_view english) { return Current().Tr(english); }
inline std::string TrFormat(std::string_view english, std::initializer_list<std::string_view> arguments) {
    return Current().TrFormat(english, arguments);
}
inline std::string TrPlural(std::string_view singular, std::string_view plural, uint64_t n,
                            std::initializer_list<std::string_view> arguments = {}) {
    return Current().TrPlural(singular, plural, n, arguments);
}

// A text made longer by four tenths and with its letters accented, keeping "%1" and the like: the test
// language that shows a text cut short or not translated at all.
std::string PseudoText(std::string_view english);

}  // namespace lang
