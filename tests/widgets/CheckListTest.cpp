// The check list's behaviour under real events, with the choice rule (limit 1) as its check event.
// The main window's own handler, with its repaint, is tested on the window itself (tests/app).
#include <gtest/gtest.h>

#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Events.h"
#include "app/ChoiceRule.h"
#include "platform/Display.h"
#include "tests/support/CaseName.h"
#include "widgets/Application.h"
#include "widgets/Scale.h"
#include "widgets/SkinCheckListBox.h"
#include "widgets/SkinManager.h"

namespace {

class CheckListTest : public testing::Test {
 protected:
  void SetUp() override {
    // The list is created while the window is the current FLTK group, so the window adopts it and
    // deletes it with itself; list_ only points at it.
    window_ = std::make_unique<Fl_Double_Window>(Scaled(520), Scaled(260), "check list");
    list_ = new TSkinCheckListBox(Scaled(32), Scaled(20), Scaled(444), Scaled(184));
    // Closes the window's group, so that nothing created later is added to it.
    window_->end();
    // The checked items are recorded before the rule runs, so checkedSeenByEvent_ holds the toggle
    // exactly as the list stored it when it raised the event. The rule then narrows the list to at
    // most one checked item.
    list_->OnClickCheck = [this] {
      ++events_;
      checkedSeenByEvent_.push_back(CheckedItems());
      LimitCheckedItems(*list_, 1);
      list_->Invalidate();
    };
    // The window is shown for every test so that synthetic clicks and keys reach the list.
    window_->show();
  }
  // Only hides the window; window_ deletes it, and the list with it, when the fixture is
  // destroyed.
  void TearDown() override { window_->hide(); }

  // Waits until the window is on screen and drawn, so that its pixels can be read back.
  void ShowDrawn() {
    // Blocks until the window is mapped and exposed. The redraw and flush that follow then paint
    // it at once rather than at the next event loop.
    window_->wait_for_expose();
    window_->redraw();
    Fl::flush();
  }

  void Fill(int count) {
    for (int i = 0; i < count; ++i) list_->Add("Pelidrov x64 V 9.0.0." + std::to_string(i), &objects_[i % 8]);
  }
  // The two states the rule keeps the list in between user actions.
  void MakeChosen(int index) {
    // Run on an open list, the rule finds exactly one checked item, which reaches the limit of 1,
    // so every other item is disabled.
    list_->SetChecked(index, true);
    LimitCheckedItems(*list_, 1);
    list_->Invalidate();
  }
  void MakeOpen() {
    // With nothing checked the count is below the limit, so the rule enables every item.
    for (int i = 0; i < list_->Count(); ++i) list_->SetChecked(i, false);
    LimitCheckedItems(*list_, 1);
  }
  // The chosen item, −1 for the open state; a failure for any other state.
  int State() const {
    // EXPECT rather than ASSERT: a wrong state is reported, but the function still returns a
    // value. In a chosen state with extra checked items, that value is the lowest checked index.
    const std::vector<int> checked = CheckedItems();
    std::vector<int> enabled;
    for (int i = 0; i < list_->Count(); ++i)
      if (list_->ItemEnabled(i)) enabled.push_back(i);
    if (checked.empty()) {
      EXPECT_EQ(static_cast<int>(enabled.size()), list_->Count()) << "open state: every item enabled";
      return -1;
    }
    EXPECT_EQ(checked.size(), 1u) << "at most one item checked";
    EXPECT_EQ(enabled, checked) << "chosen state: only the chosen item enabled";
    return checked.front();
  }
  std::vector<int> CheckedItems() const {
    std::vector<int> checked;
    for (int i = 0; i < list_->Count(); ++i)
      if (list_->Checked(i)) checked.push_back(i);
    return checked;
  }

  int StripX(int index) const {
    int x, y, w, h;
    list_->ItemRect(index, x, y, w, h);
    // Horizontal centre of the check strip, which begins at the item's left edge.
    return x + list_->CheckStripWidth() / 2;
  }
  int TextX(int index) const {
    int x, y, w, h;
    list_->ItemRect(index, x, y, w, h);
    // Sixty scaled pixels past the strip, a point inside the item's text rather than its box.
    return x + list_->CheckStripWidth() + Scaled(60);
  }
  int RowY(int index) const {
    int x, y, w, h;
    list_->ItemRect(index, x, y, w, h);
    // Vertical centre of the item, valid for the current scroll position because ItemRect is asked
    // each time.
    return y + h / 2;
  }

