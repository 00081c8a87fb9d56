// Message boxes drawn with the theme: a white message area with the icon and the text, and a footer
// in the face colour with the buttons at the right, as in the platform's own boxes.
#include "widgets/Dialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <memory>
#include <vector>

#include "lang/Translate.h"
#include "platform/Display.h"
#include "widgets/Accessible.h"
#include "widgets/Application.h"
#include "widgets/Caption.h"
#include "widgets/Scale.h"
#include "widgets/SkinButton.h"
#include "widgets/SkinManager.h"
#include "widgets/TextWrap.h"

namespace {

enum class TIcon { NoIcon, ErrorIcon, QuestionIcon };

// The text comes in lines of its own (WrapText): FLTK would break lines at spaces only.
constexpr Fl_Align kTextAlign = FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE;

// The message, drawn as plain text: no '@' symbols, no '&' accelerators. The text, in its lines, is
// the widget's label, so that it can be read back and measured.
class TMessageText : public Fl_Widget {
 public:
  TMessageText(int x, int y, int w, int h, const std::string& text) : Fl_Widget(x, y, w, h) {
    copy_label(text.c_str());
    align(kTextAlign);
    labelfont(TSkinManager::Theme().Font);
    labelsize(FL_NORMAL_SIZE);
  }
  void draw() override {
    fl_font(labelfont(), labelsize());
    fl_color(TSkinManager::Theme().Text);
    fl_draw(label(), x(), y(), w(), h(), align(), nullptr, 0);
  }
};

class TIconView : public Fl_Widget {
 public:
  TIconView(int x, int y, int size, TIcon icon) : Fl_Widget(x, y, size, size), icon_(icon) {}
  void draw() override {
    if (icon_ == TIcon::ErrorIcon) skin::DrawErrorIcon(x(), y(), w());
    if (icon_ == TIcon::QuestionIcon) skin::DrawQuestionIcon(x(), y(), w());
  }

 private:
  TIcon icon_;
};

double TextWidth(std::string_view text) { return fl_width(text.data(), static_cast<int>(text.size())); }

// The width every button of a box gets: the usual one, or wider where a caption needs more.
int ButtonWidth(const std::vector<std::string>& captions) {
  int width = Scaled(88);
  for (const std::string& caption : captions) width = std::max(width, CaptionWidth(caption, TSkinManager::Theme().Font, FL_NORMAL_SIZE) + Scaled(12));
  return width;
}

// Shows the box and waits until a button is pressed or the box is closed; returns the index of the
// pressed button, or closeResult when the box was closed.
int RunMessageBox(const std::string& caption, const std::string& text, TIcon icon,
                  const std::vector<std::string>& buttons, int defaultButton, int closeResult) {
  platform::OpenDisplay();
  const TTheme& theme = TSkinManager::Theme();
  const int margin = Scaled(18);
  const int iconSize = icon == TIcon::NoIcon ? 0 : Scaled(32);
  const int iconGap = icon == TIcon::NoIcon ? 0 : Scaled(14);
  const int buttonH = Scaled(28), buttonGap = Scaled(8);
  const int footerH = buttonH + 2 * Scaled(12);

  fl_font(theme.Font, FL_NORMAL_SIZE);
  // Long texts wrap at a comfortable line length.
  const std::string lines = WrapText(text, Scaled(420), TextWidth);
  int textW = 0, textH = 0;
  fl_measure(lines.c_str(), textW, textH, 0);
  const int buttonW = ButtonWidth(buttons);
  const int buttonsW = static_cast<int>(buttons.size()) * (buttonW + buttonGap) - buttonGap;
  const int winW = std::max({iconSize + iconGap + textW + 2 * margin, buttonsW + 2 * margin, Scaled(280)});
  const int bodyH = std::max(iconSize, textH) + 2 * margin;
  const int winH = bodyH + footerH;

  int result = closeResult;
  Fl_Group* const savedCurrent = Fl_Group::current();
  Fl_Double_Window win(winW, winH);
  win.copy_label(caption.c_str());
  win.color(theme.Face);
  auto* body = new Fl_Box(FL_FLAT_BOX, 0, 0, winW, bodyH, nullptr);
  body->color(theme.FieldBackground);
  if (icon != TIcon::NoIcon) new TIconView(margin, margin, iconSize, icon);
  const int textTop = margin + std::max(0, (iconSize - textH) / 2);
  new TMessageText(margin + iconSize + iconGap, textTop, winW - 2 * margin - iconSize - iconGap, textH, lines);
  std::vector<TSkinButton*> made;
  int bx = winW - margin - buttonsW;
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto* b = new TSkinButton(bx, bodyH + (footerH - buttonH) / 2, buttonW, buttonH, buttons[i].c_str());
    b->SetDefault(static_cast<int>(i) == defaultButton);
    b->OnClick = [&result, &win, i] {
      result = static_cast<int>(i);
      win.hide();
    };
    made.push_back(b);
    bx += buttonW + buttonGap;
  }
  win.end();
  Fl_Group::current(savedCurrent);
  win.size_range(winW, winH, winW, winH);
  win.callback(
      [](Fl_Widget* w, void*) { w->hide(); }, nullptr);

  ShowModalBox(win);
  platform::SetWindowTextProperty(&win, "_PELIDROV_TEXT", text);
  // Read out as a dialog, or as an alert when it reports an error.
  TAccessibleTree accessible(win, platform::TAccessibleRole::Dialog, icon == TIcon::ErrorIcon);
  accessible.Publish();
  if (defaultButton >= 0 && defaultButton < static_cast<int>(made.size())) made[defaultButton]->take_focus();
  while (win.shown()) Fl::wait();
  return result;
}

}  // namespace

void ShowModalBox(Fl_Double_Window& win) {
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  win.position(std::max(sx, sx + (sw - win.w()) / 2), std::max(sy, sy + (sh - win.h()) / 2));
  win.set_modal();
  win.show();
  platform::SetToolWindowFrame(&win);
}

void MessageDlgError(const std::string& text) { ErrorBox(lang::Tr("Error"), text); }

bool MessageDlgConfirm(const std::string& text) {
  return RunMessageBox(lang::Tr("Confirm"), text, TIcon::QuestionIcon, {lang::Tr("&Yes"), lang::Tr("&No")}, 0, 1) == 0;
}

bool MessageDlgConfirmReplace(const std::string& text) {
  return RunMessageBox(lang::Tr("Confirm Save As"), text, TIcon::QuestionIcon, {lang::Tr("&Yes"), lang::Tr("&No")}, 1, 1) == 0;
}

void ShowMessage(const std::string& text) {
  RunMessageBox(Application().Title, text, TIcon::NoIcon, {lang::Tr("OK")}, 0, 0);
}

void ErrorBox(const std::string& caption, const std::string& text) {
  RunMessageBox(caption, text, TIcon::ErrorIcon, {lang::Tr("OK")}, 0, 0);
}
