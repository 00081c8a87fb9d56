/*
 * Computes the client-area corner that centres the framed window on the primary screen, clamped to
 * the desktop's top-left corner.
 */
#include "widgets/Placement.h"

#include <algorithm>

TWindowPosition CentredOnPrimaryScreen(int clientWidth, int clientHeight, const platform::FrameExtents& frame,
                                       const platform::ScreenRect& primary, int desktopLeft, int desktopTop) {
  const int outerWidth = clientWidth + frame.left + frame.right;
  const int outerHeight = clientHeight + frame.top + frame.bottom;
  // Example: primary x 0, width 1920, outer width 2000 gives -40, raised to desktopLeft.
  const int outerLeft = std::max(desktopLeft, primary.x + (primary.w - outerWidth) / 2);
  const int outerTop = std::max(desktopTop, primary.y + (primary.h - outerHeight) / 2);
  return {outerLeft + frame.left, outerTop + frame.top};
}
