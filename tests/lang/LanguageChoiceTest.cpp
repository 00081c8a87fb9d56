// Which language the program shows: gettext's reading of the environment (the languages the user
// wants), then the first of them the program has a catalogue for; and the names Windows gives its
// preferred user-interface languages, which the Windows program hands straight to the choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "lang/LanguageChoice.h"
#include "lang/Translate.h"
#include "platform/Locale.h"
#include "tests/lang/Linguas.h"
#include "tests/support/CaseName.h"

namespace {

using Environment = std::map<std::string, std::string>;

// Builds a getenv-like lookup over the case's map: a name the map lacks gives nullptr, so an unset
// variable stays distinct from one set to "" (the AllEmpty and EmptyLcAllCountsAsUnset cases
// depend on that difference).
std::vector<std::string> PreferencesIn(const Environment& environment) {
    return platform::LanguagePreferencesFrom([&](const char* name) -> const char* {
        const auto found = environment.find(name);
        // The pointer refers to the map's own string, which outlives the call because the map is
        // only read while the preferences are built.
        return found == environment.end() ? nullptr : found->second.c_str();
    });
}

// The cases below name catalogues; they mean something only while the program has them.
TEST(LanguageChoice, ProgramHasEveryCatalogueOfLinguas) {
    // Linguas() is empty when po/LINGUAS cannot be read, so the assertion stops the test before
    // the loops below could pass without checking anything.
    const std::vector<std::string> linguas = langtest::Linguas();
    ASSERT_FALSE(linguas.empty()) << "po/LINGUAS names no catalogue";
    const std::vector<std::string> codes = lang::Languages();
    // Checks in one direction only: every code in po/LINGUAS must be a language the program knows,
    // while codes beyond the list, such as en and qps, are not checked here.
    for (const std::string& code : linguas)
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code << " is in po/LINGUAS";
    // These are the catalogues the cases below expect to exist; if one were dropped from
    // po/LINGUAS, a case like PortugueseIsBrazilian would fail for that reason and not because the
    // choice was wrong.
    for (const char* needed : {"de", "es", "fr", "ja", "pt_BR", "ru", "uk", "zh_CN"})
        EXPECT_NE(std::find(linguas.begin(), linguas.end(), needed), linguas.end())
            << "the cases below expect a catalogue " << needed;
}

// The name labels the case through PrintTo and CaseName, environment holds only the variables that
// are set, and chosen is the code ChooseLanguage must return.
struct EnvironmentCase {
    const char* name;
    Environment environment;
    std::string chosen;
};

// Prints only the name, so gtest shows the case's label rather than a dump of the map.
void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class ChoiceFromEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(ChoiceFromEnvironment, GivesTheLanguage) {
    // The preferences go into the failure message, which shows whether the reading of the
    // environment or the choice among catalogues went wrong.
    const std::vector<std::string> preferences = PreferencesIn(GetParam().environment);
    EXPECT_EQ(lang::ChooseLanguage(preferences), GetParam().chosen) << testing::PrintToString(preferences);
}

// For example, LanguageListTriedInTurn reads LANGUAGE "xx:fr:de" as {xx, fr, de}; xx has no
// catalogue and fr is the first that does, so the result is "fr" even though LANG names German.
INSTANTIATE_TEST_SUITE_P(
    Lang, ChoiceFromEnvironment,
    testing::Values(
        EnvironmentCase{"NothingSet", {}, "en"},
        EnvironmentCase{"AllEmpty", {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}, {"LANGUAGE", ""}}, "en"},
        EnvironmentCase{"Lang", {{"LANG", "de_DE.UTF-8"}}, "de"},
        // gettext passes over LANGUAGE when messages are in the C locale: the program's own texts.
        EnvironmentCase{"LanguageIgnoredUnderC", {{"LANG", "C"}, {"LANGUAGE", "de"}}, "en"},
        EnvironmentCase{"LanguageIgnoredUnderPosix", {{"LANG", "POSIX"}, {"LANGUAGE", "de"}}, "en"},
        EnvironmentCase{"LanguageIgnoredUnderCinLcAll", {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr"}},
                        "en"},
        EnvironmentCase{"Posix", {{"LANG", "POSIX"}}, "en"},
        EnvironmentCase{"CUtf8", {{"LANG", "C.UTF-8"}}, "en"},
        // Only the exact name "C" turns LANGUAGE off, as in glibc.
        EnvironmentCase{"LanguageHonouredUnderCUtf8", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, "de"},
        EnvironmentCase{"LcAllBeforeLcMessagesBeforeLang",
                        {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, "fr"},
        EnvironmentCase{"LcMessagesBeforeLang", {{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, "de"},
        EnvironmentCase{"EmptyLcAllCountsAsUnset", {{"LC_ALL", ""}, {"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "de_DE"}},
                        "ru"},
        EnvironmentCase{"LcMessagesCMeansEnglish", {{"LC_MESSAGES", "C"}, {"LANG", "de_DE.UTF-8"}}, "en"},
        EnvironmentCase{"LanguageBeforeLocale", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "ja"}}, "ja"},
        EnvironmentCase{"LanguageListTriedInTurn", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "xx:fr:de"}}, "fr"},
        EnvironmentCase{"RegionWithoutCatalogueSkipped", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "zh_TW:ja"}}, "ja"},
        // gettext does not fall back from LANGUAGE to the locale: a list with nothing the program has
        // gives its own texts.
        EnvironmentCase{"LanguageListWithoutCatalogue", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "zh_TW"}}, "en"},
        EnvironmentCase{"EnglishInListStops", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en:de"}}, "en"},
        EnvironmentCase{"EnglishRegionInListStops", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en_GB:de"}}, "en"},
        EnvironmentCase{"EmptyLanguageEntriesSkipped", {{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "::de"}}, "de"},
        EnvironmentCase{"EmptyEntriesBetweenAndAfter", {{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "xx::ja:"}}, "ja"},
        EnvironmentCase{"EmptyLanguageMeansLocale", {{"LANG", "uk_UA.UTF-8"}, {"LANGUAGE", ""}}, "uk"},
        EnvironmentCase{"PortugueseIsBrazilian", {{"LANG", "pt"}}, "pt_BR"},
        EnvironmentCase{"Brazil", {{"LANG", "pt_BR.UTF-8"}}, "pt_BR"},
        EnvironmentCase{"PortugalHasNoCatalogue", {{"LANG", "pt_PT.UTF-8"}}, "en"},
        EnvironmentCase{"PortugueseInLanguage", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "pt"}}, "pt_BR"},
        EnvironmentCase{"SimplifiedChinese", {{"LANG", "zh_CN.UTF-8"}}, "zh_CN"},
        EnvironmentCase{"ChineseAloneIsSimplified", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "zh"}}, "zh_CN"},
        EnvironmentCase{"TaiwanHasNoCatalogue", {{"LANG", "zh_TW.UTF-8"}}, "en"},
        EnvironmentCase{"HongKongHasNoCatalogue", {{"LANG", "zh_HK.UTF-8"}}, "en"},
        EnvironmentCase{"SingaporeHasNoCatalogue", {{"LANG", "zh_SG.UTF-8"}}, "en"},
        EnvironmentCase{"Modifier", {{"LANG", "de_AT@euro"}}, "de"},
        EnvironmentCase{"CodesetAndModifier", {{"LANG", "de_DE.ISO-8859-15@euro"}}, "de"},
        EnvironmentCase{"OtherCodeset", {{"LANG", "ja_JP.eucJP"}}, "ja"},
        EnvironmentCase{"LanguageAlone", {{"LANG", "ru"}}, "ru"},
        EnvironmentCase{"Ukrainian", {{"LANG", "uk_UA"}}, "uk"},
        EnvironmentCase{"PseudoLanguage", {{"LANG", "qps"}}, "qps"},
        EnvironmentCase{"PseudoLanguageInList", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "qps:de"}}, "qps"},
        EnvironmentCase{"UnknownLanguage", {{"LANG", "sv_SE.UTF-8"}}, "en"}),
    testsupport::CaseName());