  std::unique_ptr<Fl_Double_Window> window_;
  TSkinCheckListBox* list_ = nullptr;
  int events_ = 0;
  std::vector<std::vector<int>> checkedSeenByEvent_;
  // Zero-filled; only the addresses are used, as item objects.
  int objects_[8] = {};
};

// Space toggles whichever item is selected, so that case selects the item by program rather than
// by click.
enum class Action { ClickStrip, ClickText, DoubleClickStrip, DoubleClickText, Space };

struct TransitionCase {
  std::string name;
  int from;  // chosen item, −1: open
  Action action;
  int item;
  int to;  // chosen item afterwards, −1: open
  // Number of check events the action should raise.
  int events;
};

class ChoiceTransitionTest : public CheckListTest, public testing::WithParamInterface<TransitionCase> {};

TEST_P(ChoiceTransitionTest, MovesBetweenChosenAndOpen) {
  const TransitionCase& c = GetParam();
  Fill(4);
  if (c.from >= 0) {
    MakeChosen(c.from);
  } else {
    MakeOpen();
  }
  // ASSERT, because a case that fails to reach its starting state tests nothing.
  ASSERT_EQ(State(), c.from);
  switch (c.action) {
    case Action::ClickStrip:
      test::Click(*window_, StripX(c.item), RowY(c.item));
      break;
    case Action::ClickText:
      test::Click(*window_, TextX(c.item), RowY(c.item));
      break;
    case Action::DoubleClickStrip:
      test::DoubleClick(*window_, StripX(c.item), RowY(c.item));
      break;
    case Action::DoubleClickText:
      test::DoubleClick(*window_, TextX(c.item), RowY(c.item));
      break;
    case Action::Space:
      list_->SetItemIndex(c.item);
      // Focus is needed so that the key event goes to the list rather than elsewhere in the
      // window.
      list_->take_focus();
      test::Key(*window_, ' ');
      break;
  }
  EXPECT_EQ(State(), c.to);
  EXPECT_EQ(events_, c.events);
  if (c.action != Action::Space) {
    // Holds for clicks on disabled items too: a click always selects, whether or not it toggles.
    EXPECT_EQ(list_->ItemIndex(), c.item) << "a click selects the item";
  }
}

// Worked example, OpenDoubleClickStrip: the first press checks item 2 (event 1, and the rule
// disables the rest). The double click then unchecks it (event 2, and the rule enables all again),
// so the list ends open after two events.
INSTANTIATE_TEST_SUITE_P(
    StateTable, ChoiceTransitionTest,
    testing::Values(
        // chosen → open: toggling the chosen item by each means
        TransitionCase{"ChosenClickOwnStrip", 0, Action::ClickStrip, 0, -1, 1},
        TransitionCase{"ChosenDoubleClickOwnText", 0, Action::DoubleClickText, 0, -1, 1},
        TransitionCase{"ChosenSpaceOnOwn", 2, Action::Space, 2, -1, 1},
        // chosen: any attempt on another (disabled) item changes nothing and raises nothing
        TransitionCase{"ChosenClickOtherStrip", 0, Action::ClickStrip, 2, 0, 0},
        TransitionCase{"ChosenDoubleClickOtherText", 0, Action::DoubleClickText, 3, 0, 0},
        TransitionCase{"ChosenDoubleClickOtherStrip", 0, Action::DoubleClickStrip, 1, 0, 0},
        TransitionCase{"ChosenSpaceOnOther", 0, Action::Space, 1, 0, 0},
        TransitionCase{"ChosenClickOtherTextOnlySelects", 0, Action::ClickText, 2, 0, 0},
        // open → chosen with the toggled item
        TransitionCase{"OpenClickStrip", -1, Action::ClickStrip, 2, 2, 1},
        TransitionCase{"OpenDoubleClickText", -1, Action::DoubleClickText, 3, 3, 1},
        TransitionCase{"OpenSpace", -1, Action::Space, 1, 1, 1},
        TransitionCase{"OpenClickTextOnlySelects", -1, Action::ClickText, 1, -1, 0},
        // a double click on a check strip toggles twice: press one toggles, the double click again
        TransitionCase{"ChosenDoubleClickOwnStrip", 1, Action::DoubleClickStrip, 1, 1, 2},
        TransitionCase{"OpenDoubleClickStrip", -1, Action::DoubleClickStrip, 2, -1, 2}),
    testsupport::CaseName());

TEST_F(CheckListTest, CheckEventSeesTheNewStateStored) {
  Fill(3);
  MakeOpen();
  // The first click on item 1's strip checks it, so the event sees {1}. The second click unchecks
  // it, so the event sees nothing checked.
  test::Click(*window_, StripX(1), RowY(1));
  ASSERT_EQ(checkedSeenByEvent_.size(), 1u);
  EXPECT_EQ(checkedSeenByEvent_[0], std::vector<int>{1});
  test::Click(*window_, StripX(1), RowY(1));
  ASSERT_EQ(checkedSeenByEvent_.size(), 2u);
  EXPECT_TRUE(checkedSeenByEvent_[1].empty());
}

TEST_F(CheckListTest, CheckStripIsExactlyTheCheckGlyphsWidth) {
  Fill(2);
  MakeOpen();
  // Glyph size at 16, the same figure the test below uses to find where the box is drawn.
  const int glyph = skin::CheckGlyphSize(16);
  int x, y, w, h;
  list_->ItemRect(0, x, y, w, h);
  // With no click yet toggling, events stays 0 and item 0 becomes selected.
  test::Click(*window_, x + glyph, RowY(0));  // first pixel right of the glyph: the text's margin
  EXPECT_EQ(events_, 0);
  EXPECT_EQ(list_->ItemIndex(), 0) << "a click right of the glyph only selects";
  test::Click(*window_, x + glyph - 1, RowY(0));  // last pixel of the glyph
  // This click checks item 0. The rule then disables item 1, and the next click at the item's
  // first pixel unchecks item 0 again, making event 2.
  EXPECT_EQ(events_, 1);
  test::Click(*window_, x, RowY(0));  // first pixel
  EXPECT_EQ(events_, 2);
}

TEST_F(CheckListTest, CheckGlyphIsDrawnInTheStrip) {
  // The glyph's border is the one colour in the strip that the list's background is not; the strip is
  // where the user sees the box, so a click there must be a click on it.
  Fill(1);
  ShowDrawn();
  int x, y, w, h;
  list_->ItemRect(0, x, y, w, h);
  const int glyph = skin::CheckGlyphSize(16);
  window_->Fl_Window::make_current();  // the window on screen, not its back buffer
  // One RGB row, 3 bytes per pixel, spanning the glyph plus 12 scaled pixels, read across the
  // item's vertical middle.
  std::vector<uchar> row(static_cast<size_t>(3 * (glyph + Scaled(12))));
  fl_read_image(row.data(), x, y + h / 2, glyph + Scaled(12), 1);
  uchar br, bg, bb;
  // Converts the list's FLTK colour index into the RGB bytes that fl_read_image returns.
  Fl::get_color(list_->color(), br, bg, bb);
  const auto isBackground = [&](int i) {
    return row[3 * i] == br && row[3 * i + 1] == bg && row[3 * i + 2] == bb;
  };
  EXPECT_FALSE(isBackground(0)) << "the glyph starts at the item's leading edge";
  EXPECT_FALSE(isBackground(glyph - 1)) << "and ends at the strip's last pixel";
  // Only the first 6 scaled pixels past the glyph are checked; the text may start after them.
  for (int i = glyph; i < glyph + Scaled(6); ++i)
    EXPECT_TRUE(isBackground(i)) << "nothing drawn right of the glyph, at " << i;
}

TEST_F(CheckListTest, TripleClickOnTextTogglesOnceLikeDoubleClickThenSingle) {
  Fill(2);
  MakeOpen();
  // Per the comments on the next calls, the three clicks form one sequence: a single click, then a
  // double click that toggles item 0, then a single click on text that only selects. That gives
  // one event and item 0 chosen.
  test::Click(*window_, TextX(0), RowY(0), 0);
  test::Click(*window_, TextX(0), RowY(0), 1);  // double click: toggles
  test::Click(*window_, TextX(0), RowY(0), 2);  // third quick click is a single click on the text
  EXPECT_EQ(events_, 1);
  EXPECT_EQ(State(), 0);
}

TEST_F(CheckListTest, OneItemListChecksUnchecksAndChecksAgain) {
  Fill(1);
  MakeChosen(0);
  // The rule keeps the checked item enabled, so a list of one never ends up with nothing usable.
  EXPECT_TRUE(list_->ItemEnabled(0));
  test::Click(*window_, StripX(0), RowY(0));
  EXPECT_FALSE(list_->Checked(0));
  EXPECT_TRUE(list_->ItemEnabled(0)) << "unchecking the only item leaves it enabled";
  test::Click(*window_, StripX(0), RowY(0));
  EXPECT_TRUE(list_->Checked(0));
  EXPECT_TRUE(list_->ItemEnabled(0));
  EXPECT_EQ(events_, 2);
}

TEST_F(CheckListTest, DisabledItemCannotBeToggledButCanBeSelected) {
  Fill(3);
  list_->SetItemEnabled(1, false);
  // Clicking the strip of a disabled item still selects it. The double click on its text and the
  // Space key that follow also raise nothing.
  test::Click(*window_, StripX(1), RowY(1));
  EXPECT_EQ(list_->ItemIndex(), 1);
  test::DoubleClick(*window_, TextX(1), RowY(1));
  list_->take_focus();
  test::Key(*window_, ' ');
  EXPECT_FALSE(list_->Checked(1));
  EXPECT_EQ(events_, 0);
  EXPECT_EQ(list_->ItemIndex(), 1);
}

TEST_F(CheckListTest, ProgramChangesRaiseNoEventAndRepaintAtMostTheCell) {
  Fill(4);
  // Flushed first, so that repaints pending from Fill are not counted in the baseline.
  Fl::flush();
  const TSkinCheckListBox::TRepaintCounts before = list_->RepaintCounts();
  list_->SetChecked(2, true);
  list_->SetItemEnabled(1, false);
  list_->SetChecked(2, true);      // no change
  list_->SetItemEnabled(1, false);  // no change
  EXPECT_EQ(events_, 0);
  EXPECT_EQ(list_->RepaintCounts().Whole, before.Whole) << "no whole-control repaint";
  // One cell each for the first SetChecked and the first SetItemEnabled; repeating the same value
  // adds none.
  EXPECT_EQ(list_->RepaintCounts().Cells, before.Cells + 2) << "one cell per real change";
  Fl::flush();  // the cell repaint draws without trouble
  list_->Invalidate();
  EXPECT_EQ(list_->RepaintCounts().Whole, before.Whole + 1);
  // Item 2 is the only checked item, so the rule disables the others without raising a check
  // event.
  LimitCheckedItems(*list_, 1);
  EXPECT_EQ(events_, 0);
}

TEST_F(CheckListTest, ItemsKeepTextObjectAndStates) {
  Fill(3);
  EXPECT_EQ(list_->Count(), 3);
  EXPECT_EQ(list_->ItemText(2), "Pelidrov x64 V 9.0.0.2");
  EXPECT_EQ(list_->Object(1), &objects_[1]);
  EXPECT_FALSE(list_->Checked(0));
  EXPECT_TRUE(list_->ItemEnabled(0));
  EXPECT_EQ(list_->ItemIndex(), -1);
  // Index 3 is one past the last of three items; -1 is below the first.
  EXPECT_THROW(list_->Checked(3), std::out_of_range);
  EXPECT_THROW(list_->SetChecked(-1, true), std::out_of_range);
  list_->SetItemIndex(2);
  list_->Clear();
  EXPECT_EQ(list_->Count(), 0);
  EXPECT_EQ(list_->ItemIndex(), -1);
  // Add returns the new item's index, which is 0 after Clear.
  EXPECT_EQ(list_->Add("again", nullptr), 0);
  EXPECT_FALSE(list_->Checked(0));
}

struct KeyCase {
  std::string name;
  std::vector<bool> enabled;
  int from;
  // An FLTK key code; from is -1 when nothing is selected.
  int key;
  int to;
};

class KeyNavigationTest : public CheckListTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyNavigationTest, MovesSelection) {
  const KeyCase& c = GetParam();
  Fill(static_cast<int>(c.enabled.size()));
  for (size_t i = 0; i < c.enabled.size(); ++i) list_->SetItemEnabled(static_cast<int>(i), c.enabled[i]);
  if (c.from >= 0) list_->SetItemIndex(c.from);
  list_->take_focus();
  test::Key(*window_, c.key);
  EXPECT_EQ(list_->ItemIndex(), c.to);
  // Navigation only moves the selection and never toggles.
  EXPECT_EQ(events_, 0);
}

