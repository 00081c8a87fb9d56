// The proxy's question for a user name and password, laid out and drawn as the message boxes are:
// a white body with the question and the two labelled fields, and a footer in the face colour with
// the buttons at the right.
#include "lang/Translate.h"
#include "widgets/ProxyCredentialsDialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>

#include "catalogue/CatalogueDumpFormat.h"
#include "platform/Display.h"
#include "widgets/Accessible.h"
#include "widgets/Caption.h"
#include "widgets/Dialogs.h"
#include "widgets/Scale.h"
#include "widgets/SkinButton.h"
#include "widgets/SkinManager.h"
#include "widgets/TextWrap.h"

namespace {

// FLTK limits a field in characters; a UTF-8 character takes at most four bytes, so a field's text
// never needs more bytes than this.
constexpr int kFieldBytes = 4 * ProxyCredentialMaxChars;
// Room in FLTK's shared undo buffer for the deletions made in the box (see ScrubSharedUndoBuffer).
constexpr int kUndoBytes = 2 * kFieldBytes;
// Zeros to copy over the fields' and the undo buffer's memory; static, so that wiping allocates nothing.
const char kZeros[kUndoBytes] = {};

// The question comes in lines of its own (WrapText): FLTK would break lines at spaces only.
constexpr Fl_Align kTextAlign = FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE;

// The question, drawn as plain text: the proxy's name is shown as it is, with no '@' symbols and no
// '&' accelerators. The text is the widget's label, so that it can be read back.
class TQuestionText : public Fl_Widget {
 public:
  TQuestionText(int x, int y, int w, int h, const std::string& text) : Fl_Widget(x, y, w, h) {
    copy_label(text.c_str());
    align(kTextAlign);
    labelfont(TSkinManager::Theme().Font);
    labelsize(FL_NORMAL_SIZE);
    labelcolor(TSkinManager::Theme().Text);
  }
  void draw() override {
    fl_font(labelfont(), labelsize());
    fl_color(labelcolor());
    fl_draw(label(), x(), y(), w(), h(), align(), nullptr, 0);
  }
};

// The box's window: Return answers OK wherever the focus is in the fields. FLTK's fields pass Return
// on, so it reaches the window as their parent; a focused button takes it before that (Return presses
// the focused button, as in every box of the program).
class TCredentialsWindow : public Fl_Double_Window {
 public:
  TCredentialsWindow(int w, int h) : Fl_Double_Window(w, h) {}
  TSkinButton* okButton = nullptr;

  int handle(int event) override {
    const int key = Fl::event_key();
    const bool plain = !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META));
    // Handed to OK as the default button's shortcut: it shows itself pressed and clicks.
    if (event == FL_KEYBOARD && plain && (key == FL_Enter || key == FL_KP_Enter) && okButton &&
        okButton->handle(FL_SHORTCUT))
      return 1;
    return Fl_Double_Window::handle(event);
  }
};

// Gives a field's own text buffer room for the longest text the field takes before anything is typed.
// FLTK grows the buffer with realloc, which would leave the old block, holding what was typed so far,
// in freed memory that no wipe reaches; a buffer that never grows is the only place the text ever is.
void ReserveFieldBuffer(Fl_Input_& field) {
  field.maximum_size(ProxyCredentialMaxChars);
  field.value(kZeros, kFieldBytes);  // value() copies into the field's own buffer
  field.value("");                   // empty again; the buffer stays the field's
}

// Overwrites all that a field's text buffer has held with zeros, then empties the field.
void WipeField(Fl_Input_& field) {
  // The current text: once anything is typed, value() points into the field's own buffer (the field is
  // never given text it does not copy), and that memory is writable.
  std::fill_n(const_cast<char*>(field.value()), field.size(), '\0');
  // Edits leave bytes of a longer earlier text behind the end of the current one (selecting all and
  // typing anew, deleting a selection). Zeros as long as the reserved buffer reach them; the field copies
  // them in place, since that length was reserved when the box opened.
  field.value(kZeros, kFieldBytes);
  field.value("");
}

