#pragma once
// An opaque page: a group filled with the theme's face colour. Children keep their positions relative
// to the panel's top-left corner when it is resized.
#include <FL/Fl_Group.H>

class TSkinPanel : public Fl_Group {
 public:
  TSkinPanel(int x, int y, int w, int h);

  // Makes the panel fill its parent's client area (the whole window when the parent is a window).
  void AlignClient();
  // Whether the panel has been made to fill its parent: it keeps doing so when the window changes size.
  bool Aligned() const { return aligned_; }
  void SetVisible(bool visible);
  bool Visible() const { return visible() != 0; }

 private:
  bool aligned_ = false;
};
