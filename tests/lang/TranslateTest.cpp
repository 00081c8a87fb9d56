// The texts the user reads: every language's compiled-in texts against gettext's own reading of its
// catalogue (msgfmt and the C library's gettext, which evaluates the catalogue's Plural-Forms itself),
// the substitution of what the program puts in, and the test language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lang/Translate.h"
#include "tests/lang/Gettext.h"
#include "tests/lang/Linguas.h"
#include "tests/support/CaseName.h"

namespace {

static_assert(sizeof(unsigned long) >= sizeof(uint64_t), "glibc's ngettext must take the counts the program does");

// A text no catalogue has.
constexpr const char* kUnknown = "A text that no catalogue has, %1";

// The counts a plural text is tried with: every ending of the rules up to 300, and large counts whose
// last digits take each form.
std::vector<uint64_t> Counts() {
    std::vector<uint64_t> counts;
    for (uint64_t n = 0; n <= 300; ++n) counts.push_back(n);
    for (uint64_t n : {1001ull, 1002ull, 1005ull, 1011ull, 1012ull, 1021ull, 1022ull, 1000000ull, 1000001ull,
                       1000002ull, 4294967296ull, 4294967297ull, 4294967298ull, 4294967311ull, 4294967322ull})
        counts.push_back(n);
    counts.push_back(std::numeric_limits<uint64_t>::max());  // ends in 15
    counts.push_back(std::numeric_limits<uint64_t>::max() - 13);  // ends in 02
    return counts;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// Each catalogue of po/LINGUAS compiled by msgfmt and read back, once for the whole run.
struct TCatalogue {
    std::string domain;
    std::vector<langtest::TMessage> messages;  // empty when msgfmt failed
};

langtest::TGlibcGettext& Gettext() {
    static langtest::TGlibcGettext gettext;
    return gettext;
}

const TCatalogue& Catalogue(const std::string& code) {
    static std::map<std::string, TCatalogue> made;
    const auto found = made.find(code);
    if (found != made.end()) return found->second;
    TCatalogue& catalogue = made[code];
    catalogue.domain = "pelidrov-test-" + code;
    const std::filesystem::path mo = Gettext().Add(catalogue.domain, code, langtest::SourcePath("po/" + code + ".po"));
    if (!mo.empty()) catalogue.messages = langtest::ReadMo(mo);
    return catalogue;
}

// The test language's catalogue of plural rules alone: one text whose form number is its translation,
// under the Plural-Forms of the language's catalogue, so that glibc says which form a count takes.
const std::string& PluralProbeDomain(const std::string& code) {
    static std::map<std::string, std::string> made;
    const auto found = made.find(code);
    if (found != made.end()) return found->second;
    std::string& domain = made[code];
    const std::string rule = langtest::HeaderField(Catalogue(code).messages, "Plural-Forms");
    std::smatch forms;
    if (!std::regex_search(rule, forms, std::regex("nplurals[ \t]*=[ \t]*([0-9]+)"))) return domain;
    std::string po = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\"Plural-Forms: " + rule +
                     "\\n\"\n\nmsgid \"probe\"\nmsgid_plural \"probes\"\n";
    for (int form = 0; form < std::stoi(forms[1]); ++form)
        po += "msgstr[" + std::to_string(form) + "] \"" + std::to_string(form) + "\"\n";
    const std::filesystem::path source = Gettext().Dir() / ("probe-" + code + ".po");
    std::ofstream(source) << po;
    if (!Gettext().Add("pelidrov-probe-" + code, code, source).empty()) domain = "pelidrov-probe-" + code;
    return domain;
}

class CatalogueOf : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Gettext().Usable()) << "the C library has no C.UTF-8 locale to run gettext under";
        ASSERT_FALSE(Catalogue(GetParam()).messages.empty()) << "msgfmt could not compile po/" << GetParam() << ".po";
        ASSERT_TRUE(lang::SetLanguage(GetParam()));
    }
    void TearDown() override { lang::SetLanguage("en"); }

    const TCatalogue& catalogue() const { return Catalogue(GetParam()); }
};

