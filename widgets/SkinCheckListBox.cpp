/*
 * A scrolling list of items, each with a check glyph, text, an object pointer and an enabled flag,
 * built as a group holding one vertical scrollbar. topIndex_ is the first item shown and
 * itemIndex_ the selected one, -1 for none; changes of items, size or scroll position go through
 * UpdateScrollbar, which shows the bar only when the items are taller than the inside and clamps
 * topIndex_. A changed check repaints just the glyph strip: RepaintCell records the index in
 * dirtyCells_ and marks FL_DAMAGE_USER1, and draw then redraws only those cells unless the whole
 * widget is damaged.
 */
#include "widgets/SkinCheckListBox.h"

#include <FL/Fl.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <stdexcept>

#include "widgets/Application.h"
#include "widgets/Scale.h"
#include "widgets/SkinManager.h"

namespace {

// At least one pixel, so the border does not vanish when a small scale rounds it to 0.
int BorderWidth() { return std::max(1, Scaled(1)); }
int GlyphSize() { return skin::CheckGlyphSize(16); }
// Between the check glyph and the item's text.
int TextGap() { return Scaled(6); }
int ScrollbarWidth() { return Scaled(15); }
constexpr int kWheelLines = 3;  // items scrolled per wheel notch, as in the platform's lists

}  // namespace

TSkinCheckListBox::TSkinCheckListBox(int x, int y, int w, int h)
    : Fl_Group(x, y, w, h),
      textFont_(TSkinManager::Theme().Font),
      textSize_(static_cast<Fl_Fontsize>(Scaled(16))),
      textColor_(TSkinManager::Theme().ListText) {
  // No box of its own: draw paints the border and the background itself.
  box(FL_NO_BOX);
  color(TSkinManager::Theme().ListBackground);
  scrollbar_ = new Fl_Scrollbar(x, y, ScrollbarWidth(), h);
  scrollbar_->type(FL_VERTICAL);
  // The scrollbar never takes the keyboard focus; the list keeps it and handles the arrow keys
  // itself.
  scrollbar_->clear_visible_focus();
  scrollbar_->callback(ScrollbarMoved, this);
  scrollbar_->hide();
  end();
  // No resizable child: resize is overridden and places the scrollbar itself through Layout.
  resizable(nullptr);
  Layout();
}

const TSkinCheckListBox::TItem& TSkinCheckListBox::At(int index) const {
  // Throws for -1 as well, so callers that allow "no item" test for it first.
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)];
}

TSkinCheckListBox::TItem& TSkinCheckListBox::At(int index) {
  // The non-const overload reuses the const one's bounds check.
  return const_cast<TItem&>(static_cast<const TSkinCheckListBox*>(this)->At(index));
}

void TSkinCheckListBox::Clear() {
  items_.clear();
  itemIndex_ = -1;
  topIndex_ = 0;
  // Pending cell repaints would refer to indexes that no longer exist.
  dirtyCells_.clear();
  UpdateScrollbar();
  RepaintAll();
}

int TSkinCheckListBox::Add(const std::string& text, const void* object) {
  // A new item starts unchecked and enabled; its index is the last one.
  items_.push_back({text, object, false, true});
  UpdateScrollbar();
  RepaintAll();
  return Count() - 1;
}

bool TSkinCheckListBox::Checked(int index) const { return At(index).checked; }

void TSkinCheckListBox::SetChecked(int index, bool checked) {
  TItem& item = At(index);
  if (item.checked == checked) return;
  item.checked = checked;
  RepaintCell(index);
}

bool TSkinCheckListBox::ItemEnabled(int index) const { return At(index).enabled; }

void TSkinCheckListBox::SetItemEnabled(int index, bool enabled) {
  TItem& item = At(index);
  if (item.enabled == enabled) return;
  item.enabled = enabled;
  // Only the glyph: the dimmed text appears with the next whole repaint (Invalidate).
  RepaintCell(index);
}

const void* TSkinCheckListBox::Object(int index) const { return At(index).object; }

const std::string& TSkinCheckListBox::ItemText(int index) const { return At(index).text; }

void TSkinCheckListBox::SetItemIndex(int index) {
  // -1 clears the selection; any other index out of range throws before anything changes.
  if (index != -1) At(index);  // validates
  if (index == itemIndex_) return;
  itemIndex_ = index;
  if (index >= 0) EnsureVisible(index);
  RepaintAll();
}

void TSkinCheckListBox::Invalidate() { RepaintAll(); }

int TSkinCheckListBox::ItemHeight() const { return Scaled(30); }

// The glyph sits at the item's leading edge and the strip is exactly its width: a click right of the
// glyph, on the text, only selects.
int TSkinCheckListBox::CheckStripWidth() const { return GlyphSize(); }

