#pragma once
// A check box with a caption, drawn with the theme's glyph; it sizes its width to glyph and caption.
// The caption may carry an accelerator ("&Save": Alt+S toggles). Space toggles it when focused.
#include <FL/Fl_Widget.H>

#include <functional>
#include <string>

class TSkinCheckBox : public Fl_Widget {
 public:
  TSkinCheckBox(int x, int y, int w, int h, const std::string& caption = "");

  bool Checked() const { return checked_; }
  // Sets the state from the program: repaints, raises no event.
  void SetChecked(bool checked);
  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return caption_; }
  // Widens the box to glyph and caption in the current font (after a change of font size).
  void AutoSize();
  // The width glyph and caption take in the current label font and size.
  int NeededWidth() const;
  // Runs (guarded) after each toggle by the user, with the new state stored.
  std::function<void()> OnClick;
  // Toggles as a click does, OnClick included (a screen reader's "check").
  void ToggleByUser() { Toggle(); }

  int handle(int event) override;

 protected:
  void draw() override;

 private:
  void Toggle();
  std::string caption_;
  bool checked_ = false;
};
