// Message boxes, the unexpected-error handler, the main form's life cycle and the save dialog's
// filter.
#include <gtest/gtest.h>

#include <FL/Fl.H>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Events.h"
#include "platform/Display.h"
#include "widgets/Application.h"
#include "widgets/Dialogs.h"
#include "widgets/Form.h"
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
  int sx, sy, sw, sh;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  EXPECT_NEAR(form.x() + form.w() / 2, sx + sw / 2, 4);
  form.hide();
}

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
