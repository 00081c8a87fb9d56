// Real input from outside the program: xdotool moves the mouse, clicks and types through the X
// server, as a user would, against shown windows.
#include <gtest/gtest.h>

#include <FL/Fl.H>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Events.h"
#include "app/ChoiceRule.h"
#include "platform/Display.h"
#include "widgets/Form.h"
#include "widgets/SkinBitBtn.h"
#include "widgets/SkinCheckListBox.h"
#include "tests/support/TempDir.h"
#include "widgets/SkinSaveDialog.h"

namespace {

// Each call is bounded in time, so that a window that never becomes active cannot hang the tests.
int Xdotool(const std::string& arguments) {
  return std::system(("timeout 20 xdotool " + arguments).c_str());
}

std::string Id(Fl_Window& window) { return std::to_string(platform::WindowId(&window)); }

// Shows the window and waits until the window manager has made it the active window.
void ShowActive(Fl_Window& window) {
  window.show();
  ASSERT_TRUE(test::PumpUntil([&] { return window.visible() && platform::WindowId(&window) != 0; }));
  Fl::flush();
  ASSERT_EQ(Xdotool("windowactivate --sync " + Id(window)), 0);
  Fl::check();
}

TEST(EndToEndTest, MouseTogglesOnStripAndByDoubleClick) {
  TForm form(520, 260, "check list end to end");
  auto* list = new TSkinCheckListBox(Scaled(32), Scaled(20), Scaled(444), Scaled(184));
  form.end();
  for (int i = 0; i < 3; ++i) list->Add("Pelidrov x64 V 9.0.0." + std::to_string(i), nullptr);
  list->SetChecked(0, true);
  LimitCheckedItems(*list, 1);
  int events = 0;
  list->OnClickCheck = [&] {
    ++events;
    LimitCheckedItems(*list, 1);
    list->Invalidate();
  };
  ShowActive(form);

  int x, y, w, h;
  list->ItemRect(0, x, y, w, h);
  ASSERT_EQ(Xdotool("mousemove --window " + Id(form) + " " + std::to_string(x + list->CheckStripWidth() / 2) +
                    " " + std::to_string(y + h / 2) + " click 1"),
            0);
  ASSERT_TRUE(test::PumpUntil([&] { return events == 1; }));
  EXPECT_FALSE(list->Checked(0));
  EXPECT_TRUE(list->ItemEnabled(2));

  list->ItemRect(2, x, y, w, h);
  ASSERT_EQ(Xdotool("mousemove --window " + Id(form) + " " + std::to_string(x + w / 2) + " " +
                    std::to_string(y + h / 2) + " click --repeat 2 --delay 60 1"),
            0);
  ASSERT_TRUE(test::PumpUntil([&] { return events == 2; }));
  Fl::wait(0.3);  // nothing more may arrive
  EXPECT_EQ(events, 2);
  EXPECT_TRUE(list->Checked(2));
  EXPECT_FALSE(list->ItemEnabled(0));
  EXPECT_EQ(list->ItemIndex(), 2);
  form.hide();
}

TEST(EndToEndTest, AltAPressesTheAbortButton) {
  TForm form(300, 120, "abort end to end");
  auto* abort = new TSkinBitBtn(Scaled(20), Scaled(20), Scaled(75), Scaled(48));
  form.end();
  int clicks = 0;
  abort->OnClick = [&] { ++clicks; };
  ShowActive(form);
  ASSERT_EQ(Xdotool("key --clearmodifiers alt+a"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return clicks == 1; }));
  abort->deactivate();
  ASSERT_EQ(Xdotool("key --clearmodifiers alt+a"), 0);
  Fl::wait(0.5);
  Fl::check();
  EXPECT_EQ(clicks, 1) << "a disabled abort button does not react";
  form.hide();
}

// Each test offers "setup.exe" in a folder of its own, for executables.
class SaveDialogTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dialog_.Filter = "Executable|*.exe";
    dialog_.FileName = "setup.exe";
    dialog_.InitialDir = dir.string();
  }
  void TearDown() override {
    Fl::remove_timeout(CloseStuck);
    TempDirTest::TearDown();
  }
  static void CloseStuck(void* window) { static_cast<Fl_Window*>(window)->hide(); }

  // Answers the open save dialog as a user would: xdotool runs beside the program, which goes on
  // processing each key as it arrives. The name offered is selected, so typing replaces it. A
  // dialog still open after a generous time is closed, so that a fault fails the test instead of
  // hanging it.
  void AnswerWith(const std::string& keys) {
    test::OnModal([keys](Fl_Window& chooser) {
      title_ = chooser.label() ? chooser.label() : "";
      const std::string id = Id(chooser);
      std::system(("(timeout 20 xdotool windowactivate --sync " + id + "; timeout 20 xdotool " + keys + ") &").c_str());
      Fl::add_timeout(60.0, CloseStuck, &chooser);
    });
  }
  TSkinSaveDialog dialog_;
  static inline std::string title_;
};

TEST_F(SaveDialogTest, TypedPathIsAcceptedWithoutOverwriteQuestion) {
  const std::string target = (dir / "chosen.exe").string();
  std::ofstream(target) << "existing";
  AnswerWith("type --delay 40 '" + target + "'; timeout 20 xdotool key Return");
  EXPECT_TRUE(dialog_.Execute());
  EXPECT_EQ(title_, "Save As");
  EXPECT_EQ(dialog_.FileName, target);
}

TEST_F(SaveDialogTest, OfferedNameIsReturnedInItsFolder) {
  AnswerWith("key Return");
  EXPECT_TRUE(dialog_.Execute());
  EXPECT_EQ(dialog_.FileName, (dir / "setup.exe").string());
}

TEST_F(SaveDialogTest, EscapeCancelsAndKeepsTheName) {
  AnswerWith("key Escape");
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_EQ(dialog_.FileName, "setup.exe");
}

}  // namespace
