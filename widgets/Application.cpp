#include "widgets/Application.h"

#include <FL/Fl.H>

#include "lang/Translate.h"
#include "platform/Display.h"
#include "widgets/Dialogs.h"
#include "widgets/Form.h"
#include "widgets/SkinManager.h"

TApplication& TApplication::Instance() {
  static TApplication app;
  return app;
}

void TApplication::Initialize() {
  platform::OpenDisplay();
  Fl::visual(FL_DOUBLE | FL_INDEX);
  TSkinManager().Activate();
}

void TApplication::Run(TForm& mainForm) {
  mainForm_ = &mainForm;
  mainForm.ShowMainForm();
  // A loop without any window left could only wait forever; FLTK's own run loop ends there too.
  // The wait is bounded: FLTK runs due timers before it blocks, so a quit request made by a timer
  // would otherwise be seen only at the next window event.
  constexpr double kLongestWait = 0.2;
  while (!Terminated() && Fl::first_window()) Fl::wait(kLongestWait);
}

void TApplication::ProcessMessages() { Fl::check(); }

void TApplication::Terminate() { terminated_ = true; }

void TApplication::HandleException(const std::exception& e) noexcept {
  try {
    const char* what = e.what();
    // A message that says nothing would give an empty box; say at least that something failed.
    const std::string message = (what && *what) ? std::string(what) : lang::Tr("Unknown exception");
    ErrorBox(Title, UnexpectedErrorText(message));
  } catch (...) {
    // The box itself failed (no memory, no display): nothing more can be shown; the loop goes on.
  }
}

std::string UnexpectedErrorText(std::string_view message) {
  std::string text(message);
  if (text.empty()) return text;
  // In UTF-8 a byte below 0x80 is always a whole ASCII character, and every byte of a longer
  // sequence is 0x80 or above, so the last byte decides: bytes of a non-ASCII character (a code
  // point above '.') must not be compared as signed chars.
  const auto last = static_cast<unsigned char>(text.back());
  if (last > static_cast<unsigned char>('.')) text += '.';
  return text;
}
