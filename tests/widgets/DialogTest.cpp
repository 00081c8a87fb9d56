// Message boxes, the unexpected-error handler, the main form's life cycle and the save dialog's
// filter.
#include <gtest/gtest.h>

#include <FL/Fl.H>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>

#include "Events.h"
#include "tests/support/CaseName.h"
#include "platform/Display.h"
#include "widgets/Application.h"
#include "widgets/Dialogs.h"
#include "widgets/Form.h"
#include "widgets/Placement.h"
#include "widgets/SkinSaveDialog.h"

namespace {

struct BoxSeen {
  std::string caption;
  std::string text;
  int centreX = 0, centreY = 0;
  bool modal = false;
};

BoxSeen Read(Fl_Window& box) {
  BoxSeen seen;
  seen.caption = box.label() ? box.label() : "";
  seen.text = platform::WindowTextProperty(&box, "_PELIDROV_TEXT");
  seen.centreX = box.x() + box.w() / 2;
  seen.centreY = box.y() + box.h() / 2;
  seen.modal = box.modal() != 0;
  return seen;
}

TEST(MessageBoxTest, ConfirmPublishesTextIsCentredAndEnterMeansYes) {
  BoxSeen seen;
  test::OnModal([&](Fl_Window& box) {
    // Wait until the window manager has placed the box, then read it.
    test::PumpUntil([&] { return platform::WindowTextProperty(&box, "_PELIDROV_TEXT").size() > 0; });
    seen = Read(box);
    test::Key(box, FL_Enter);
  });
  EXPECT_TRUE(MessageDlgConfirm("Are you sure you want to cancel the download?"));
  EXPECT_EQ(seen.caption, "Confirm");
  EXPECT_EQ(seen.text, "Are you sure you want to cancel the download?");
  EXPECT_TRUE(seen.modal);
  int sx, sy, sw, sh;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  // Centred on the screen; the window manager's title bar may push the client area down a little.
  EXPECT_NEAR(seen.centreX, sx + sw / 2, 4);
  EXPECT_NEAR(seen.centreY, sy + sh / 2, 40);
}

TEST(MessageBoxTest, ConfirmAnswersNoByItsKeyAndByClosing) {
  test::OnModal([](Fl_Window& box) { test::Key(box, 'n'); });
  EXPECT_FALSE(MessageDlgConfirm("Cancel?"));
  test::OnModal([](Fl_Window& box) { test::Key(box, 'y', FL_ALT); });
  EXPECT_TRUE(MessageDlgConfirm("Cancel?"));
  test::OnModal([](Fl_Window& box) { Fl::handle(FL_CLOSE, &box); });  // the window manager's close
  EXPECT_FALSE(MessageDlgConfirm("Cancel?"));
  test::OnModal([](Fl_Window& box) { test::Key(box, FL_Escape); });
  EXPECT_FALSE(MessageDlgConfirm("Cancel?"));
}

TEST(MessageBoxTest, ErrorAndPlainMessageCaptions) {
  BoxSeen seen;
  test::OnModal([&](Fl_Window& box) {
    seen = Read(box);
    test::Key(box, FL_Enter);
  });
  MessageDlgError("Pelidrov Connection Error");
  EXPECT_EQ(seen.caption, "Error");
  EXPECT_EQ(seen.text, "Pelidrov Connection Error");

  test::OnModal([&](Fl_Window& box) {
    seen = Read(box);
    test::Key(box, FL_Enter);
  });
  ShowMessage("The file is not a valid application & cannot run @ all");
  EXPECT_EQ(seen.caption, Application().Title);
  EXPECT_EQ(seen.text, "The file is not a valid application & cannot run @ all");
}

TEST(UnexpectedErrorTest, GuardShowsErrorBoxAndGoesOn) {
  BoxSeen seen;
  test::OnModal([&](Fl_Window& box) {
    seen = Read(box);
    box.hide();
  });
  bool after = false;
  Application().Guard([] { throw std::runtime_error("Cannot create a temporary file"); });
  after = true;
  EXPECT_TRUE(after);
  EXPECT_EQ(seen.caption, Application().Title);
  EXPECT_EQ(seen.text, "Cannot create a temporary file.");

  test::OnModal([&](Fl_Window& box) {
    seen = Read(box);
    box.hide();
  });
  Application().Guard([] { throw 42; });
  EXPECT_EQ(seen.text, "Unknown exception.");
}

TEST(FormTest, EscapeDoesNotCloseButWindowManagerCloseDoes) {
  TForm form(300, 200, "Pelidrov Downloader");
  form.end();
  int closes = 0;
  TCloseAction seenAction = TCloseAction::caNone;
  form.OnClose = [&](TCloseAction& action) {
    ++closes;
    seenAction = action;
  };
  form.show();
  test::Key(form, FL_Escape);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(form.shown());
  Fl::handle(FL_CLOSE, &form);  // what FLTK does for the close button and Alt+F4
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(seenAction, TCloseAction::caHide) << "a form that is not the main form hides";
  EXPECT_FALSE(form.visible());
}

TEST(FormTest, ToolWindowFrameHintsAllowOnlyMoveAndClose) {
  TForm form(300, 200, "frame");
  form.end();
  form.show();
  Fl::check();  // sends the window and its properties to the server before another client looks
  EXPECT_NE(platform::WindowId(&form), 0u);
  EXPECT_EQ(form.w(), Scaled(300));
  EXPECT_EQ(form.h(), Scaled(200));
  // _MOTIF_WM_HINTS is a 32-bit property; read it with xprop as a window manager sees it.
  const std::string command = "xprop -id " + std::to_string(platform::WindowId(&form)) +
                              " _MOTIF_WM_HINTS | grep -q '= 0x3, 0x24, 0x1a,'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  form.hide();
}

TEST(FormTest, FrameKnownBeforeShowIsTheOneTheWindowGets) {
  TForm form(300, 200, "frame");
  form.end();
  const platform::FrameExtents before = platform::ToolWindowFrameExtents(&form);
  EXPECT_GT(before.top, before.bottom) << "a caption above the client area";
  form.show();
  platform::FrameExtents after;
  ASSERT_TRUE(test::PumpUntil([&] {
    after = platform::ToolWindowFrameExtents(&form);
    return after.top > 0;
  }));
  EXPECT_EQ(std::make_tuple(before.left, before.top, before.right, before.bottom),
            std::make_tuple(after.left, after.top, after.right, after.bottom));
  form.hide();
}

// Runs last among the form tests: it asks the application to quit.
TEST(FormTest, MainFormShowsAfterOnShowCentredAndCloseQuitsWithoutHiding) {
  TForm form(517, 312, "Pelidrov DTF");
  form.end();
  bool shownDuringOnShow = true;
  form.OnShow = [&] { shownDuringOnShow = form.shown() != 0; };
  TCloseAction seenAction = TCloseAction::caNone;
  form.OnClose = [&](TCloseAction& action) { seenAction = action; };
  Fl::add_timeout(0.5, [](void* data) { Fl::handle(FL_CLOSE, static_cast<TForm*>(data)); }, &form);
  Application().Run(form);
  EXPECT_FALSE(shownDuringOnShow) << "OnShow runs before the window is on screen";
  EXPECT_EQ(seenAction, TCloseAction::caFree);
  EXPECT_TRUE(Application().Terminated());
  EXPECT_TRUE(form.shown()) << "the close does not hide the main form";
  // The whole window, frame included, is in the middle of the screen, as the window manager placed it.
  platform::FrameExtents frame;
  ASSERT_TRUE(test::PumpUntil([&] {
    frame = platform::ToolWindowFrameExtents(&form);
    return frame.top > 0;
  })) << "the window manager gives the window a frame";
  const platform::ScreenRect screen = platform::PrimaryScreen();
  EXPECT_NEAR(form.x() - frame.left + (frame.left + form.w() + frame.right) / 2.0, screen.x + screen.w / 2.0, 1);
  EXPECT_NEAR(form.y() - frame.top + (frame.top + form.h() + frame.bottom) / 2.0, screen.y + screen.h / 2.0, 1);
  form.hide();
}

struct PlacementCase {
  std::string name;
  int clientW, clientH;
  platform::FrameExtents frame;
  platform::ScreenRect primary;
  int desktopLeft, desktopTop;
  int x, y;  // the client area's top-left corner
};

class PlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, CentresTheWholeWindowOnThePrimaryScreen) {
  const PlacementCase& c = GetParam();
  const TWindowPosition at =
      CentredOnPrimaryScreen(c.clientW, c.clientH, c.frame, c.primary, c.desktopLeft, c.desktopTop);
  EXPECT_EQ(at.x, c.x);
  EXPECT_EQ(at.y, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlacementTest,
    testing::Values(
        // 517 × 312 with a 4 px border and a 24 px caption: 525 × 340 outside.
        PlacementCase{"OneScreen", 517, 312, {4, 24, 4, 4}, {0, 0, 1600, 1200}, 0, 0, 537 + 4, 430 + 24},
        PlacementCase{"NoFrame", 517, 312, {0, 0, 0, 0}, {0, 0, 1600, 1200}, 0, 0, 541, 444},
        // The primary monitor right of a secondary one: the desktop starts left of it.
        PlacementCase{"PrimaryRightOfAnother", 517, 312, {4, 24, 4, 4}, {1920, 0, 1600, 1200}, 0, 0,
                      1920 + 537 + 4, 430 + 24},
        // A secondary monitor left of and above the primary one: desktop coordinates go negative.
        PlacementCase{"SecondaryAboveLeft", 517, 312, {4, 24, 4, 4}, {0, 0, 1280, 800}, -1920, -1080, 377 + 4,
                      230 + 24},
        // Larger than the screen: the frame's corner stays at the desktop's top-left corner.
        PlacementCase{"LargerThanTheScreen", 1034, 624, {4, 24, 4, 4}, {0, 0, 800, 600}, 0, 0, 4, 24},
        // Larger than a primary screen with another monitor left of it: centred, partly on that monitor.
        PlacementCase{"LargerWithRoomLeft", 1034, 624, {4, 24, 4, 4}, {1024, 0, 800, 600}, 0, 0,
                      1024 - 121 + 4, 24}),
    testsupport::CaseName());

struct FilterCase {
  std::string pairs;
  std::string fltk;
};

class SaveDialogFilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(SaveDialogFilterTest, ConvertsToChooserForm) { EXPECT_EQ(FltkFilterFromPairs(GetParam().pairs), GetParam().fltk); }

INSTANTIATE_TEST_SUITE_P(Table, SaveDialogFilterTest,
                         testing::Values(FilterCase{"Executable|*.exe", "Executable (*.exe)"},
                                         FilterCase{"Programs|*.exe;*.com|All files|*.*",
                                                    "Programs ({*.exe,*.com})\tAll files (*.*)"},
                                         FilterCase{"Executable|*.exe|Dangling", "Executable (*.exe)"},
                                         FilterCase{"|*.txt", "*.txt (*.txt)"}, FilterCase{"", ""},
                                         FilterCase{"Nothing|", ""}));

}  // namespace
