/*
 * A check box that keeps its own checked state and caption, draws the theme's glyph with the
 * caption to its right, and turns a left-button release over it, Space and its '&' accelerator
 * into Toggle, which flips the state and runs OnClick under the application's guard. SetChecked
 * changes the state without that event.
 */
#include "widgets/SkinCheckBox.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "widgets/Application.h"
#include "widgets/Scale.h"
#include "widgets/SkinManager.h"

namespace {
int GlyphSize() { return skin::CheckGlyphSize(14); }
int GlyphGap() { return Scaled(6); }
}  // namespace

TSkinCheckBox::TSkinCheckBox(int x, int y, int w, int h, const std::string& caption) : Fl_Widget(x, y, w, h) {
  labelfont(TSkinManager::Theme().Font);
  labelcolor(TSkinManager::Theme().Text);
  // Makes FLTK underline the letter after '&' in the label and lets test_shortcut match it.
  set_flag(SHORTCUT_LABEL);
  SetCaption(caption);
}

void TSkinCheckBox::SetChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  redraw();
}

void TSkinCheckBox::SetCaption(const std::string& caption) {
  caption_ = caption;
  copy_label(caption_.c_str());
  AutoSize();
  redraw();
}

int TSkinCheckBox::NeededWidth() const {
  fl_font(labelfont(), labelsize());
  int tw = 0, th = 0;
  measure_label(tw, th);
  return GlyphSize() + GlyphGap() + tw + Scaled(4);
}

// Only widens: a box already wider than glyph and caption keeps its width.
void TSkinCheckBox::AutoSize() { size(std::max(w(), NeededWidth()), h()); }

void TSkinCheckBox::Toggle() {
  checked_ = !checked_;
  redraw();
  Application().Guard([this] {
    if (OnClick) OnClick();
  });
}

int TSkinCheckBox::handle(int event) {
  switch (event) {
    case FL_PUSH:
      if (Fl::event_button() != FL_LEFT_MOUSE) return 0;
      if (Fl::visible_focus()) take_focus();
      // The press is taken so that the release comes here; the toggle waits for that release.
      return 1;
    case FL_DRAG:
      return 1;
    case FL_RELEASE:
      // Toggles only when the button is released over the box, so dragging off it before letting
      // go cancels the click.
      if (Fl::event_button() == FL_LEFT_MOUSE && Fl::event_inside(this)) Toggle();
      return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
      redraw();
      // Refuses the focus when keyboard focus is turned off, so that tabbing skips the box.
      return Fl::visible_focus() ? 1 : 0;
    case FL_KEYBOARD:
      if (Fl::focus() == this && Fl::event_key() == ' ' &&
          !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META))) {
        Toggle();
        return 1;
      }
      return 0;
    case FL_SHORTCUT:
      if (test_shortcut()) {
        take_focus();
        Toggle();
        return 1;
      }
      return 0;
    case FL_ENTER:
    case FL_LEAVE:
      return 1;
    default:
      return Fl_Widget::handle(event);
  }
}

void TSkinCheckBox::draw() {
  const int g = GlyphSize();
  if (parent()) {
    fl_color(parent()->color());
    fl_rectf(x(), y(), w(), h());
  }
  skin::DrawCheckGlyph(x(), y() + (h() - g) / 2, g, checked_, active_r() != 0, false);
  const int tx = x() + g + GlyphGap();
  draw_label(tx, y(), w() - (tx - x()), h(), FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  if (Fl::focus() == this && Fl::visible_focus()) {
    int tw = 0, th = 0;
    measure_label(tw, th);
    fl_color(TSkinManager::Theme().FocusBorder);
    fl_line_style(FL_DOT);
    // The dotted focus frame surrounds the caption, 2 pixels out on each side, not the whole
    // widget.
    fl_rect(tx - Scaled(2), y() + (h() - th) / 2 - 1, tw + Scaled(4), th + 2);
    fl_line_style(0);
  }
}
