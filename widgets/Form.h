#pragma once
// A top-level window of the program with the life-cycle events the main window needs: OnShow before
// it first comes on screen, OnClose for every accepted close request.
#include <FL/Fl_Double_Window.H>

#include <functional>
#include <memory>
#include <string>

#include "widgets/Scale.h"

class Fl_RGB_Image;
class TAccessibleTree;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// A window with a tool-window frame: small caption, a close button only, fixed size, its own taskbar
// entry. Sizes are given at 96 DPI and scaled. As with every FLTK window, the form is the current
// group after construction: children created next are added to it until end() is called.
class TForm : public Fl_Double_Window {
 public:
  TForm(int clientWidth96, int clientHeight96, const char* caption);
  ~TForm() override;

  // Runs (guarded) in ShowMainForm before the window is placed and put on screen.
  std::function<void()> OnShow;
  // Runs in Close with the action preset: caFree for the main form, caHide for others.
  std::function<void(TCloseAction&)> OnClose;
  // Runs (guarded) when the scale has changed and the window has its new client size: the controls
  // are to be placed and sized again.
  std::function<void()> OnRescale;

  void SetCaption(const std::string& caption);
  std::string Caption() const;
  // Window icon (taskbar, title bar); set before the window is shown.
  void SetIcon(const Fl_RGB_Image* icon);

  // The close request: granted always; OnClose runs; then, unless the action is caNone, the main
  // form asks the application to quit (the window stays as it is), another form hides.
  void Close();
  // OnShow first (window not yet mapped), then placed with its frame centred on the primary screen,
  // never left of or above the desktop's top-left corner, and shown.
  void ShowMainForm();

  // Lays the window out for a monitor of this DPI (it moved onto one), keeping its centre: the client
  // size follows the new scale and OnRescale places the controls. Returns whether the scale changed.
  bool FollowDpi(double dpi);

  // The client width at 96 DPI, for a window whose texts need more room than its usual width; the
  // window keeps its centre once on screen. The caller places the controls.
  void SetClientWidth96(int width96);
  int ClientWidth96() const { return clientWidth96_; }

  // What a screen reader reads of the window; nullptr while it is not shown.
  TAccessibleTree* Accessible() const { return accessible_.get(); }

  int handle(int event) override;
  void show() override;
  void hide() override;
  void resize(int x, int y, int w, int h) override;

 private:
  static void WindowCallback(Fl_Widget* widget, void* data);
  int clientWidth96_;
  const int clientHeight96_;
  bool framed_ = false;
  // What a screen reader reads of the window, while it is shown.
  std::unique_ptr<TAccessibleTree> accessible_;
  bool rescaling_ = false;
};
