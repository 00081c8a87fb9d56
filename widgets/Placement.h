#pragma once
// Where a window goes when it first comes on screen.
#include "platform/Display.h"

struct TWindowPosition {
  int x = 0, y = 0;
};

// The client area's top-left corner that puts the whole window (client area and frame) in the middle
// of the primary screen, but never left of or above the desktop's top-left corner: a window larger
// than the screen keeps its caption reachable.
TWindowPosition CentredOnPrimaryScreen(int clientWidth, int clientHeight, const platform::FrameExtents& frame,
                                       const platform::ScreenRect& primary, int desktopLeft, int desktopTop);