// The inside of the border, less the scrollbar's width while the scrollbar is shown.
void TSkinCheckListBox::InnerArea(int& ix, int& iy, int& iw, int& ih) const {
  const int bw = BorderWidth();
  ix = x() + bw;
  iy = y() + bw;
  iw = w() - 2 * bw - (scrollbar_->visible() ? scrollbar_->w() : 0);
  ih = h() - 2 * bw;
}

int TSkinCheckListBox::VisibleItemCount() const {
  int ix, iy, iw, ih;
  InnerArea(ix, iy, iw, ih);
  // At least 1 even when the list is shorter than one item; an inside 95 pixels tall with 30-pixel
  // items gives 3.
  return std::max(1, ih / ItemHeight());
}

bool TSkinCheckListBox::ScrollbarVisible() const { return scrollbar_->visible() != 0; }

void TSkinCheckListBox::ItemRect(int index, int& rx, int& ry, int& rw, int& rh) const {
  int ix, iy, iw, ih;
  InnerArea(ix, iy, iw, ih);
  rx = ix;
  ry = iy + (index - topIndex_) * ItemHeight();
  rw = iw;
  rh = ItemHeight();
}

int TSkinCheckListBox::ItemAt(int px, int py) const {
  int ix, iy, iw, ih;
  InnerArea(ix, iy, iw, ih);
  if (px < ix || px >= ix + iw || py < iy || py >= iy + ih) return -1;
  // With topIndex_ 4 and 30-pixel items, a click 65 pixels below the inside's top gives 4 + 2 = 6.
  const int index = topIndex_ + (py - iy) / ItemHeight();
  return index < Count() ? index : -1;
}

void TSkinCheckListBox::SetTopIndex(int index) {
  // The last page is always full: 10 items with 3 visible allow a top index of at most 7.
  const int maxTop = std::max(0, Count() - VisibleItemCount());
  index = std::clamp(index, 0, maxTop);
  if (index == topIndex_) return;
  topIndex_ = index;
  UpdateScrollbar();
  RepaintAll();
}

void TSkinCheckListBox::EnsureVisible(int index) {
  if (index < 0 || index >= Count()) return;
  const int visible = VisibleItemCount();
  if (index < topIndex_) {
    SetTopIndex(index);
  } else if (index >= topIndex_ + visible) {
    SetTopIndex(index - visible + 1);
  }
}

void TSkinCheckListBox::RepaintAll() {
  ++repaints_.Whole;
  redraw();
}

void TSkinCheckListBox::RepaintCell(int index) {
  // One row past the whole ones is allowed, since the row below them can be partly shown.
  if (index < topIndex_ || index >= topIndex_ + VisibleItemCount() + 1) return;  // not on screen
  int rx, ry, rw, rh;
  ItemRect(index, rx, ry, rw, rh);
  ++repaints_.Cells;
  dirtyCells_.insert(index);
  // Only the glyph strip of the row is marked, with the list's own damage bit, so that draw knows
  // to paint just dirtyCells_.
  damage(FL_DAMAGE_USER1, rx, ry, CheckStripWidth(), rh);
}

void TSkinCheckListBox::resize(int nx, int ny, int nw, int nh) {
  // Fl_Widget's resize rather than Fl_Group's, so the scrollbar is not moved along proportionally;
  // Layout places it at the right edge instead.
  Fl_Widget::resize(nx, ny, nw, nh);
  Layout();
}

void TSkinCheckListBox::Layout() {
  const int bw = BorderWidth();
  scrollbar_->resize(x() + w() - bw - ScrollbarWidth(), y() + bw, ScrollbarWidth(), h() - 2 * bw);
  UpdateScrollbar();
}

void TSkinCheckListBox::UpdateScrollbar() {
  int ix, iy, iw, ih;
  const bool wasVisible = scrollbar_->visible();
  // Computed in long long so that a very long list cannot overflow the product; compared with the
  // height inside the border.
  const bool needed = static_cast<long long>(Count()) * ItemHeight() > h() - 2 * BorderWidth();
  if (needed) {
    scrollbar_->show();
  } else {
    scrollbar_->hide();
  }
  InnerArea(ix, iy, iw, ih);
  const int visible = VisibleItemCount();
  // Pulls topIndex_ back when items were removed or the list grew taller, keeping the last page
  // full.
  topIndex_ = std::clamp(topIndex_, 0, std::max(0, Count() - visible));
  if (needed) {
    // The slider's position is the top index and its size the visible rows out of Count, so its
    // value maps straight back to a top index.
    scrollbar_->value(topIndex_, visible, 0, Count());
    scrollbar_->linesize(1);
  }
  // Showing or hiding the bar changes the width of every row, so everything is repainted.
  if (wasVisible != needed) RepaintAll();
}

