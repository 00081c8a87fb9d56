// LimitCheckedItems over a real check list: the first checked items in list order survive, as many as
// the limit allows; once the limit is reached only the checked items stay enabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ChoiceRule.h"
#include "tests/support/CaseName.h"
#include "widgets/SkinCheckListBox.h"

namespace {

struct RuleCase {
  std::string name;
  std::vector<bool> checked;
  std::vector<bool> enabled;  // before the rule; empty: all enabled
  int32_t limit;
  std::vector<bool> checkedAfter;
  std::vector<bool> enabledAfter;
};

class LimitCheckedItemsTest : public testing::TestWithParam<RuleCase> {};

TEST_P(LimitCheckedItemsTest, KeepsFirstCheckedItemsAndDisablesTheRest) {
  const RuleCase& c = GetParam();
  TSkinCheckListBox list(0, 0, 300, 200);
  int events = 0;
  list.OnClickCheck = [&events] { ++events; };
  for (size_t i = 0; i < c.checked.size(); ++i) {
    list.Add("item " + std::to_string(i), nullptr);
    list.SetChecked(static_cast<int>(i), c.checked[i]);
    if (!c.enabled.empty()) list.SetItemEnabled(static_cast<int>(i), c.enabled[i]);
  }
  LimitCheckedItems(list, c.limit);
  std::vector<bool> checked, enabled;
  for (int i = 0; i < list.Count(); ++i) {
    checked.push_back(list.Checked(i));
    enabled.push_back(list.ItemEnabled(i));
  }
  EXPECT_EQ(checked, c.checkedAfter);
  EXPECT_EQ(enabled, c.enabledAfter);
  EXPECT_EQ(events, 0) << "the rule's own changes raise no check event";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LimitCheckedItemsTest,
    testing::Values(
        RuleCase{"OneChecked", {false, true, false}, {}, 1, {false, true, false}, {false, true, false}},
        RuleCase{"NoneCheckedEnablesAll", {false, false, false}, {false, true, false}, 1,
                 {false, false, false}, {true, true, true}},
        RuleCase{"MoreThanLimitLowestIndexWins", {false, true, true, true}, {}, 1,
                 {false, true, false, false}, {false, true, false, false}},
        RuleCase{"AllCheckedLimitOne", {true, true, true}, {}, 1, {true, false, false}, {true, false, false}},
        RuleCase{"LimitTwo", {true, false, true, true}, {}, 2, {true, false, true, false},
                 {true, false, true, false}},
        RuleCase{"BelowLimitTwoAllEnabled", {false, true, false}, {false, false, false}, 2,
                 {false, true, false}, {true, true, true}},
        RuleCase{"LimitZeroUnchecksAll", {true, true}, {}, 0, {false, false}, {false, false}},
        // Signed comparison: the count never equals a negative limit, so nothing is unchecked, and
        // it is never below it, so only checked items stay enabled.
        RuleCase{"NegativeLimit", {true, false, true}, {}, -1, {true, false, true}, {true, false, true}},
        RuleCase{"SingleItemChecked", {true}, {}, 1, {true}, {true}},
        RuleCase{"SingleItemUnchecked", {false}, {false}, 1, {false}, {true}},
        RuleCase{"Empty", {}, {}, 1, {}, {}}),
    testsupport::CaseName());

}  // namespace
