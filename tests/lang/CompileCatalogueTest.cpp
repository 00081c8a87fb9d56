// The build's compilation of a catalogue into the program's table (lang/compile-catalogue.sh) against
// msgfmt's of the same catalogue: every translated message that is not fuzzy, with its context, its
// plural form and every byte of its texts, and nothing else. The catalogue tried is one of texts that
// are hard to carry through (hard-texts.po); the build's catalogues are checked against gettext through
// the program's lookups in TranslateTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "lang/Catalogues.h"
#include "tests/lang/Gettext.h"
#include "tests/support/TempDir.h"

#ifndef HARD_TEXTS_PO
#error "the test needs HARD_TEXTS_PO, the catalogue it compiles"
#endif

namespace {

const lang::catalogues::TRow kRows[] = {
#include "hard-texts.inc"
    {"", "", -1, ""}};
const size_t kRowCount = std::size(kRows) - 1;

struct TRowText {
    std::string context, id;
    int form;
    std::string text;
    auto operator<=>(const TRowText&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TRowText& row) {
    return os << "{context \"" << row.context << "\", id \"" << row.id << "\", form " << row.form << ", \"" << row.text
              << "\"}";
}

class CompiledCatalogue : public testsupport::TempDirTest {};

TEST_F(CompiledCatalogue, HasEveryTranslationMsgfmtHasAndNothingElse) {
    const std::filesystem::path mo = dir / "hard-texts.mo";
    ASSERT_TRUE(langtest::CompileMo(HARD_TEXTS_PO, mo));
    std::vector<TRowText> expected;
    for (const langtest::TMessage& message : langtest::ReadMo(mo)) {
        if (message.id.empty() && message.context.empty()) continue;  // the header
        for (size_t form = 0; form < message.forms.size(); ++form) {
            // An empty form is no translation: the program gives the English for it.
            if (message.forms[form].empty()) continue;
            expected.push_back({message.context, message.id, message.plural.empty() ? -1 : static_cast<int>(form),
                                message.forms[form]});
        }
    }
    std::vector<TRowText> compiled;
    for (size_t r = 0; r < kRowCount; ++r)
        compiled.push_back({kRows[r].context, kRows[r].id, kRows[r].form, kRows[r].text});
    std::sort(expected.begin(), expected.end());
    std::sort(compiled.begin(), compiled.end());
    EXPECT_EQ(compiled, expected);
    // What the catalogue was written to try: a context kept apart, a plural form left empty, and the
    // messages msgfmt leaves out.
    EXPECT_NE(std::find(expected.begin(), expected.end(), TRowText{"menu", "Open", -1, "Ö&ffnen…"}), expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), TRowText{"", "Open", -1, "Öffnen"}), expected.end());
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const TRowText& row) { return row.id == "a thing"; }), 2);
    for (const char* left : {"Fuzzy", "Untranslated", "Gone"})
        EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [&](const TRowText& row) { return row.id == left; }), 0)
            << left;
}

}  // namespace
