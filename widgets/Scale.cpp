#include "widgets/Scale.h"

#include <algorithm>
#include <cmath>

#include "platform/Display.h"

double Scale() {
  static const double scale = std::clamp(platform::ScreenDpi() / 96.0, 1.0, 4.0);
  return scale;
}

int Scaled(int px96) { return static_cast<int>(std::lround(px96 * Scale())); }
