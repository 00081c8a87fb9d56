#pragma once
// The few window-system services that FLTK does not offer: the screen's resolution, and text
// properties on windows that assistive and test tools read.
#include <string>

class Fl_Window;

namespace platform {

// Dots per inch of the screen: the X server's Xft.dpi resource when it is set, else the resolution the
// screen reports; 96 when neither is known. Needs an open display.
double ScreenDpi();

// Publishes text under a property name on a shown window (a UTF-8 string property on X11), so that
// automation and accessibility tools can read what the window shows. Does nothing for a window that is
// not shown.
void SetWindowTextProperty(Fl_Window* window, const char* name, const std::string& value);

}  // namespace platform
