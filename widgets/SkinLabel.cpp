/*
 * Shows one line of text in the theme's font and colour, left-aligned, with no box. SetCaption
 * stores the text and resizes the label to fit it through AutoSize.
 */
#include "widgets/SkinLabel.h"

#include <FL/fl_draw.H>

#include "widgets/SkinManager.h"

TSkinLabel::TSkinLabel(int x, int y, const std::string& caption) : Fl_Box(x, y, 1, 1) {
  box(FL_NO_BOX);
  labelfont(TSkinManager::Theme().Font);
  labelcolor(TSkinManager::Theme().Text);
  SetCaption(caption);
}

void TSkinLabel::SetCaption(const std::string& caption) {
  // The constructor makes the label one pixel wide, so the first SetCaption always runs, even when
  // the caption is empty and unchanged.
  if (caption == caption_ && w() > 1) return;
  // The old text may be wider than the new: let the parent repaint the area it covered.
  if (parent()) parent()->damage(FL_DAMAGE_ALL, x(), y(), w(), h());
  caption_ = caption;
  AutoSize();
  redraw();
}

void TSkinLabel::AutoSize() {
  fl_font(labelfont(), labelsize());
  int tw = 0, th = 0;
  // An empty caption is measured as a space to get the line height, but its width stays one pixel.
  fl_measure(caption_.empty() ? " " : caption_.c_str(), tw, th, 0);
  size(caption_.empty() ? 1 : tw, th);
}

void TSkinLabel::draw() {
  fl_font(labelfont(), labelsize());
  fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
  fl_draw(caption_.c_str(), x(), y(), w(), h(), FL_ALIGN_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
}