// The preferences field is the list LanguagePreferencesFrom must return before any catalogue is
// chosen; "C" is what it gives when messages fall under the C or POSIX locale.
struct PreferenceCase {
    const char* name;
    Environment environment;
    std::vector<std::string> preferences;
};

void PrintTo(const PreferenceCase& c, std::ostream* os) { *os << c.name; }

class PreferencesFromEnvironment : public testing::TestWithParam<PreferenceCase> {};

// Tests the reading on its own, apart from ChooseLanguage, so both the order and the dropped empty
// entries are visible.
TEST_P(PreferencesFromEnvironment, AreGettexts) {
    EXPECT_EQ(PreferencesIn(GetParam().environment), GetParam().preferences);
}

// NothingSet gives {"C"} here, and the NothingSet case of ChoiceFromEnvironment gives "en", so
// ChooseLanguage turns "C" into the program's English.
INSTANTIATE_TEST_SUITE_P(
    Lang, PreferencesFromEnvironment,
    testing::Values(
        PreferenceCase{"NothingSet", {}, {"C"}},
        PreferenceCase{"CIgnoresLanguage", {{"LANG", "C"}, {"LANGUAGE", "de:fr"}}, {"C"}},
        PreferenceCase{"PosixIsC", {{"LC_MESSAGES", "POSIX"}, {"LANGUAGE", "de"}}, {"C"}},
        PreferenceCase{"LocaleAsWritten", {{"LANG", "de_AT.UTF-8@euro"}}, {"de_AT.UTF-8@euro"}},
        PreferenceCase{"LanguageInOrder", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "xx:fr:de"}}, {"xx", "fr", "de"}},
        PreferenceCase{"EmptyEntriesDropped", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", ":fr::ja:"}}, {"fr", "ja"}},
        PreferenceCase{"LcAllFirst", {{"LC_ALL", "ru_RU"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}, {"ru_RU"}}),
    testsupport::CaseName());

