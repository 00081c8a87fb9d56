#pragma once
// The few window-system services that FLTK does not offer: the screen's resolution, text
// properties on windows that assistive and test tools read, and the frame of a tool window.
#include <cstdint>
#include <string>

class Fl_Window;

namespace platform {

// Connects to the display server (the DISPLAY environment variable names it on X11); FLTK ends the
// program with a message when there is none. Does nothing when already connected.
void OpenDisplay();

// Dots per inch of the screen: the X server's Xft.dpi resource when it is set, else the resolution the
// screen reports; 96 when neither is known. Needs an open display.
double ScreenDpi();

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
