// The proxy credentials box: its answers to the keyboard and the mouse, its automation state, its
// layout at two scales, the masked password field and the wiping of what was typed.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Device.H>
#include <FL/Fl_Image_Surface.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Events.h"
#include "platform/Display.h"
#include "tests/support/CaseName.h"
#include "widgets/ProxyCredentialsDialog.h"
#include "widgets/Scale.h"
#include "widgets/SkinButton.h"
#include "widgets/SkinManager.h"

namespace {

// The box's parts, found by what they are rather than by their order.
struct BoxParts {
  // Found as the unlabelled child at the window's origin. This only works if nothing else
  // unlabelled sits at (0, 0).
  Fl_Widget* body = nullptr;      // the white area behind the question and the fields
  Fl_Widget* question = nullptr;  // the text, held as its label
  Fl_Input* user = nullptr;
  Fl_Secret_Input* password = nullptr;
  TSkinButton* ok = nullptr;
  TSkinButton* cancel = nullptr;
};

// Only direct children are scanned. The order of the tests matters: Fl_Secret_Input derives from
// Fl_Input, so it must be tried first, or the password field would be taken as the user field. Any
// button not labelled "OK" is taken as Cancel. Any other labelled child is taken as the question.
// When two children match one role, the later one wins.
BoxParts Parts(Fl_Window& box) {
  BoxParts parts;
  for (int i = 0; i < box.children(); ++i) {
    Fl_Widget* w = box.child(i);
    const std::string label = w->label() ? w->label() : "";
    if (auto* secret = dynamic_cast<Fl_Secret_Input*>(w)) {
      parts.password = secret;
    } else if (auto* input = dynamic_cast<Fl_Input*>(w)) {
      parts.user = input;
    } else if (auto* button = dynamic_cast<TSkinButton*>(w)) {
      (label == "OK" ? parts.ok : parts.cancel) = button;
    } else if (!label.empty()) {
      parts.question = w;
    } else if (w->x() == 0 && w->y() == 0) {
      parts.body = w;
    }
  }
  return parts;
}

// The tests check this before touching any part, so a box with a missing part hides itself and
// fails on `found` instead of following a null pointer.
bool AllParts(const BoxParts& p) { return p.body && p.question && p.user && p.password && p.ok && p.cancel; }

// Each character becomes its own FL_KEYBOARD event. test::Key only gives text for printable ASCII,
// which covers the '@', ' ' and '&' in the passwords used here.
void Type(Fl_Window& box, const std::string& text) {
  for (const char c : text) test::Key(box, c);
}

// Clicks the centre of the widget. The parts are direct children of the window, so their x and y
// are already window coordinates, which is what test::Click expects.
void ClickOn(Fl_Window& box, const Fl_Widget& widget) {
  test::Click(box, widget.x() + widget.w() / 2, widget.y() + widget.h() / 2);
}

// Waits until the box has published its state, so that it is fully shown when a test acts on it.
std::string PublishedState(Fl_Window& box) {
  std::string state;
  test::PumpUntil([&] {
    state = platform::WindowTextProperty(&box, "_PELIDROV_STATE");
    return !state.empty();
  });
  return state;
}

// Four ways of accepting the box and three of declining it, each run by the table below.
enum class Finish { Return, ReturnInUserNameField, KeypadEnter, ClickOk, Escape, ClickCancel, CloseWindow };

struct AnswerCase {
  std::string name;
  Finish finish;
  bool accepted;
};

class ProxyCredentialsAnswerTest : public testing::TestWithParam<AnswerCase> {};

// The OnModal callback runs inside AskProxyCredentials' own loop, so it only records what it sees.
// The checks run after the call returns. The starting values "stale user" and "stale password"
// show that a declined box empties both strings rather than leaving the caller's text.
TEST_P(ProxyCredentialsAnswerTest, TypedNameAndPasswordComeBackOnlyWhenAccepted) {
  const AnswerCase& c = GetParam();
  const std::string typedUser = "alice@corp";
  const std::string typedPassword = "p@ss word&1";
  bool found = false;
  Fl_Widget* focusAtOpen = nullptr;
  Fl_Widget* focusAfterTab = nullptr;
  BoxParts parts;
  test::OnModal([&](Fl_Window& box) {
    PublishedState(box);
    parts = Parts(box);
    found = AllParts(parts);
    // Without all its parts the box is hidden rather than typed into; the assertion on `found`
    // reports this once the call has returned.
    if (!found) return box.hide();
    focusAtOpen = Fl::focus();
    Type(box, typedUser);
    test::Key(box, FL_Tab);
    focusAfterTab = Fl::focus();
    Type(box, typedPassword);
    switch (c.finish) {
      case Finish::Return: test::Key(box, FL_Enter); break;
      case Finish::ReturnInUserNameField:
        // Shift+Tab takes the focus back to the user name field, so Enter is pressed there, and
        // this must still accept.
        test::Key(box, FL_Tab, FL_SHIFT);
        test::Key(box, FL_Enter);
        break;
      case Finish::KeypadEnter: test::Key(box, FL_KP_Enter); break;
      case Finish::ClickOk: ClickOn(box, *parts.ok); break;
      case Finish::Escape: test::Key(box, FL_Escape); break;
      case Finish::ClickCancel: ClickOn(box, *parts.cancel); break;
      case Finish::CloseWindow: Fl::handle(FL_CLOSE, &box); break;  // the window manager's close
    }
  });
  std::string user = "stale user", password = "stale password";
  const bool accepted = AskProxyCredentials("proxy.example:3128", user, password);
  ASSERT_TRUE(found) << "the box has a question, two fields and two buttons";
  EXPECT_EQ(focusAtOpen, parts.user) << "the user name field has the focus when the box opens";
  EXPECT_EQ(focusAfterTab, parts.password) << "Tab moves to the password";
  EXPECT_EQ(accepted, c.accepted);
  // Accepted answers return exactly what was typed; declined ones return empty strings for both
  // fields.
  EXPECT_EQ(user, c.accepted ? typedUser : "");
  EXPECT_EQ(password, c.accepted ? typedPassword : "");
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyCredentialsAnswerTest,
                         testing::Values(AnswerCase{"Return", Finish::Return, true},
                                         AnswerCase{"ReturnInUserNameField", Finish::ReturnInUserNameField, true},
                                         AnswerCase{"KeypadEnter", Finish::KeypadEnter, true},
                                         AnswerCase{"ClickOk", Finish::ClickOk, true},
                                         AnswerCase{"Escape", Finish::Escape, false},
                                         AnswerCase{"ClickCancel", Finish::ClickCancel, false},
                                         AnswerCase{"CloseWindow", Finish::CloseWindow, false}),
                         testsupport::CaseName());

struct StateCase {
  std::string name;
  std::string proxy;
  std::string state;
};

class ProxyCredentialsStateTest : public testing::TestWithParam<StateCase> {};

// The published state must name the page and the proxy, and must stay the same after typing,
// holding neither typed secret. The same box is also checked for its caption, modality, question
// text and horizontal centring.
TEST_P(ProxyCredentialsStateTest, PublishesPageAndProxyButNothingTyped) {
  const StateCase& c = GetParam();
  const std::string secretUser = "carol-the-user";
  const std::string secretPassword = "TopSecret42";
  std::string stateAtOpen, stateAfterTyping, caption, question;
  bool modal = false;
  int centreX = 0;
  test::OnModal([&](Fl_Window& box) {
    stateAtOpen = PublishedState(box);
    caption = box.label() ? box.label() : "";
    modal = box.modal() != 0;
    centreX = box.x() + box.w() / 2;
    const BoxParts parts = Parts(box);
    if (parts.question) question = parts.question->label();
    Type(box, secretUser);
    test::Key(box, FL_Tab);
    Type(box, secretPassword);
    // Lets the box handle whatever the typing caused before the property is read again.
    Fl::check();
    stateAfterTyping = platform::WindowTextProperty(&box, "_PELIDROV_STATE");
    test::Key(box, FL_Escape);
  });
  std::string user, password;
  EXPECT_FALSE(AskProxyCredentials(c.proxy, user, password));
  EXPECT_EQ(stateAtOpen, c.state);
  EXPECT_EQ(stateAfterTyping, c.state);
  EXPECT_EQ(stateAfterTyping.find(secretUser), std::string::npos);
  EXPECT_EQ(stateAfterTyping.find(secretPassword), std::string::npos);
  EXPECT_EQ(caption, "Proxy Authentication");
  EXPECT_TRUE(modal);
  EXPECT_EQ(question, "The proxy server " + c.proxy + " needs a user name and password.");
  int sx, sy, sw, sh;
  // Screen 0 is the primary screen; the centre of the box may be at most 4 pixels from its centre.
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  EXPECT_NEAR(centreX, sx + sw / 2, 4) << "centred on the primary screen";
}

// In the escaped row the backslash is doubled, the tab becomes \t and the trailing newline becomes
// \n. Only the line's own terminating newline stays a real one.
INSTANTIATE_TEST_SUITE_P(
    Table, ProxyCredentialsStateTest,
    testing::Values(StateCase{"Plain", "proxy.example:3128", "page=proxy-credentials\nproxy=proxy.example:3128\n"},
                    // A name that would break the line format is escaped as the dump's fields are.
                    StateCase{"Escaped", "bad\\name\tx:8080\n", "page=proxy-credentials\nproxy=bad\\\\name\\tx:8080\\n\n"}),
    testsupport::CaseName());

// The box laid out at the given resolution: everything drawn in it is inside the window, and nothing
// overlaps anything else.
class ProxyCredentialsLayoutTest : public testing::TestWithParam<int> {
 protected:
  // The box is built at the scale for this test's dpi, and the theme is activated again so that
  // its fonts and borders follow that scale.
  void SetUp() override {
    SetScaleForDpi(GetParam());
    TSkinManager().Activate();  // the theme's font size and borders at this scale
  }
  // Restores the scale for the real screen and its theme, so that later tests are not left at this
  // test's resolution.
  void TearDown() override {
    SetScaleForDpi(platform::ScreenDpi());
    TSkinManager().Activate();
  }
};

// A rectangle that was drawn, with `what` naming it in failure messages.
struct Rect {
  std::string what;
  int x, y, w, h;
};

// Edges are half-open, so rectangles that only touch do not overlap. For example, a at x 0 with w
// 10 and b at x 10: 10 < 10 fails, so there is no overlap.
bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Collects the rectangles of the question's text, each field's label and field, and the buttons.
// Each one must lie inside the window, and each pair is compared once for overlap.
TEST_P(ProxyCredentialsLayoutTest, NothingCutOrOverlapping) {
  std::vector<Rect> drawn;
  int winW = 0, winH = 0, bodyH = 0;
  bool found = false;
  test::OnModal([&](Fl_Window& box) {
    PublishedState(box);
    const BoxParts p = Parts(box);
    found = AllParts(p);
    if (!found) return box.hide();
    winW = box.w();
    winH = box.h();
    bodyH = p.body->y() + p.body->h();
    // The question: its wrapped text fits the widget that draws it.
    int textW = p.question->w(), textH = 0;
    fl_font(p.question->labelfont(), p.question->labelsize());
    fl_measure(p.question->label(), textW, textH, 0);
    drawn.push_back({"question", p.question->x(), p.question->y(), textW, textH});
    EXPECT_LE(textH, p.question->h()) << "the question is cut";
    for (Fl_Input_* field : {static_cast<Fl_Input_*>(p.user), static_cast<Fl_Input_*>(p.password)}) {
      // The label is drawn above the field, outside it.
      int labelW = 0, labelH = 0;
      fl_font(field->labelfont(), field->labelsize());
      fl_measure(field->label(), labelW, labelH, 0);
      // The label is placed above the field with the field's left edge. It is measured with a
      // width of 0, so it is not wrapped.
      drawn.push_back({std::string(field->label()) + " label", field->x(), field->y() - labelH, labelW, labelH});
      drawn.push_back({field->label(), field->x(), field->y(), field->w(), field->h()});
      fl_font(field->textfont(), field->textsize());
      // The height inside the field's box borders must hold one line in the field's text font.
      EXPECT_GE(field->h() - Fl::box_dh(field->box()), fl_height()) << field->label() << ": its text is cut";
    }
    for (TSkinButton* button : {p.ok, p.cancel}) {
      int captionW = 0, captionH = 0;
      fl_font(button->labelfont(), button->labelsize());
      fl_measure(button->label(), captionW, captionH, 0);
      EXPECT_LE(captionW, button->w()) << button->label();
      EXPECT_LE(captionH, button->h()) << button->label();
      // Buttons must start at or below the bottom edge of the body, in the footer.
      EXPECT_GE(button->y(), bodyH) << button->label() << " is in the footer";
      drawn.push_back({button->label(), button->x(), button->y(), button->w(), button->h()});
    }
    EXPECT_GT(p.cancel->x(), p.ok->x()) << "OK, then Cancel";
    test::Key(box, FL_Escape);
  });
  std::string user, password;
  // The long host name makes the question wrap over several lines, which tests its height.
  AskProxyCredentials("a-rather-long-proxy-host-name.internal.example.org:3128", user, password);
  ASSERT_TRUE(found);
  for (size_t i = 0; i < drawn.size(); ++i) {
    const Rect& a = drawn[i];
    EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= winW && a.y + a.h <= winH) << a.what << " is outside the box";
    for (size_t j = i + 1; j < drawn.size(); ++j)
      EXPECT_FALSE(Overlap(a, drawn[j])) << a.what << " overlaps " << drawn[j].what;
  }
}

