#include "widgets/Form.h"

#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>

#include <algorithm>

#include "platform/Display.h"
#include "widgets/Accessible.h"
#include "widgets/Application.h"
#include "widgets/Placement.h"
#include "widgets/SkinManager.h"

TForm::TForm(int clientWidth96, int clientHeight96, const char* caption)
    : Fl_Double_Window(Scaled(clientWidth96), Scaled(clientHeight96)),
      clientWidth96_(clientWidth96),
      clientHeight96_(clientHeight96) {
  copy_label(caption ? caption : "");
  color(TSkinManager::Theme().Face);
  // Not resizable: the layout is fixed.
  size_range(w(), h(), w(), h());
  callback(WindowCallback, this);
}

TForm::~TForm() {
  accessible_.reset();
  if (Application().MainForm() == this) Application().SetMainForm(nullptr);
}

void TForm::SetCaption(const std::string& caption) { copy_label(caption.c_str()); }

std::string TForm::Caption() const { return label() ? label() : ""; }

void TForm::SetIcon(const Fl_RGB_Image* image) { icon(image); }

void TForm::Close() {
  const bool isMain = Application().MainForm() == this;
  TCloseAction action = isMain ? TCloseAction::caFree : TCloseAction::caHide;
  if (OnClose) OnClose(action);
  if (action == TCloseAction::caNone) return;
  if (isMain) {
    Application().Terminate();
  } else if (action == TCloseAction::caMinimize) {
    iconize();
  } else {
    hide();
  }
}

void TForm::ShowMainForm() {
  Application().Guard([this] {
    if (OnShow) OnShow();
  });
  int desktopLeft = 0, desktopTop = 0;
  platform::DesktopOrigin(desktopLeft, desktopTop);
  const TWindowPosition at = CentredOnPrimaryScreen(w(), h(), platform::ToolWindowFrameExtents(this),
                                                    platform::PrimaryScreen(), desktopLeft, desktopTop);
  position(at.x, at.y);
  show();
}

bool TForm::FollowDpi(double dpi) {
  if (!SetScaleForDpi(dpi)) return false;
  rescaling_ = true;
  const int width = Scaled(clientWidth96_), height = Scaled(clientHeight96_);
  // The centre stays where it is, so the window stays on the monitor that gave the new scale.
  const int left = x() + (w() - width) / 2, top = y() + (h() - height) / 2;
  size_range(width, height, width, height);
  resize(shown() ? left : x(), shown() ? top : y(), width, height);
  Application().Guard([this] {
    if (OnRescale) OnRescale();
  });
  rescaling_ = false;
  redraw();
  return true;
}

void TForm::SetClientWidth96(int width96) {
  if (width96 == clientWidth96_) return;
  clientWidth96_ = width96;
  const int width = Scaled(width96), height = h();
  const bool wasRescaling = rescaling_;
  rescaling_ = true;  // a new width is no move to another monitor
  size_range(width, height, width, height);
  resize(shown() ? x() + (w() - width) / 2 : x(), y(), width, height);
  rescaling_ = wasRescaling;
}

void TForm::resize(int x, int y, int w, int h) {
  Fl_Double_Window::resize(x, y, w, h);
  // Moved or resized by the user or the window system: it may now be on a monitor of another resolution.
  if (shown() && !rescaling_) FollowDpi(platform::WindowDpi(this));
}

int TForm::handle(int event) {
  if (event == FL_SHOW && !framed_ && shown()) {
    // FLTK sends FL_SHOW right after asking for the window to be mapped, before anything waits for
    // the server: the frame hints still arrive before the window manager looks at the window.
    framed_ = true;
    platform::SetToolWindowFrame(this);
  }
  // FLTK closes a window on Escape when nothing else takes the key; this window closes only by the
  // window manager's close or the program's own Close.
  if (event == FL_SHORTCUT && Fl::event_key() == FL_Escape) return 1;
  return Fl_Double_Window::handle(event);
}

void TForm::show() {
  Fl_Double_Window::show();
  if (!framed_ && shown()) {
    framed_ = true;
    platform::SetToolWindowFrame(this);
  }
  if (!accessible_ && shown()) {
    accessible_ = std::make_unique<TAccessibleTree>(*this, platform::TAccessibleRole::Window);
    accessible_->Publish();
  }
}

void TForm::hide() {
  accessible_.reset();
  Fl_Double_Window::hide();
}

void TForm::WindowCallback(Fl_Widget*, void* data) {
  // Escape reaches the window callback when a child passed it on; it is not a close request.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  auto* form = static_cast<TForm*>(data);
  Application().Guard([form] { form->Close(); });
}
