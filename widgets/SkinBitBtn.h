#pragma once
// The standard abort button: caption "&Abort" (Alt+A presses it) beside the abort glyph, a red circle
// with a white cross, drawn grey when the button is disabled.
#include "widgets/SkinButton.h"

class TSkinBitBtn : public TSkinButton {
 public:
  TSkinBitBtn(int x, int y, int w, int h, const char* caption = "&Abort");

  // The width glyph and caption take with the button's margins, in its label font and size.
  int NeededWidth() const;

 protected:
  void draw() override;
};
