// The text of the unexpected-error box: a full stop is appended unless the message already ends in a
// character at or below '.'.
#include <gtest/gtest.h>

#include <string>

#include "widgets/Application.h"

namespace {

struct ErrorTextCase {
  std::string message;
  std::string shown;
};

class UnexpectedErrorTextTest : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(UnexpectedErrorTextTest, AppendsFullStopOnlyAfterCharactersAboveFullStop) {
  EXPECT_EQ(UnexpectedErrorText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnexpectedErrorTextTest,
    testing::Values(
        ErrorTextCase{"Cannot open file", "Cannot open file."},
        ErrorTextCase{"Done.", "Done."},                 // '.' itself
        ErrorTextCase{"Failed!", "Failed!"},             // '!' (0x21) is below '.'
        ErrorTextCase{"Code (5)", "Code (5)"},           // ')' (0x29)
        ErrorTextCase{"Name -", "Name -"},               // '-' (0x2D), just below '.'
        ErrorTextCase{"Path /", "Path /."},              // '/' (0x2F), just above '.'
        ErrorTextCase{"Error 42", "Error 42."},          // digits are above '.'
        ErrorTextCase{"Really?", "Really?."},            // '?' (0x3F) is above '.'
        ErrorTextCase{"trailing blank ", "trailing blank "},
        ErrorTextCase{"line\n", "line\n"},
        ErrorTextCase{"Datei ungültig", "Datei ungültig."},
        // Non-ASCII last characters are code points above '.', whatever their bytes look like as
        // signed chars.
        ErrorTextCase{"Ошибка", "Ошибка."},
        ErrorTextCase{"結果", "結果."},
        ErrorTextCase{"Smile \xF0\x9F\x98\x80", "Smile \xF0\x9F\x98\x80."},
        ErrorTextCase{"Ellipsis \xE2\x80\xA6", "Ellipsis \xE2\x80\xA6."},
        ErrorTextCase{".", "."},
        ErrorTextCase{"x", "x."},
        ErrorTextCase{"", ""}));

}  // namespace
