#pragma once
// The few window-system services that FLTK does not offer: the screen's resolution, text
// properties on windows that assistive and test tools read, and the frame of a tool window.
#include <cstdint>
#include <string>

class Fl_Window;

namespace platform {

// The font family the program's texts in this language are drawn in: preferred where it has the
// language's letters; where it lacks them (Japanese and Chinese in a Latin face) the family the system's
// font configuration names for the language (fontconfig), so that no text shows as empty boxes. On
// Windows preferred as it is: the system's font linking draws the letters a face lacks.
std::string UiFontFamily(const std::string& preferred, const std::string& languageCode);

// Connects to the display server (the DISPLAY environment variable names it on X11); FLTK ends the
// program with a message when there is none. Does nothing when already connected.
void OpenDisplay();

// Dots per inch of the primary monitor, where the program's window first appears: the X server's
// Xft.dpi resource when it is set, else the resolution the window system reports for the monitor; 96
// when neither is known. Needs an open display.
double ScreenDpi();

// Dots per inch of the monitor a shown window is on (the one that holds its centre), as ScreenDpi
// reads them; the primary monitor's for a window that is not shown.
double WindowDpi(Fl_Window* window);

// A rectangle in desktop coordinates.
struct ScreenRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The primary monitor, whole (the taskbar's area included).
ScreenRect PrimaryScreen();

// The top-left corner of the desktop: of all monitors together.
void DesktopOrigin(int& x, int& y);

// How far the frame that the window system puts around a window reaches beyond its client area.
struct FrameExtents {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The frame of a tool window (SetToolWindowFrame) around this window: the frame it has once it is shown,
// and before that the frame it will get, so that the whole window can be placed before it comes on
// screen. Zeros where the window system puts no frame or does not tell its size.
FrameExtents ToolWindowFrameExtents(Fl_Window* window);

// Publishes text under a property name on a shown window (a UTF-8 string property on X11), so that
// automation and accessibility tools can read what the window shows. Does nothing for a window that is
// not shown.
void SetWindowTextProperty(Fl_Window* window, const char* name, const std::string& value);

// Reads back a text property of a shown window from the window system; empty when the window is not
// shown or has no such property.
std::string WindowTextProperty(Fl_Window* window, const char* name);

// Gives a shown window the frame of a tool window that keeps its own taskbar entry: title bar with a
// close button only (no minimise, maximise or resize), movable. Call right after the window's first
// show(), before events are processed: window managers read the frame hints when they take the window
// on, so they must reach the server together with its map request.
void SetToolWindowFrame(Fl_Window* window);

// The window system's identifier of a shown window (the X window id), 0 when it is not shown; for
// automation tools that address windows by id.
uint64_t WindowId(Fl_Window* window);

}  // namespace platform
