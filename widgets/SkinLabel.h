#pragma once
// A one-line text label that sizes itself to its text. The caption is shown as it is: '&' and '@'
// have no special meaning (file names may contain them).
#include <FL/Fl_Box.H>

#include <string>

class TSkinLabel : public Fl_Box {
 public:
  TSkinLabel(int x, int y, const std::string& caption = "");

  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return caption_; }
  // Fits the size to the caption in the current font; SetCaption does it, call it after changing
  // the font or its size.
  void AutoSize();

 protected:
  void draw() override;

 private:
  std::string caption_;
};
