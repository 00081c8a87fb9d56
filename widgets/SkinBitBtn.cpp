/*
 * Draws an abort button: the themed face from TSkinButton, then the abort glyph and the caption
 * centred together as one group, both shifted one pixel right and down while pressed. NeededWidth
 * measures the same group with the same gap, so a layout can size the button to fit it.
 */
#include "widgets/SkinBitBtn.h"

#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <string>

#include "widgets/Caption.h"
#include "widgets/Scale.h"
#include "widgets/SkinManager.h"

TSkinBitBtn::TSkinBitBtn(int x, int y, int w, int h, const char* caption) : TSkinButton(x, y, w, h, caption) {}

int TSkinBitBtn::NeededWidth() const {
  fl_font(labelfont(), labelsize());
  const std::string shown = ShownCaption(label() ? label() : "");
  const int gap = shown.empty() ? 0 : Scaled(6);
  // The glyph at its full 18 pixels, the gap, the caption and 8 pixels of margin on each side; at
  // scale 1 with a 50-pixel caption: 18 + 6 + 50 + 16 = 90.
  return Scaled(18) + gap + static_cast<int>(std::ceil(fl_width(shown.c_str()))) + 2 * Scaled(8);
}

void TSkinBitBtn::draw() {
  DrawFace();
  const bool enabled = active_r();
  // Glyph and caption are centred together as one group.
  const std::string shown = ShownCaption(label() ? label() : "");
  fl_font(labelfont(), labelsize());
  const int textWidth = static_cast<int>(fl_width(shown.c_str()));
  // In a short button the glyph shrinks to keep 4 pixels of space beside it vertically.
  const int glyph = std::min(Scaled(18), h() - Scaled(8));
  const int gap = shown.empty() ? 0 : Scaled(6);
  const int total = glyph + gap + textWidth;
  // The group never starts closer than 4 pixels to the left edge, so a caption too wide for the
  // button overflows at the right.
  const int left = x() + std::max(Scaled(4), (w() - total) / 2);
  const int pressShift = value() ? 1 : 0;
  skin::DrawAbortGlyph(left + pressShift, y() + (h() - glyph) / 2 + pressShift, glyph, enabled);
  // FLTK dims the caption of a disabled button itself (toward the face colour).
  draw_label(left + glyph + gap + pressShift, y() + pressShift, textWidth + Scaled(2), h(),
             FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
}