// Items 0, 3 and 5 are enabled.
const std::vector<bool> kMixed{true, false, false, true, false, true};
const std::vector<bool> kFirstOnly{true, false, false, false, false, false};
const std::vector<bool> kMiddleOnly{false, false, true, false, false, false};
const std::vector<bool> kAll(6, true);

// Arrows jump to the nearest enabled item in their direction, or move by one when there is none.
// For example, kFirstOnly from 3 moves down to 4, even though 4 is disabled. Home and End move
// only when the first or last item is enabled.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyNavigationTest,
    testing::Values(KeyCase{"DownJumpsToNextEnabled", kMixed, 0, FL_Down, 3},
                    KeyCase{"DownJumpsAgain", kMixed, 3, FL_Down, 5},
                    KeyCase{"DownAtLastStays", kMixed, 5, FL_Down, 5},
                    KeyCase{"DownWithoutEnabledBelowMovesByOne", kFirstOnly, 0, FL_Down, 1},
                    KeyCase{"DownFromDisabledWithoutEnabledBelow", kFirstOnly, 3, FL_Down, 4},
                    KeyCase{"UpJumpsToPreviousEnabled", kMixed, 5, FL_Up, 3},
                    KeyCase{"UpFromDisabledJumps", kMixed, 2, FL_Up, 0},
                    KeyCase{"UpWithoutEnabledAboveMovesByOne", kMiddleOnly, 2, FL_Up, 1},
                    KeyCase{"UpAtFirstStays", kAll, 0, FL_Up, 0},
                    KeyCase{"DownPlain", kAll, 2, FL_Down, 3},
                    KeyCase{"DownWithNothingSelected", kAll, -1, FL_Down, 0},
                    KeyCase{"DownWithNothingSelectedSkipsDisabled", kMiddleOnly, -1, FL_Down, 2},
                    KeyCase{"HomeWhenFirstDisabledDoesNothing", kMiddleOnly, 3, FL_Home, 3},
                    KeyCase{"HomeWhenFirstEnabled", kMixed, 4, FL_Home, 0},
                    KeyCase{"EndWhenLastDisabledDoesNothing", kFirstOnly, 2, FL_End, 2},
                    KeyCase{"EndWhenLastEnabled", kMixed, 1, FL_End, 5}),
    testsupport::CaseName());

