/*
 * Holds one scale for every widget, worked out from the primary screen's DPI on first use and
 * replaced through SetScaleForDpi; Scaled multiplies 96-DPI measures by it, so at 144 DPI the
 * scale is 1.5 and Scaled(18) is 27.
 */
#include "widgets/Scale.h"

#include <cmath>

#include "platform/Display.h"

namespace {

constexpr double kMinDpi = 24;
constexpr double kMaxDpi = 384;

// Touched only on the user-interface thread, as every widget is.
double currentScale = 0;

}  // namespace

double Scale() {
  if (currentScale == 0) {
    // Stays 1 when the screen reports a DPI outside the accepted range.
    currentScale = 1;
    SetScaleForDpi(platform::ScreenDpi());
  }
  return currentScale;
}

bool SetScaleForDpi(double dpi) {
  // Written as a negated range test so that a NaN DPI fails as well.
  if (!(dpi >= kMinDpi && dpi <= kMaxDpi)) return false;
  const double scale = dpi / 96.0;
  if (std::fabs(scale - currentScale) < 1e-9) return false;
  currentScale = scale;
  return true;
}

int Scaled(int px96) { return static_cast<int>(std::lround(px96 * Scale())); }
