// X11 implementation of the window-system services FLTK leaves out.
#include "platform/Display.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <fontconfig/fontconfig.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// What FLTK reports for one of its screens (a monitor), 0 when it knows nothing.
double FltkScreenDpi(int screen) {
  if (screen < 0 || screen >= Fl::screen_count()) return 0;
  float h = 0, v = 0;
  Fl::screen_dpi(h, v, screen);
  return h > 0 ? h : 0;
}

// The resolution the X screen reports for its whole size.
double ReportedDpi(Display* display) {
  const int screen = DefaultScreen(display);
  const int widthMm = DisplayWidthMM(display, screen);
  const int widthPx = DisplayWidth(display, screen);
  if (widthMm <= 0 || widthPx <= 0) return 0;
  return widthPx * 25.4 / widthMm;
}

double MonitorDpi(int screen) {
  OpenDisplay();
  if (!fl_display) return 96;
  // Xlib reads the server's resource database once, when the display opens; so the entry is read once
  // too, not on every move of the window.
  static const double xftDpi = XftDpi(fl_display);
  if (xftDpi > 0) return xftDpi;
  if (const double dpi = FltkScreenDpi(screen); dpi > 0) return dpi;
  if (const double dpi = ReportedDpi(fl_display); dpi > 0) return dpi;
  return 96;
}

// The X server lists the primary output first among its monitors.
constexpr int kPrimaryScreen = 0;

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

double ScreenDpi() { return MonitorDpi(kPrimaryScreen); }

double WindowDpi(Fl_Window* window) {
  if (!window || !window->shown()) return ScreenDpi();
  return MonitorDpi(Fl::screen_num(window->x() + window->w() / 2, window->y() + window->h() / 2));
}

ScreenRect PrimaryScreen() {
  OpenDisplay();
  ScreenRect r;
  if (fl_display) Fl::screen_xywh(r.x, r.y, r.w, r.h, kPrimaryScreen);
  return r;
}

void DesktopOrigin(int& x, int& y) {
  OpenDisplay();
  x = y = 0;
  if (!fl_display) return;
  for (int i = 0; i < Fl::screen_count(); ++i) {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh, i);
    if (i == 0 || sx < x) x = sx;
    if (i == 0 || sy < y) y = sy;
  }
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

namespace {

void SetToolFrameHints(Window xid) {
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
  XChangeProperty(fl_display, xid, property, property, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

// The window manager's _NET_FRAME_EXTENTS of a window (left, right, top, bottom); false when it has
// set none.
bool ReadFrameExtents(Window xid, Atom property, FrameExtents& extents) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(fl_display, xid, property, 0, 4, False, XA_CARDINAL, &type, &format, &items, &remaining,
                         &data) == Success &&
      data) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // A frame wider than this on any side is no frame a window manager draws: a value another client
    // wrote, which would put the window off screen. It counts as unknown.
    constexpr unsigned long kLargestFrame = 1024;
    const auto drawable = [](unsigned long side) { return side <= kLargestFrame; };
    if (format == 32 && items == 4 && std::all_of(values, values + 4, drawable)) {
      extents = {static_cast<int>(values[0]), static_cast<int>(values[2]), static_cast<int>(values[1]),
                 static_cast<int>(values[3])};
      found = true;
    }
    XFree(data);
  }
  return found;
}

// Whether the window manager says it answers a request of this kind (its _NET_SUPPORTED list).
bool ManagerSupports(Atom request) {
  const Atom supported = XInternAtom(fl_display, "_NET_SUPPORTED", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), supported, 0, 4096, False, XA_ATOM, &type,
                         &format, &items, &remaining, &data) == Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    found = format == 32 && std::find(atoms, atoms + items, request) != atoms + items;
    XFree(data);
  }
  return found;
}

}  // namespace

void SetToolWindowFrame(Fl_Window* window) {
  if (!window || !window->shown() || !fl_display) return;
  SetToolFrameHints(fl_xid(window));
}

FrameExtents ToolWindowFrameExtents(Fl_Window* window) {
  OpenDisplay();
  FrameExtents extents;
  if (!fl_display) return extents;
  const Atom property = XInternAtom(fl_display, "_NET_FRAME_EXTENTS", False);
  if (window && window->shown() && ReadFrameExtents(fl_xid(window), property, extents)) return extents;
  // Not on screen yet: window managers that know the request tell the frame they would give a window
  // with these hints. A window of our own, never mapped, asks for it.
  const Atom request = XInternAtom(fl_display, "_NET_REQUEST_FRAME_EXTENTS", False);
  if (!ManagerSupports(request)) return extents;
  const Window root = RootWindow(fl_display, fl_screen);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window probe = XCreateWindow(fl_display, root, 0, 0, window ? std::max(1, window->w()) : 1,
                                     window ? std::max(1, window->h()) : 1, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWEventMask, &attributes);
  SetToolFrameHints(probe);
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = probe;
  message.xclient.message_type = request;
  message.xclient.format = 32;
  XSendEvent(fl_display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
  XFlush(fl_display);
  // The answer comes as a property change on the probe; other events stay queued for FLTK. A manager
  // that lists the request but never answers costs the program a fifth of a second once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  XEvent event{};
  for (;;) {
    if (XCheckTypedWindowEvent(fl_display, probe, PropertyNotify, &event)) {
      if (event.xproperty.atom == property && ReadFrameExtents(probe, property, extents)) break;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd connection{ConnectionNumber(fl_display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
  }
  XDestroyWindow(fl_display, probe);
  XFlush(fl_display);
  return extents;
}

uint64_t WindowId(Fl_Window* window) {
  if (!window || !window->shown()) return 0;
  return static_cast<uint64_t>(fl_xid(window));
}

}  // namespace platform

namespace platform {

std::string UiFontFamily(const std::string& preferred, const std::string& languageCode) {
    // fontconfig names languages as RFC 3066 does: "ja", "zh-cn", "pt-br".
    std::string tag;
    for (const char c : languageCode)
        tag += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tag.empty() || !FcInit()) return preferred;
    // fontconfig's own spelling of the language; nullptr for a tag it cannot read ("qps").
    std::unique_ptr<FcChar8, void (*)(FcChar8*)> normalized(FcLangNormalize(reinterpret_cast<const FcChar8*>(tag.c_str())),
                                                           [](FcChar8* text) { FcStrFree(text); });
    if (!normalized) return preferred;
    const FcChar8* lang = normalized.get();
    // The best face of a family for the language, and whether it has the language's letters.
    const auto match = [lang](const std::string& family, std::string& found) {
        FcPattern* pattern = FcPatternCreate();
        if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddString(pattern, FC_LANG, lang);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* best = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        bool covers = false;
        if (best != nullptr) {
            FcChar8* name = nullptr;
            FcLangSet* languages = nullptr;
            if (FcPatternGetString(best, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr)
                found = reinterpret_cast<const char*>(name);
            if (FcPatternGetLangSet(best, FC_LANG, 0, &languages) == FcResultMatch)
                covers = FcLangSetHasLang(languages, lang) == FcLangEqual;
            FcPatternDestroy(best);
        }
        return covers;
    };
    std::string found;
    if (match(preferred, found) && found == preferred) return preferred;
    std::string fallback;
    if (match("sans-serif", fallback) && !fallback.empty()) return fallback;
    return preferred;
}

}  // namespace platform