TEST_F(CheckListTest, ScrollsToKeepSelectionVisible) {
  Fill(20);
  EXPECT_TRUE(list_->ScrollbarVisible());
  const int visible = list_->VisibleItemCount();
  EXPECT_EQ(visible, 6) << "184 px at 96 DPI hold six items of 30 px";
  list_->take_focus();
  list_->SetItemIndex(0);
  for (int i = 0; i < visible; ++i) test::Key(*window_, FL_Down);
  EXPECT_EQ(list_->ItemIndex(), visible);
  // Six Down presses from item 0 select item 6, which scrolls the list by one so that item 6 is
  // the bottom visible row.
  EXPECT_EQ(list_->TopIndex(), 1);
  test::Key(*window_, FL_End);
  // End selects item 19, so the top row becomes 20 − 6 = 14.
  EXPECT_EQ(list_->TopIndex(), 20 - visible);
  // A click lands on the item drawn under the mouse after scrolling.
  test::Click(*window_, StripX(18), RowY(18));
  EXPECT_TRUE(list_->Checked(18));
  test::Wheel(*window_, TextX(16), RowY(16), -1);
  // One wheel notch up moves the top row by three items, from 14 to 11. Ten notches would go below
  // zero, so the top row stops at 0.
  EXPECT_EQ(list_->TopIndex(), 20 - visible - 3);
  test::Wheel(*window_, TextX(16), RowY(16), -10);
  EXPECT_EQ(list_->TopIndex(), 0);
  list_->SetItemIndex(12);
  // Selecting by program scrolls just far enough to put item 12 within the visible rows.
  EXPECT_LE(list_->TopIndex(), 12);
  EXPECT_GT(list_->TopIndex() + visible, 12);
}

TEST_F(CheckListTest, ErrorInCheckEventIsShownAndListStaysUsable) {
  Fill(2);
  // The throw leaves the rule unrun, so item 1 stays enabled for the second click.
  list_->OnClickCheck = [] { throw std::runtime_error("Rule failed"); };
  std::string caption, text;
  // The error box runs its own loop; read it and close it from there.
  test::OnModal([&](Fl_Window& box) {
    caption = box.label() ? box.label() : "";
    text = platform::WindowTextProperty(&box, "_PELIDROV_TEXT");
    // Hiding the box ends its modal loop, so the Click call below returns.
    box.hide();
  });
  test::Click(*window_, StripX(0), RowY(0));
  EXPECT_EQ(caption, Application().Title);
  // The shown text is the exception's message with a full stop added.
  EXPECT_EQ(text, "Rule failed.");
  EXPECT_TRUE(list_->Checked(0)) << "the toggle happened before the event";
  // With no handler, a click on the strip still toggles the item.
  list_->OnClickCheck = nullptr;
  test::Click(*window_, StripX(1), RowY(1));
  EXPECT_TRUE(list_->Checked(1)) << "the list goes on working";
}

}  // namespace
