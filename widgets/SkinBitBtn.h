#pragma once
// The standard abort button: caption "&Abort" (Alt+A presses it) beside the abort glyph, a red circle
// with a white cross, drawn grey when the button is disabled.
#include "widgets/SkinButton.h"

class TSkinBitBtn : public TSkinButton {
 public:
  TSkinBitBtn(int x, int y, int w, int h, const char* caption = "&Abort");

 protected:
  void draw() override;
};
