/*
 * A push button whose FLTK callback hands each click to OnClick inside the application's guard,
 * whose handle adds Enter for the focused and the default button, and whose drawing is split so
 * that subclasses reuse DrawFace and draw their own caption.
 */
#include "widgets/SkinButton.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include "widgets/Application.h"
#include "widgets/SkinManager.h"

TSkinButton::TSkinButton(int x, int y, int w, int h, const char* caption) : Fl_Button(x, y, w, h) {
  if (caption) copy_label(caption);
  labelcolor(TSkinManager::Theme().Text);
  callback(Clicked, this);
}

void TSkinButton::Clicked(Fl_Widget*, void* data) {
  auto* button = static_cast<TSkinButton*>(data);
  Application().Guard([button] {
    if (button->OnClick) button->OnClick();
  });
}

int TSkinButton::handle(int event) {
  const int key = Fl::event_key();
  const bool enter = key == FL_Enter || key == FL_KP_Enter;
  const bool plain = !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META));
  // Enter with no modifier presses an active, visible button in two cases: as a key event while it
  // has the focus, or as a shortcut event while it is the default. simulate_key_action shows the
  // press before the callback runs.
  if (enter && plain && active_r() && visible_r() &&
      ((event == FL_KEYBOARD && Fl::focus() == this) || (event == FL_SHORTCUT && default_))) {
    simulate_key_action();
    do_callback();
    return 1;
  }
  return Fl_Button::handle(event);
}

void TSkinButton::DrawFace() {
  using skin::TButtonLook;
  TButtonLook look = TButtonLook::Normal;
  if (!active_r()) {
    look = TButtonLook::Disabled;
  } else if (value()) {
    look = TButtonLook::Pressed;
  } else if (Fl::focus() == this || default_) {
    look = TButtonLook::Focused;
  }
  // The face is drawn with rounded, anti-aliased corners: clear behind them first.
  fl_color(parent() ? parent()->color() : TSkinManager::Theme().Face);
  fl_rectf(x(), y(), w(), h());
  skin::DrawButtonFace(x(), y(), w(), h(), look);
}

void TSkinButton::draw() {
  DrawFace();
  // FLTK dims the caption of a disabled button itself (toward the face colour).
  draw_label(x(), y(), w(), h(), FL_ALIGN_CENTER);
}
