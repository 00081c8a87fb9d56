#pragma once
// A list of items with a check box each, on the theme's dark list background.
//
// The user toggles an item by a single click on its check strip (the leading part of the item, as
// wide as the check glyph's cell), by a double click anywhere on the item, or by Space on the selected
// item; a disabled item cannot be toggled but can be selected. After every toggle by the user the
// check event OnClickCheck runs with the new state stored. Changes made by the program raise no event
// and repaint at most the item's check cell. Up and Down jump to the nearest enabled item in their
// direction when there is one, else move by one; Home and End do nothing when the first or last item
// is disabled. Disabled items are drawn with dimmed text and the disabled check glyph.
#include <FL/Fl_Group.H>

#include <functional>
#include <set>
#include <string>
#include <vector>

class Fl_Scrollbar;

class TSkinCheckListBox : public Fl_Group {
 public:
  TSkinCheckListBox(int x, int y, int w, int h);

  int Count() const { return static_cast<int>(items_.size()); }
  void Clear();
  // Appends an unchecked, enabled item and returns its index.
  int Add(const std::string& text, const void* object);

  // Item accessors throw std::out_of_range for an index outside 0 .. Count() − 1.
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);
  bool ItemEnabled(int index) const;
  void SetItemEnabled(int index, bool enabled);
  const void* Object(int index) const;
  const std::string& ItemText(int index) const;

  // The selected item, −1 for none.
  int ItemIndex() const { return itemIndex_; }
  // Selects an item (−1: none) and scrolls it into view; throws std::out_of_range for others.
  void SetItemIndex(int index);

  // Repaints the whole control.
  void Invalidate();

  // The check event: runs (guarded) after each toggle by the user.
  std::function<void()> OnClickCheck;
  // Toggles an item as a click on its check box does, OnClickCheck included (a screen reader's
  // "check"); a disabled item stays as it is.
  void ToggleByUser(int index) { UserToggle(index); }

  // Text of the items.
  void textfont(Fl_Font font) { textFont_ = font; }
  Fl_Font textfont() const { return textFont_; }
  void textsize(Fl_Fontsize size) { textSize_ = size; }
  Fl_Fontsize textsize() const { return textSize_; }
  void textcolor(Fl_Color color) { textColor_ = color; }
  Fl_Color textcolor() const { return textColor_; }

  // Geometry, in screen pixels.
  int ItemHeight() const;
  int CheckStripWidth() const;
  int TopIndex() const { return topIndex_; }
  void SetTopIndex(int index);
  // Number of items that fit wholly in the visible area (at least 1).
  int VisibleItemCount() const;
  // The item under a point in window coordinates, −1 for none.
  int ItemAt(int x, int y) const;
  // The rectangle of an item in window coordinates (it may lie outside the visible area).
  void ItemRect(int index, int& x, int& y, int& w, int& h) const;
  bool ScrollbarVisible() const;

  // Repaint requests so far: of the whole control, and of single check cells.
  struct TRepaintCounts {
    int Whole = 0;
    int Cells = 0;
  };
  const TRepaintCounts& RepaintCounts() const { return repaints_; }

  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

 protected:
  void draw() override;

 private:
  struct TItem {
    std::string text;
    const void* object;
    bool checked;
    bool enabled;
  };

  const TItem& At(int index) const;
  TItem& At(int index);
  void UserToggle(int index);
  void UserSelect(int index);
  void MoveByKey(int key);
  void EnsureVisible(int index);
  void RepaintAll();
  void RepaintCell(int index);
  void Layout();
  void UpdateScrollbar();
  void InnerArea(int& x, int& y, int& w, int& h) const;
  void DrawItem(int index, bool cellOnly);
  static void ScrollbarMoved(Fl_Widget* widget, void* data);

  std::vector<TItem> items_;
  int itemIndex_ = -1;
  int topIndex_ = 0;
  Fl_Scrollbar* scrollbar_ = nullptr;
  Fl_Font textFont_;
  Fl_Fontsize textSize_;
  Fl_Color textColor_;
  std::set<int> dirtyCells_;
  TRepaintCounts repaints_;
  bool dragging_ = false;
};
