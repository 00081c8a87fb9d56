/*
 * Enforces the checked-item limit in two passes: uncheck the surplus in list order, then enable or
 * disable each item.
 */
#include "app/ChoiceRule.h"

#include "widgets/SkinCheckListBox.h"

void LimitCheckedItems(TSkinCheckListBox& list, int32_t limit) {
  int32_t kept = 0;
  for (int i = 0; i < list.Count(); ++i) {
    if (!list.Checked(i)) continue;
    // With a limit of 0 every item is unchecked and then disabled.
    if (kept == limit) {
      list.SetChecked(i, false);
    } else {
      ++kept;
    }
  }
  for (int i = 0; i < list.Count(); ++i) list.SetItemEnabled(i, list.Checked(i) || kept < limit);
}
