// X11 implementation of the window-system services FLTK leaves out.
#include "platform/Display.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The Xft.dpi entry of the resource database the server holds (what desktop settings and
// `xrdb -merge` set); 0 when absent or not a positive number.
double XftDpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (!resources) return 0;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (!db) return 0;
  double dpi = 0;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
    char* end = nullptr;
    const double parsed = std::strtod(value.addr, &end);
    if (end != value.addr && parsed > 0 && parsed < 10000) dpi = parsed;
  }
  XrmDestroyDatabase(db);
  return dpi;
}

double ReportedDpi(Display* display) {
  const int screen = DefaultScreen(display);
  const int widthMm = DisplayWidthMM(display, screen);
  const int widthPx = DisplayWidth(display, screen);
  if (widthMm <= 0 || widthPx <= 0) return 0;
  return widthPx * 25.4 / widthMm;
}

// The frame hints must reach the server right behind the window's map request, before the window
// manager reads them: interning an atom then would be a round trip that sends the map request
// alone. So the atom is interned when the display opens.
Atom MotifHintsAtom() {
  static const Atom atom = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  return atom;
}

}  // namespace

void OpenDisplay() {
  fl_open_display();
  if (fl_display) MotifHintsAtom();
}

double ScreenDpi() {
  OpenDisplay();
  if (!fl_display) return 96;
  if (const double dpi = XftDpi(fl_display); dpi > 0) return dpi;
  if (const double dpi = ReportedDpi(fl_display); dpi > 0) return dpi;
  return 96;
}

void SetWindowTextProperty(Fl_Window* window, const char* name, const std::string& value) {
  if (!window || !window->shown() || !fl_display) return;
  const Atom property = XInternAtom(fl_display, name, False);
  const Atom utf8 = XInternAtom(fl_display, "UTF8_STRING", False);
  XChangeProperty(fl_display, fl_xid(window), property, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  XFlush(fl_display);
}

std::string WindowTextProperty(Fl_Window* window, const char* name) {
  if (!window || !window->shown() || !fl_display) return {};
  const Atom property = XInternAtom(fl_display, name, False);
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(fl_display, fl_xid(window), property, 0, 1 << 20, False, AnyPropertyType,
                         &actualType, &actualFormat, &items, &remaining, &data) == Success &&
      data) {
    if (actualFormat == 8) text.assign(reinterpret_cast<const char*>(data), items);
    XFree(data);
  }
  return text;
}

void SetToolWindowFrame(Fl_Window* window) {
  if (!window || !window->shown() || !fl_display) return;
  // The Motif hints are what window managers read for which frame parts and actions a window
  // has; the window keeps its normal type, so it keeps its own taskbar entry. (Some managers, such
  // as openbox, keep their minimise button whatever the hints say.)
  enum : long {
    kFunctionsFlag = 1L << 0,
    kDecorationsFlag = 1L << 1,
    kFunctionMove = 1L << 2,
    kFunctionClose = 1L << 5,
    kDecorBorder = 1L << 1,
    kDecorTitle = 1L << 3,
    kDecorMenu = 1L << 4,
  };
  long hints[5] = {kFunctionsFlag | kDecorationsFlag, kFunctionMove | kFunctionClose,
                   kDecorBorder | kDecorTitle | kDecorMenu, 0, 0};
  const Atom property = MotifHintsAtom();
  XChangeProperty(fl_display, fl_xid(window), property, property, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

uint64_t WindowId(Fl_Window* window) {
  if (!window || !window->shown()) return 0;
  return static_cast<uint64_t>(fl_xid(window));
}

}  // namespace platform