// FLTK keeps the characters last deleted from any field in one buffer shared by all fields (for undo),
// so characters deleted from the password while typing it would outlive the box there. Its public
// interface reaches that buffer only through a field's own deletions: deleting a run of zeros from a
// throwaway field copies the zeros over the buffer's start. Called once when the box opens, so that the
// buffer is already as large as the box's own deletions can make it and FLTK does not move it (leaving
// the old block behind) while the user types; and again at the end, to overwrite what the box's fields
// left there. A mitigation rather than a guarantee: FLTK does not say how it keeps that buffer.
void ScrubSharedUndoBuffer() {
  Fl_Group* const savedCurrent = Fl_Group::current();
  Fl_Group::current(nullptr);  // the throwaway field belongs to no window
  {
    Fl_Input scratch(0, 0, 0, 0);
    scratch.value(kZeros, kUndoBytes);
    scratch.replace(0, kUndoBytes, nullptr, 0);
  }
  Fl_Group::current(savedCurrent);
}

// Wipes both fields once: at the end of a normal run, or when the window's scope is left some other way.
class TFieldWiper {
 public:
  TFieldWiper(Fl_Input_& user, Fl_Input_& password) : user_(user), password_(password) {}
  TFieldWiper(const TFieldWiper&) = delete;
  TFieldWiper& operator=(const TFieldWiper&) = delete;
  ~TFieldWiper() { Wipe(); }

  void Wipe() {
    if (done_) return;
    done_ = true;
    WipeField(password_);
    WipeField(user_);
    ScrubSharedUndoBuffer();
  }

 private:
  Fl_Input_& user_;
  Fl_Input_& password_;
  bool done_ = false;
};

std::string AutomationState(const std::string& proxy) {
  std::string state = "page=proxy-credentials\nproxy=";
  AppendEscapedDumpField(state, proxy);
  state += '\n';
  return state;
}

void StyleField(Fl_Input_& field, const char* caption) {
  const TTheme& theme = TSkinManager::Theme();
  field.label(caption);
  field.align(FL_ALIGN_TOP_LEFT);  // above the field, outside it
  field.labelfont(theme.Font);
  field.labelsize(FL_NORMAL_SIZE);
  field.labelcolor(theme.Text);
  field.textfont(theme.Font);
  field.textsize(FL_NORMAL_SIZE);
  field.textcolor(theme.Text);
  field.color(theme.FieldBackground);
  ReserveFieldBuffer(field);
}

