// The widget tests share one application object; the theme is active before any widget is made, as
// in the program.
#include <gtest/gtest.h>

#include "widgets/Application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  Application().Initialize();
  return RUN_ALL_TESTS();
}