void TSkinCheckListBox::ScrollbarMoved(Fl_Widget*, void* data) {
  auto* list = static_cast<TSkinCheckListBox*>(data);
  Application().Guard([list] { list->SetTopIndex(static_cast<Fl_Scrollbar*>(list->scrollbar_)->value()); });
}

void TSkinCheckListBox::UserToggle(int index) {
  // Disabled items ignore the user; SetChecked from the program still changes them.
  if (index < 0 || index >= Count() || !items_[static_cast<size_t>(index)].enabled) return;
  items_[static_cast<size_t>(index)].checked = !items_[static_cast<size_t>(index)].checked;
  RepaintCell(index);
  Application().Guard([this] {
    if (OnClickCheck) OnClickCheck();
  });
}

void TSkinCheckListBox::UserSelect(int index) {
  if (index < 0 || index >= Count()) return;
  if (index != itemIndex_) {
    itemIndex_ = index;
    RepaintAll();
  }
  // Runs even when the selection does not change, so clicking the partly shown bottom row scrolls
  // it into full view.
  EnsureVisible(index);
}

void TSkinCheckListBox::MoveByKey(int key) {
  const int n = Count();
  if (n == 0) return;
  const int current = itemIndex_;
  const auto enabled = [this](int i) { return items_[static_cast<size_t>(i)].enabled; };
  switch (key) {
    case FL_Down: {
      // Down skips disabled items; when no enabled item follows, it still moves one row down, or
      // stays on the last.
      for (int j = current + 1; j < n; ++j)
        if (enabled(j)) return UserSelect(j);
      UserSelect(std::min(current + 1, n - 1));
      return;
    }
    case FL_Up: {
      // From no selection, Up acts as Down, whose search then starts at item 0.
      if (current < 0) return MoveByKey(FL_Down);  // nothing selected yet: start at the top
      for (int j = current - 1; j >= 0; --j)
        if (enabled(j)) return UserSelect(j);
      UserSelect(std::max(current - 1, 0));
      return;
    }
    case FL_Home:
      // Home and End move only when the first or last item is enabled.
      if (enabled(0)) UserSelect(0);
      return;
    case FL_End:
      if (enabled(n - 1)) UserSelect(n - 1);
      return;
    case FL_Page_Down:
      // Pages by one row less than the visible count, keeping a row of context; with 5 visible and
      // item 2 selected Page Down goes to 6. With nothing selected it counts from 0.
      UserSelect(std::min(n - 1, std::max(current, 0) + std::max(1, VisibleItemCount() - 1)));
      return;
    case FL_Page_Up:
      UserSelect(std::max(0, current - std::max(1, VisibleItemCount() - 1)));
      return;
    default:
      return;
  }
}

int TSkinCheckListBox::handle(int event) {
  switch (event) {
    case FL_PUSH: {
      // Clicks on the scrollbar go through the group so that the scrollbar handles them.
      if (scrollbar_->visible() && Fl::event_inside(scrollbar_)) return Fl_Group::handle(event);
      if (Fl::visible_focus() && Fl::focus() != this) take_focus();
      // Other buttons focus the list but neither select nor toggle.
      if (Fl::event_button() != FL_LEFT_MOUSE) return 1;
      const int index = ItemAt(Fl::event_x(), Fl::event_y());
      // Set even for a click below the last item, so a drag from there still selects.
      dragging_ = true;
      if (index < 0) return 1;
      UserSelect(index);
      // FLTK counts quick successive clicks; the second of a pair is the double click (a third
      // click starts a new pair, as the platform's lists treat it).
      const bool doubleClick = Fl::event_clicks() % 2 == 1;
      int rx, ry, rw, rh;
      ItemRect(index, rx, ry, rw, rh);
      // Toggles on a click inside the glyph strip, or on the second click of a pair anywhere on
      // the row; event_clicks counts 0, 1, 2 for three quick clicks, so only the second toggles.
      if (doubleClick || Fl::event_x() < rx + CheckStripWidth()) UserToggle(index);
      return 1;
    }
    case FL_DRAG: {
      if (!dragging_) return 1;
      int ix, iy, iw, ih;
      InnerArea(ix, iy, iw, ih);
      // The pointer is held inside the list vertically, so dragging above or below it keeps
      // selecting the top or bottom row shown.
      const int py = std::clamp(Fl::event_y(), iy, iy + ih - 1);
      const int index = ItemAt(ix, py);
      if (index >= 0) UserSelect(index);
      return 1;
    }
    case FL_RELEASE:
      dragging_ = false;
      return 1;
    case FL_MOUSEWHEEL:
      // A purely horizontal wheel movement is left to the parent.
      if (Fl::event_dy() == 0) return 0;
      // Three items per notch, in the wheel's direction; SetTopIndex keeps the result in range.
      SetTopIndex(topIndex_ + Fl::event_dy() * kWheelLines);
      return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
      RepaintAll();
      return 1;
    case FL_KEYBOARD: {
      // Alt and Meta combinations are left unhandled so that accelerators reach other widgets.
      if (Fl::event_state() & (FL_ALT | FL_META)) return 0;
      const int key = Fl::event_key();
      if (key == ' ') {
        if (itemIndex_ >= 0) UserToggle(itemIndex_);
        return 1;
      }
      if (key == FL_Up || key == FL_Down || key == FL_Home || key == FL_End || key == FL_Page_Up ||
          key == FL_Page_Down) {
        MoveByKey(key);
        return 1;
      }
      // Other keys, Tab among them, go back to FLTK so the focus can move on.
      return 0;
    }
    case FL_ENTER:
    case FL_MOVE:
    case FL_LEAVE:
      // The group still passes these on to its children, but the list claims them so the pointer
      // counts as over it.
      Fl_Group::handle(event);
      return 1;
    default:
      return Fl_Group::handle(event);
  }
}