// Every message, byte for byte, as glibc finds it in msgfmt's .mo: a compile step that loses or
// mangles a byte, an escape or a message's context shows here. A text the catalogue has only under a
// context is not the text without one, so Tr gives what gettext gives for it without a context.
TEST_P(CatalogueOf, EveryTextIsGettexts) {
    const std::string& code = GetParam();
    size_t compared = 0;
    for (const langtest::TMessage& message : catalogue().messages) {
        if (message.id.empty()) continue;  // the header
        const std::optional<std::string> gettext = Gettext().Text(catalogue().domain, code, message.id);
        if (message.context.empty()) {
            ASSERT_TRUE(gettext.has_value()) << "glibc finds no translation of \"" << message.id << "\"";
            ASSERT_FALSE(gettext->empty());
        }
        EXPECT_EQ(lang::Tr(message.id), gettext.value_or(message.id)) << "the text \"" << message.id << "\"";
        // The log stays English whatever the user reads.
        EXPECT_EQ(lang::English().Tr(message.id), message.id);
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

TEST_P(CatalogueOf, UnknownTextIsTheEnglish) {
    EXPECT_EQ(lang::Tr(kUnknown), kUnknown);
    EXPECT_EQ(lang::TrFormat(kUnknown, {"x"}), "A text that no catalogue has, x");
    EXPECT_EQ(lang::TrPlural("%1 unknown thing", "%1 unknown things", 1), "1 unknown thing");
    EXPECT_EQ(lang::TrPlural("%1 unknown thing", "%1 unknown things", 5), "5 unknown things");
    // The catalogue's header is stored under the empty text; it is no translation of anything.
    EXPECT_EQ(lang::Tr(""), "");
}

// The form a count takes, by the rule the catalogue's Plural-Forms header gives, as glibc evaluates it.
TEST_P(CatalogueOf, PluralFormIsTheCataloguesRule) {
    const std::string& code = GetParam();
    const std::string& domain = PluralProbeDomain(code);
    ASSERT_FALSE(domain.empty()) << "po/" << code << ".po has no usable Plural-Forms header";
    for (const uint64_t n : Counts()) {
        const std::optional<std::string> form = Gettext().Plural(domain, code, "probe", "probes", n);
        ASSERT_TRUE(form.has_value());
        EXPECT_EQ(std::to_string(lang::TLanguage::PluralForm(code, n)), *form) << "count " << n;
    }
}

// Every text with plural forms, for every count, as glibc's ngettext gives it with the count put in.
TEST_P(CatalogueOf, EveryPluralTextIsGettexts) {
    const std::string& code = GetParam();
    size_t compared = 0;
    for (const langtest::TMessage& message : catalogue().messages) {
        if (message.plural.empty() || !message.context.empty()) continue;
        for (const uint64_t n : Counts()) {
            const std::optional<std::string> form = Gettext().Plural(catalogue().domain, code, message.id, message.plural, n);
            ASSERT_TRUE(form.has_value()) << message.id;
            const std::string expected = ReplaceAll(*form, "%1", std::to_string(n));
            ASSERT_EQ(lang::TrPlural(message.id, message.plural, n), expected) << "\"" << message.id << "\", count " << n;
        }
        ++compared;
    }
    EXPECT_GT(compared, 0u) << "po/" << code << ".po has no text with plural forms";
}

INSTANTIATE_TEST_SUITE_P(Lang, CatalogueOf, testing::ValuesIn(langtest::Linguas()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

class Languages : public testing::Test {
protected:
    void TearDown() override { lang::SetLanguage("en"); }
};

TEST_F(Languages, AreEnglishTheCataloguesOfLinguasAndTheTestLanguage) {
    const std::vector<std::string> linguas = langtest::Linguas();
    ASSERT_FALSE(linguas.empty()) << "po/LINGUAS names no catalogue";
    const std::vector<std::string> codes = lang::Languages();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front(), "en");
    EXPECT_EQ(codes.back(), "qps");
    EXPECT_EQ(std::set<std::string>(codes.begin() + 1, codes.end() - 1),
              std::set<std::string>(linguas.begin(), linguas.end()));
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), codes.size()) << "a code is given twice";
}

TEST_F(Languages, EveryCodeCanBeMadeCurrent) {
    for (const std::string& code : lang::Languages()) {
        EXPECT_TRUE(lang::SetLanguage(code)) << code;
        EXPECT_EQ(lang::Current().Code(), code);
    }
    EXPECT_EQ(lang::English().Code(), "en");
}

TEST_F(Languages, UnknownCodeLeavesEnglishCurrent) {
    for (const char* code : {"xx", "", "pt", "de_DE", "en_US"}) {
        ASSERT_TRUE(lang::SetLanguage("de"));
        ASSERT_EQ(lang::Current().Code(), "de");
        EXPECT_FALSE(lang::SetLanguage(code)) << '"' << code << '"';
        EXPECT_EQ(lang::Current().Code(), "en") << '"' << code << '"';
    }
    // The English texts themselves, not the German catalogue's.
    ASSERT_FALSE(Catalogue("de").messages.empty());
    for (const langtest::TMessage& message : Catalogue("de").messages) {
        if (message.id.empty()) continue;
        EXPECT_EQ(lang::Tr(message.id), message.id);
    }
}

struct PluralCase {
    const char* name;
    uint64_t n;
    std::vector<std::string_view> arguments;
    std::string text;
};

void PrintTo(const PluralCase& c, std::ostream* os) { *os << c.name; }

class EnglishPlural : public testing::TestWithParam<PluralCase> {};

TEST_P(EnglishPlural, IsSingularForOneOnly) {
    const PluralCase& c = GetParam();
    const auto text = [&](const lang::TLanguage& language) {
        switch (c.arguments.size()) {
            case 0: return language.TrPlural("%1 minute", "%1 minutes", c.n);
            default: return language.TrPlural("%1 file in %2", "%1 files in %2", c.n, {c.arguments[0]});
        }
    };
    EXPECT_EQ(text(lang::English()), c.text);
    ASSERT_TRUE(lang::SetLanguage("en"));
    EXPECT_EQ(text(lang::Current()), c.text);
}

INSTANTIATE_TEST_SUITE_P(Lang, EnglishPlural,
                         testing::Values(PluralCase{"One", 1, {}, "1 minute"}, PluralCase{"Two", 2, {}, "2 minutes"},
                                         PluralCase{"Zero", 0, {}, "0 minutes"},
                                         PluralCase{"TwentyOne", 21, {}, "21 minutes"},
                                         PluralCase{"Largest", std::numeric_limits<uint64_t>::max(), {},
                                                    "18446744073709551615 minutes"},
                                         PluralCase{"FurtherArgumentOne", 1, {"Downloads"}, "1 file in Downloads"},
                                         PluralCase{"FurtherArgumentMany", 3, {"Downloads"}, "3 files in Downloads"}),
                         testsupport::CaseName());

struct FormatCase {
    const char* name;
    const char* text;
    std::vector<std::string_view> arguments;
    std::string formatted;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Format : public testing::TestWithParam<FormatCase> {};

// English is current, so that the text is its own translation and may put the arguments in any order.
TEST_P(Format, PutsTheArgumentsIn) {
    ASSERT_TRUE(lang::SetLanguage("en"));
    const FormatCase& c = GetParam();
    std::string formatted;
    switch (c.arguments.size()) {
        case 0: formatted = lang::TrFormat(c.text, {}); break;
        case 1: formatted = lang::TrFormat(c.text, {c.arguments[0]}); break;
        case 2: formatted = lang::TrFormat(c.text, {c.arguments[0], c.arguments[1]}); break;
        default: formatted = lang::TrFormat(c.text, {c.arguments[0], c.arguments[1], c.arguments[2]}); break;
    }
    EXPECT_EQ(formatted, c.formatted);
}

INSTANTIATE_TEST_SUITE_P(
    Lang, Format,
    testing::Values(
        FormatCase{"InOrder", "%1 needs %2", {"--build", "a number"}, "--build needs a number"},
        FormatCase{"MovedByTheTranslation", "%2 braucht %1", {"a number", "--build"}, "--build braucht a number"},
        FormatCase{"Repeated", "%1, %1 and %2", {"a", "b"}, "a, a and b"},
        FormatCase{"PercentBeforeLetter", "%s stays, %1 goes", {"x"}, "%s stays, x goes"},
        FormatCase{"PercentBeforeSpace", "100 % of %1", {"x"}, "100 % of x"},
        FormatCase{"PercentAtEnd", "%1 is 50%", {"x"}, "x is 50%"},
        FormatCase{"PercentZero", "%0 and %1", {"x"}, "%0 and x"},
        FormatCase{"DoublePercent", "%%1", {"x"}, "%x"},
        FormatCase{"ArgumentNotSubstitutedAgain", "%1 and %2", {"%2", "b"}, "%2 and b"},
        FormatCase{"ArgumentNamingItself", "<%1>", {"%1%1"}, "<%1%1>"},
        FormatCase{"MissingArgumentStays", "%1 %2 %3", {"a", "b"}, "a b %3"},
        FormatCase{"NoArguments", "%1 of %2", {}, "%1 of %2"},
        FormatCase{"EmptyArgument", "[%1]", {""}, "[]"},
        FormatCase{"ArgumentWithUtf8", "%1!", {"Größe ✓"}, "Größe ✓!"},
        FormatCase{"TextWithoutPlaceholders", "Plain", {"unused"}, "Plain"}),
    testsupport::CaseName());

// The code points of a UTF-8 text.
size_t Characters(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The ASCII characters that are not letters, in order: what the test language keeps as it is.
std::string AsciiNonLetters(std::string_view text) {
    std::string kept;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x80 && !std::isalpha(static_cast<unsigned char>(c))) kept += c;
    return kept;
}

struct PseudoCase {
    const char* name;
    std::string english;
};

void PrintTo(const PseudoCase& c, std::ostream* os) { *os << c.name; }

class Pseudo : public testing::TestWithParam<PseudoCase> {
protected:
    void TearDown() override { lang::SetLanguage("en"); }
};

TEST_P(Pseudo, IsLongerAccentedAndKeepsWhatTheProgramNeeds) {
    const std::string& english = GetParam().english;
    const std::string pseudo = lang::PseudoText(english);
    ASSERT_FALSE(pseudo.empty());
    EXPECT_EQ(pseudo.front(), '[');
    EXPECT_EQ(pseudo.back(), ']');
    EXPECT_GE(10 * Characters(pseudo), 14 * Characters(english)) << pseudo;
    EXPECT_GT(Characters(pseudo), Characters(english)) << pseudo;
    EXPECT_EQ(std::count_if(pseudo.begin(), pseudo.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }),
              0)
        << pseudo;
    // Every letter became one accented letter: the text is still as long in letters.
    const size_t letters = static_cast<size_t>(std::count_if(english.begin(), english.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 ? (static_cast<unsigned char>(c) & 0xC0) != 0x80
                                                      : std::isalpha(static_cast<unsigned char>(c)) != 0;
    }));
    const size_t nonAscii = static_cast<size_t>(std::count_if(pseudo.begin(), pseudo.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0xC0;
    }));
    EXPECT_GE(nonAscii, letters) << pseudo;
    // Placeholders, "&", line breaks, digits and punctuation in their order, with the brackets round them.
    const std::string kept = AsciiNonLetters(pseudo);
    EXPECT_EQ(kept, "[" + AsciiNonLetters(english) + "]") << pseudo;
    const std::regex placeholder("%[1-9]");
    auto placeholders = [&](const std::string& text) {
        std::vector<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
            found.push_back(it->str());
        return found;
    };
    EXPECT_EQ(placeholders(pseudo), placeholders(english)) << pseudo;
    EXPECT_EQ(std::count(pseudo.begin(), pseudo.end(), '&'), std::count(english.begin(), english.end(), '&'));
    EXPECT_EQ(std::count(pseudo.begin(), pseudo.end(), '\n'), std::count(english.begin(), english.end(), '\n'));
    // The same text every time, and what Tr gives in the test language.
    EXPECT_EQ(lang::PseudoText(english), pseudo);
    ASSERT_TRUE(lang::SetLanguage("qps"));
    EXPECT_EQ(lang::Tr(english), pseudo);
    EXPECT_EQ(lang::Tr(english), pseudo);  // made once, then kept
}

