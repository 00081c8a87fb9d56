#pragma once
// Real FLTK events for the tests: the event state is set as FLTK's X11 layer sets it, and the event is
// dispatched through Fl::handle to the window, so it takes the path a user's input takes.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <functional>

namespace test {

inline void MouseAt(int x, int y) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_x_root = x;
  Fl::e_y_root = y;
}

// A left click at window coordinates; `clicks` is FLTK's count of quick successive clicks before this
// one (1 for the second press of a double click).
inline void Click(Fl_Window& window, int x, int y, int clicks = 0) {
  MouseAt(x, y);
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_clicks = clicks;
  Fl::e_is_click = 1;
  Fl::e_state = FL_BUTTON1;
  Fl::handle(FL_PUSH, &window);
  Fl::e_state = 0;
  Fl::handle(FL_RELEASE, &window);
}

inline void DoubleClick(Fl_Window& window, int x, int y) {
  Click(window, x, y, 0);
  Click(window, x, y, 1);
}

inline void Key(Fl_Window& window, int key, int state = 0) {
  static char text[2];
  text[0] = (key >= ' ' && key < 127) ? static_cast<char>(key) : 0;
  text[1] = 0;
  Fl::e_keysym = key;
  Fl::e_state = state;
  Fl::e_text = text;
  Fl::e_length = text[0] ? 1 : 0;
  Fl::handle(FL_KEYBOARD, &window);
  Fl::e_state = 0;
}

inline void Wheel(Fl_Window& window, int x, int y, int dy) {
  MouseAt(x, y);
  Fl::e_dx = 0;
  Fl::e_dy = dy;
  Fl::handle(FL_MOUSEWHEEL, &window);
}

// Processes events until the condition holds or the time is up; returns the condition's last value.
// The time limits are generous: they only bound a test that would otherwise hang.
inline bool PumpUntil(const std::function<bool()>& done, double seconds = 20.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Fl::wait(0.05);
  }
  return true;
}

// Runs `act` on the box that a test is about to open (a message box or dialog running its own loop:
// the modal window, else the window shown last) once it is shown, polling from a timer.
inline void OnModal(std::function<void(Fl_Window&)> act) {
  struct Pending {
    std::function<void(Fl_Window&)> act;
    int triesLeft;
    Fl_Window* before;  // the window in front before the box opens
  };
  static void (*poll)(void*) = [](void* data) {
    auto* pending = static_cast<Pending*>(data);
    Fl_Window* box = Fl::modal() ? Fl::modal() : Fl::first_window();
    if (box && box->shown() && box->visible() && box != pending->before) {
      pending->act(*box);
      delete pending;
    } else if (--pending->triesLeft > 0) {
      Fl::repeat_timeout(0.1, poll, pending);
    } else {
      delete pending;
    }
  };
  Fl::add_timeout(0.2, poll, new Pending{std::move(act), 300, Fl::first_window()});
}

}  // namespace test
