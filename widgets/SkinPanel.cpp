#include "widgets/SkinPanel.h"

#include <FL/Fl_Window.H>

#include "widgets/SkinManager.h"

TSkinPanel::TSkinPanel(int x, int y, int w, int h) : Fl_Group(x, y, w, h) {
  box(FL_FLAT_BOX);
  color(TSkinManager::Theme().Face);
  resizable(nullptr);
}

void TSkinPanel::AlignClient() {
  Fl_Group* p = parent();
  if (!p) return;
  aligned_ = true;
  // A window's children are placed in window coordinates; other groups share their window's.
  const int left = p->as_window() ? 0 : p->x();
  const int top = p->as_window() ? 0 : p->y();
  resize(left, top, p->w(), p->h());
  redraw();
}

void TSkinPanel::SetVisible(bool visible) {
  if (visible) {
    show();
  } else {
    hide();
  }
  // The parent repaints what the panel uncovers.
  if (parent()) parent()->redraw();
}