INSTANTIATE_TEST_SUITE_P(
    Lang, Pseudo,
    testing::Values(
        PseudoCase{"Empty", ""}, PseudoCase{"OneLetter", "A"}, PseudoCase{"Short", "OK"},
        PseudoCase{"Word", "Cancel"}, PseudoCase{"Accelerator", "&Yes"},
        PseudoCase{"Placeholders", "%1 needs %2"}, PseudoCase{"PlaceholderBeforeLetters", "%1s and %2x"},
        PseudoCase{"PercentBeforeLetter", "%s is not a placeholder, %9 is"},
        PseudoCase{"Sentence", "The proxy server %1 could not be reached: %2."},
        PseudoCase{"AllLetters", "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789"},
        PseudoCase{"LineBreaks", "First line\nSecond line\n"},
        PseudoCase{"NonAscii", "Größe: 5 €"},
        PseudoCase{"Long",
                   "Usage: PelidrovDownloader [MODE] [OPTIONS]\nDownloads the chosen build, checks it and runs its "
                   "installer. Without arguments the window opens and the user chooses.\n  --help, -h   prints "
                   "this text\n  --installer-args \"TEXT\"   passes TEXT to the installer\n"}),
    testsupport::CaseName());

// The test language for every text the catalogues translate, plural texts in the English form the count takes.
TEST(PseudoLanguage, EveryTextOfTheCataloguesIsPseudo) {
    const std::vector<std::string> linguas = langtest::Linguas();
    ASSERT_FALSE(linguas.empty());
    ASSERT_FALSE(Catalogue(linguas.front()).messages.empty());
    ASSERT_TRUE(lang::SetLanguage("qps"));
    for (const langtest::TMessage& message : Catalogue(linguas.front()).messages) {
        if (message.id.empty()) continue;
        EXPECT_EQ(lang::Tr(message.id), lang::PseudoText(message.id));
        if (!message.plural.empty()) {
            EXPECT_EQ(lang::TrPlural(message.id, message.plural, 1), ReplaceAll(lang::PseudoText(message.id), "%1", "1"));
            EXPECT_EQ(lang::TrPlural(message.id, message.plural, 7),
                      ReplaceAll(lang::PseudoText(message.plural), "%1", "7"));
        }
    }
    lang::SetLanguage("en");
}

// What the program puts in stays as it is: a file name is not accented.
TEST(PseudoLanguage, ArgumentsAreNotAccented) {
    ASSERT_TRUE(lang::SetLanguage("qps"));
    const std::string formatted = lang::TrFormat("Save %1 in %2", {"setup.exe", "Downloads"});
    EXPECT_EQ(formatted, ReplaceAll(ReplaceAll(lang::PseudoText("Save %1 in %2"), "%1", "setup.exe"), "%2", "Downloads"));
    EXPECT_NE(formatted.find("setup.exe"), std::string::npos) << formatted;
    EXPECT_NE(formatted.find("Downloads"), std::string::npos) << formatted;
    EXPECT_EQ(formatted.find("%1"), std::string::npos) << formatted;
    const std::string counted = lang::TrPlural("%1 minute left in %2", "%1 minutes left in %2", 12, {"Setup"});
    EXPECT_EQ(counted, ReplaceAll(ReplaceAll(lang::PseudoText("%1 minutes left in %2"), "%1", "12"), "%2", "Setup"));
    EXPECT_NE(counted.find("Setup"), std::string::npos) << counted;
    lang::SetLanguage("en");
}

}  // namespace