void TSkinCheckListBox::DrawItem(int index, bool cellOnly) {
  const TTheme& theme = TSkinManager::Theme();
  const TItem& item = items_[static_cast<size_t>(index)];
  int rx, ry, rw, rh;
  ItemRect(index, rx, ry, rw, rh);
  const bool selected = index == itemIndex_;
  const Fl_Color background = selected ? theme.ListSelection : color();
  int ix, iy, iw, ih;
  InnerArea(ix, iy, iw, ih);
  // Clipped to the inside so that the partly shown bottom row draws over neither the border nor
  // the scrollbar.
  fl_push_clip(ix, iy, iw, ih);
  fl_color(background);
  // For a cell-only repaint just the strip's background is refilled, leaving the text as it was
  // drawn.
  fl_rectf(rx, ry, cellOnly ? CheckStripWidth() : rw, rh);
  const int g = GlyphSize();
  skin::DrawCheckGlyph(rx, ry + (rh - g) / 2, g, item.checked, item.enabled && active_r(), true);
  if (!cellOnly) {
    const Fl_Color text = selected ? theme.ListSelectionText : textColor_;
    // Disabled: the text colour mixed toward the background it is drawn on.
    fl_color(item.enabled && active_r() ? text : skin::Mix(text, background, 0.45));
    fl_font(textFont_, textSize_);
    const int tx = rx + CheckStripWidth() + TextGap();
    // The text is cut 4 pixels before the row's right edge.
    fl_push_clip(tx, ry, rw - (tx - rx) - Scaled(4), rh);
    fl_draw(item.text.c_str(), tx, ry, rw - (tx - rx), rh, FL_ALIGN_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
    fl_pop_clip();
    if (selected && Fl::focus() == this) {
      fl_color(theme.ListSelectionText);
      fl_line_style(FL_DOT);
      fl_rect(rx + 1, ry + 1, rw - 2, rh - 2);
      fl_line_style(0);
    }
  }
  fl_pop_clip();
}

void TSkinCheckListBox::draw() {
  const uchar d = damage();
  const int first = topIndex_;
  // One row past the whole ones, for the partly shown row; with no items last is -1 and nothing is
  // drawn.
  const int last = std::min(Count() - 1, topIndex_ + VisibleItemCount());  // one partly shown below
  if (d & FL_DAMAGE_ALL) {
    const TTheme& theme = TSkinManager::Theme();
    const int bw = BorderWidth();
    fl_color(active_r() ? theme.FieldBorder : theme.ButtonDisabledBorder);
    for (int i = 0; i < bw; ++i) fl_rect(x() + i, y() + i, w() - 2 * i, h() - 2 * i);
    int ix, iy, iw, ih;
    InnerArea(ix, iy, iw, ih);
    fl_color(color());
    fl_rectf(ix, iy, iw, ih);
    for (int i = first; i <= last; ++i) DrawItem(i, false);
    // With nothing selected, a dotted frame over the first row's place still shows that the list
    // has the focus.
    if (Fl::focus() == this && itemIndex_ < 0) {
      fl_color(textColor_);
      fl_line_style(FL_DOT);
      fl_rect(ix + 1, iy + 1, iw - 2, std::min(ih, ItemHeight()) - 2);
      fl_line_style(0);
    }
    // The scrollbar is drawn here since this draw replaces the group's own drawing of its
    // children.
    if (scrollbar_->visible()) draw_child(*scrollbar_);
  } else {
    // Marked cells that scrolled out of view since are skipped.
    if (d & FL_DAMAGE_USER1)
      for (int i : dirtyCells_)
        if (i >= first && i <= last) DrawItem(i, true);
    if ((d & FL_DAMAGE_CHILD) && scrollbar_->visible()) update_child(*scrollbar_);
  }
  // Cleared after every draw, so a whole repaint also discards pending cell marks.
  dirtyCells_.clear();
}