// The preferences use Windows' names, with hyphens, scripts and numeric regions, and go straight
// to ChooseLanguage without any reading of the environment.
struct WindowsCase {
    const char* name;
    std::vector<std::string> preferences;
    std::string chosen;
};

void PrintTo(const WindowsCase& c, std::ostream* os) { *os << c.name; }

class ChoiceFromWindowsNames : public testing::TestWithParam<WindowsCase> {};

// Only the choice is tested, since nothing has to be read to get these names.
TEST_P(ChoiceFromWindowsNames, GivesTheLanguage) {
    EXPECT_EQ(lang::ChooseLanguage(GetParam().preferences), GetParam().chosen);
}

// For example, in RegionWithoutCatalogueTakesLanguage, fr-CA has no catalogue of its own but its
// language fr is taken before the later de-DE; zh-Hant and pt-PT are not mapped to zh_CN or pt_BR,
// and en-US first gives "en" whatever follows it.
INSTANTIATE_TEST_SUITE_P(
    Lang, ChoiceFromWindowsNames,
    testing::Values(
        WindowsCase{"Empty", {}, "en"},
        WindowsCase{"German", {"de-DE"}, "de"},
        WindowsCase{"Austrian", {"de-AT"}, "de"},
        WindowsCase{"SimplifiedChineseWithRegion", {"zh-Hans-CN"}, "zh_CN"},
        WindowsCase{"SimplifiedChinese", {"zh-Hans"}, "zh_CN"},
        WindowsCase{"ChinaWithoutScript", {"zh-CN"}, "zh_CN"},
        WindowsCase{"TraditionalChineseWithRegion", {"zh-Hant-TW"}, "en"},
        WindowsCase{"TraditionalChinese", {"zh-Hant"}, "en"},
        WindowsCase{"TraditionalThenJapanese", {"zh-Hant-TW", "ja-JP"}, "ja"},
        WindowsCase{"PseudoLocale", {"qps-ploc"}, "qps"},
        WindowsCase{"RegionWithoutCatalogueTakesLanguage", {"fr-CA", "de-DE"}, "fr"},
        WindowsCase{"FirstLanguageWithCatalogue", {"sv-SE", "ru-RU"}, "ru"},
        WindowsCase{"EnglishStops", {"en-US", "de-DE"}, "en"},
        WindowsCase{"Brazil", {"pt-BR"}, "pt_BR"},
        WindowsCase{"BrazilInLowerCase", {"pt-br"}, "pt_BR"},
        WindowsCase{"Portugal", {"pt-PT"}, "en"},
        WindowsCase{"NumericRegion", {"es-419"}, "es"},
        WindowsCase{"Japanese", {"ja-JP"}, "ja"},
        WindowsCase{"UkrainianAfterUnknown", {"be-BY", "uk-UA"}, "uk"}),
    testsupport::CaseName());

}  // namespace
