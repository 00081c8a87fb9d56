#pragma once
// The application object: the event pump, the quit request, and the handler of unexpected errors.
// Every event handler of the skinned widgets runs under Guard(), so an error escaping a handler is
// shown in an error box and the event loop goes on.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

class TForm;

class TApplication {
 public:
  static TApplication& Instance();

  // Opens the display, asks for double-buffered visuals and activates the theme. Call once, before
  // any window is created (widgets take the theme's font size when they are made).
  void Initialize();

  std::string Title = "PelidrovDownloader";
  // Kept for the program's entry; on X11 every top-level window has its own taskbar entry.
  bool MainFormOnTaskBar = false;

  // Makes mainForm the main form, shows it (its OnShow runs first) and pumps events until the quit
  // request. Returns at once when the form asked to quit while being shown.
  void Run(TForm& mainForm);
  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* form) { mainForm_ = form; }

  // Processes all pending events and returns.
  void ProcessMessages();
  // The quit request. Only Run's loop honours it; a nested pump (ProcessMessages) leaves it set,
  // so the program ends once control is back in the main loop.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Shows the error box for an error that escaped an event handler: captioned with Title, text
  // per UnexpectedErrorText. Never throws.
  void HandleException(const std::exception& e) noexcept;

  // Runs f; an error escaping it goes to HandleException ("Unknown exception" for anything that is
  // not a std::exception).
  template <class F>
  void Guard(F&& f) noexcept {
    try {
      std::forward<F>(f)();
    } catch (const std::exception& e) {
      HandleException(e);
    } catch (...) {
      HandleException(std::runtime_error(""));  // shown as "Unknown exception", in the user's language
    }
  }

 private:
  TApplication() = default;
  bool terminated_ = false;
  TForm* mainForm_ = nullptr;
};

inline TApplication& Application() { return TApplication::Instance(); }

// The text of the unexpected-error box: the message with a full stop appended, unless it already
// ends in a character whose code is at or below '.' (such as '.', '!', ')' or a blank). The last
// character is the last code point of the UTF-8 text, so a message ending in a non-ASCII letter gets
// the full stop. An empty message stays empty (it ends in no character).
std::string UnexpectedErrorText(std::string_view message);
