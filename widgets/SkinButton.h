#pragma once
// A themed push button with a click handler. The caption may carry an accelerator ("&Yes": Y is
// underlined; Y or Alt+Y presses it). Enter presses the focused button, and the default button when
// the focused control does not take Enter.
#include <FL/Fl_Button.H>

#include <functional>

class TSkinButton : public Fl_Button {
 public:
  TSkinButton(int x, int y, int w, int h, const char* caption = nullptr);

  // Runs guarded: an error escaping it is shown by the application and the loop goes on.
  std::function<void()> OnClick;

  void SetDefault(bool isDefault) { default_ = isDefault; }
  bool Default() const { return default_; }

  int handle(int event) override;

 protected:
  void draw() override;
  // The face and focus look; the caption is drawn by the caller.
  void DrawFace();

 private:
  static void Clicked(Fl_Widget* widget, void* data);
  bool default_ = false;
};