// Names the cases by resolution, such as "96dpi".
INSTANTIATE_TEST_SUITE_P(Scales, ProxyCredentialsLayoutTest, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

// The field drawn off screen, as its pixels.
std::vector<unsigned char> Pixels(Fl_Widget& widget) {
  Fl_Image_Surface surface(widget.w(), widget.h());
  surface.set_current();
  surface.draw(&widget);
  const std::unique_ptr<Fl_RGB_Image> image(surface.image());
  Fl_Display_Device::display_device()->set_current();
  const auto* data = reinterpret_cast<const unsigned char*>(image->data()[0]);
  const int rowBytes = image->ld() ? image->ld() : image->w() * image->d();
  return std::vector<unsigned char>(data, data + static_cast<size_t>(rowBytes) * image->h());
}

// Texts of equal length but different look must change a plain field's pixels. In the password
// field they must give identical pixels that still differ from the empty field.
TEST(ProxyCredentialsDialogTest, PasswordFieldDrawsNoTypedCharacter) {
  // Texts of the same length whose characters look nothing alike.
  const std::string wide = "WWWWWW", narrow = "iiiiii";
  bool found = false;
  std::vector<unsigned char> userWide, userNarrow, passwordEmpty, passwordWide, passwordNarrow;
  test::OnModal([&](Fl_Window& box) {
    PublishedState(box);
    const BoxParts p = Parts(box);
    found = AllParts(p);
    if (!found) return box.hide();
    Type(box, wide);
    userWide = Pixels(*p.user);
    // Ctrl+A selects the whole field, so the next typing replaces the text rather than appending
    // to it.
    test::Key(box, 'a', FL_CTRL);  // select all, typed over
    Type(box, narrow);
    userNarrow = Pixels(*p.user);
    test::Key(box, FL_Tab);
    passwordEmpty = Pixels(*p.password);
    Type(box, wide);
    passwordWide = Pixels(*p.password);
    test::Key(box, 'a', FL_CTRL);
    Type(box, narrow);
    passwordNarrow = Pixels(*p.password);
    test::Key(box, FL_Escape);
  });
  std::string user, password;
  AskProxyCredentials("proxy.example:3128", user, password);
  ASSERT_TRUE(found);
  ASSERT_FALSE(userWide.empty());
  EXPECT_TRUE(userWide != userNarrow) << "the drawing shows which characters a plain field holds";
  EXPECT_TRUE(passwordWide != passwordEmpty) << "the password field shows that something was typed";
  EXPECT_TRUE(passwordWide == passwordNarrow) << "the password field shows nothing of the characters";
}

// Closing records pointers into the fields' own buffers. Wiped then reads the same memory through
// them, after the box has cleared the fields.
TEST(ProxyCredentialsDialogTest, FieldBuffersAreZeroBeforeTheWindowGoes) {
  // The password is typed, then selected and typed over with a shorter one: the field's buffer held
  // the longer text, whose bytes behind the shorter one must be wiped too.
  const std::string user = "bob", first = "hunter2", second = "pw";
  test::OnModal([&](Fl_Window& box) {
    PublishedState(box);
    Type(box, user);
    test::Key(box, FL_Tab);
    Type(box, first);
    test::Key(box, 'a', FL_CTRL);
    Type(box, second);
    test::Key(box, FL_Enter);
  });
  const char* userText = nullptr;
  const char* passwordText = nullptr;
  std::string userAtClose, passwordAtClose, userAfterWipe, passwordAfterWipe;
  int userSizeAfterWipe = -1, passwordSizeAfterWipe = -1;
  TProxyCredentialsObserver observer;
  observer.Closing = [&](Fl_Input& userField, Fl_Secret_Input& passwordField) {
    // The fields' own buffers, still holding what was typed; they stay allocated until the fields are
    // destroyed, after Wiped.
    userText = userField.value();
    passwordText = passwordField.value();
    userAtClose.assign(userText, static_cast<size_t>(userField.size()));
    passwordAtClose.assign(passwordText, static_cast<size_t>(passwordField.size()));
  };
  observer.Wiped = [&](Fl_Input& userField, Fl_Secret_Input& passwordField) {
    // Each buffer is at least as long as the longest text it held, with its terminating zero.
    if (userText) userAfterWipe.assign(userText, user.size());
    // Reads first.size() bytes, seven here. "pw" overwrote only two of them, so the remaining
    // "nter2" bytes must be zero as well.
    if (passwordText) passwordAfterWipe.assign(passwordText, first.size());
    userSizeAfterWipe = userField.size();
    passwordSizeAfterWipe = passwordField.size();
  };
  std::string gotUser, gotPassword;
  // The test variant takes the observer, so the Closing and Wiped hooks run around the wiping.
  EXPECT_TRUE(AskProxyCredentialsForTest("proxy.example:3128", gotUser, gotPassword, observer));
  EXPECT_EQ(gotUser, user);
  EXPECT_EQ(gotPassword, second);
  EXPECT_EQ(userAtClose, user);
  EXPECT_EQ(passwordAtClose, second);
  EXPECT_EQ(userAfterWipe, std::string(user.size(), '\0'));
  EXPECT_EQ(passwordAfterWipe, std::string(first.size(), '\0'));
  EXPECT_EQ(userSizeAfterWipe, 0);
  EXPECT_EQ(passwordSizeAfterWipe, 0);
}

}  // namespace
