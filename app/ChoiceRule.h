#pragma once
// The rule that keeps at most `limit` items of the build list checked: the first checked items in list
// order stay checked, later ones are unchecked; once the limit is reached only the checked items stay
// enabled, otherwise every item is enabled.
#include <cstdint>

class TSkinCheckListBox;

void LimitCheckedItems(TSkinCheckListBox& list, int32_t limit);