bool RunProxyCredentials(const std::string& proxy, std::string& user, std::string& password,
                         const TProxyCredentialsObserver* observer) {
  // Made before the answers are cleared, in case the caller passes one string for both.
  const std::string text = lang::TrFormat("The proxy server %1 needs a user name and password.", {proxy});
  const std::string userCaption = lang::Tr("User name"), passwordCaption = lang::Tr("Password");
  const std::string state = AutomationState(proxy);
  user.clear();
  password.clear();
  platform::OpenDisplay();
  const TTheme& theme = TSkinManager::Theme();
  const int margin = Scaled(18);
  const std::string okCaption = lang::Tr("OK"), cancelCaption = lang::Tr("Cancel");
  const int buttonH = Scaled(28), buttonGap = Scaled(8);
  const int footerH = buttonH + 2 * Scaled(12);
  const int textGap = Scaled(16);   // between the question and the first field's label
  const int fieldGap = Scaled(12);  // between the first field and the second field's label

  fl_font(theme.Font, FL_NORMAL_SIZE);
  const int lineH = fl_height();
  const int fieldH = lineH + Scaled(10);
  // The question wraps at a comfortable line length.
  const std::string lines = WrapText(text, Scaled(420), [](std::string_view piece) {
    return fl_width(piece.data(), static_cast<int>(piece.size()));
  });
  int textW = 0, textH = 0;
  fl_measure(lines.c_str(), textW, textH, 0);
  const int buttonW = std::max({Scaled(88), CaptionWidth(okCaption, theme.Font, FL_NORMAL_SIZE) + Scaled(12),
                                CaptionWidth(cancelCaption, theme.Font, FL_NORMAL_SIZE) + Scaled(12)});
  fl_font(theme.Font, FL_NORMAL_SIZE);
  int labelW = 0;
  for (const std::string& caption : {userCaption, passwordCaption}) {
    int w = 0, h = 0;
    fl_measure(caption.c_str(), w, h, 0);
    labelW = std::max(labelW, w);
  }
  const int buttonsW = 2 * buttonW + buttonGap;
  const int contentW = std::max({textW, labelW, Scaled(300)});
  const int winW = std::max(contentW + 2 * margin, buttonsW + 2 * margin);
  // FLTK draws a field's label on the line right above the field (the font's descent keeps it off the
  // field's border), so each field sits one line below the space left above its label.
  const int userFieldY = margin + textH + textGap + lineH;
  const int passwordFieldY = userFieldY + fieldH + fieldGap + lineH;
  const int bodyH = passwordFieldY + fieldH + margin;
  const int winH = bodyH + footerH;

  bool accepted = false;
  Fl_Group* const savedCurrent = Fl_Group::current();
  TCredentialsWindow win(winW, winH);
  const std::string title = lang::Tr("Proxy Authentication");
  win.label(title.c_str());
  win.color(theme.Face);
  auto* body = new Fl_Box(FL_FLAT_BOX, 0, 0, winW, bodyH, nullptr);
  body->color(theme.FieldBackground);
  new TQuestionText(margin, margin, winW - 2 * margin, textH, lines);
  // Made in tab order: the user name first, so that it takes the focus when the window gets it.
  auto* userField = new Fl_Input(margin, userFieldY, winW - 2 * margin, fieldH);
  StyleField(*userField, userCaption.c_str());
  auto* passwordField = new Fl_Secret_Input(margin, passwordFieldY, winW - 2 * margin, fieldH);
  StyleField(*passwordField, passwordCaption.c_str());
  const int buttonY = bodyH + (footerH - buttonH) / 2;
  auto* ok = new TSkinButton(winW - margin - buttonsW, buttonY, buttonW, buttonH, okCaption.c_str());
  ok->SetDefault(true);
  auto* cancel = new TSkinButton(winW - margin - buttonW, buttonY, buttonW, buttonH, cancelCaption.c_str());
  win.end();
  Fl_Group::current(savedCurrent);
  win.okButton = ok;
  // Declared after the window, so that the fields are wiped before the window destroys them.
  TFieldWiper wiper(*userField, *passwordField);

  ok->OnClick = [&accepted, &win] {
    accepted = true;
    win.hide();
  };
  cancel->OnClick = [&win] { win.hide(); };
  // The window's close button and Escape (which FLTK hands to the modal window's callback).
  win.callback([](Fl_Widget* w, void*) { w->hide(); }, nullptr);
  win.size_range(winW, winH, winW, winH);

  ScrubSharedUndoBuffer();  // makes the shared undo buffer large before anything secret is typed

  ShowModalBox(win);
  platform::SetWindowTextProperty(&win, "_PELIDROV_STATE", state);
  // The question, as every box of the program publishes its text for tools that read the screen.
  platform::SetWindowTextProperty(&win, "_PELIDROV_TEXT", text);
  TAccessibleTree accessible(win, platform::TAccessibleRole::Dialog);
  accessible.Publish();
  userField->take_focus();
  while (win.shown()) Fl::wait();

  if (accepted) {
    user.assign(userField->value(), static_cast<size_t>(userField->size()));
    password.assign(passwordField->value(), static_cast<size_t>(passwordField->size()));
  }
  if (observer && observer->Closing) observer->Closing(*userField, *passwordField);
  wiper.Wipe();
  if (observer && observer->Wiped) observer->Wiped(*userField, *passwordField);
  return accepted;
}

}  // namespace

bool AskProxyCredentials(const std::string& proxy, std::string& user, std::string& password) {
  return RunProxyCredentials(proxy, user, password, nullptr);
}

bool AskProxyCredentialsForTest(const std::string& proxy, std::string& user, std::string& password,
                                const TProxyCredentialsObserver& observer) {
  return RunProxyCredentials(proxy, user, password, &observer);
}
