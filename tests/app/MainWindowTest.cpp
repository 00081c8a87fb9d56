// The main window as the program makes it, with its own handlers, under real events: the catalogue and
// the setup files come from a server on loopback, the files go to a temporary folder of the tests' own.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <unistd.h>
// The X11 headers that fl_draw.H pulls in name a mouse button Button1, as the window names its button.
#undef Button1

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/CatalogueUrl.h"
#include "app/Main.h"
#include "platform/Display.h"
#include "tests/app/WindowTestMain.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/widgets/Events.h"
#include "widgets/Accessible.h"
#include "widgets/Application.h"
#include "widgets/Scale.h"

namespace {

testsupport::LoopbackHttpServer* server = nullptr;
std::string catalogueUrl;
std::filesystem::path tempRoot;  // the tests' TMPDIR

const char* const kCataloguePath = "/updates/catalogue.xml";

// A catalogue with one full build of this machine's architecture per path on the loopback server (an
// empty path: a build without a link), newest first.
std::string Catalogue(const std::vector<std::string>& paths) {
    const char* cpu = MachineIs64() ? "x64" : "x86";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvanticUpdater><PelidrovDTF>\n";
    for (size_t i = 0; i < paths.size(); ++i)
        xml += "<Version Major=\"9\" Minor=\"0\" Release=\"3\" Build=\"" + std::to_string(30 - i) + "\"><Full CPU=\"" +
               cpu + "\" Link=\"" + (paths[i].empty() ? "" : server->Url(paths[i])) + "\"/></Version>\n";
    return xml + "</PelidrovDTF></SorvanticUpdater>\n";
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path());
    return files;
}

class MainWindowTest : public testing::Test {
protected:
    void TearDown() override {
        Fl::remove_timeout(PressAbort);
        if (form_) form_->hide();
        form_.reset();
        Fl::check();
    }

    // Starts the window as the program does: the show handler fetches the catalogue and fills the list,
    // then the window comes on screen.
    void Show(const std::vector<std::string>& paths) {
        server->Route(kCataloguePath, testsupport::HttpResponse::Text(Catalogue(paths)));
        form_ = std::make_unique<TFormMain>();
        form_->ShowMainForm();
        form_->wait_for_expose();
        ASSERT_EQ(form_->sCheckListBox1->Count(), static_cast<int>(paths.size()));
    }

    TSkinCheckListBox& List() const { return *form_->sCheckListBox1; }
    std::vector<int> Checked() const {
        std::vector<int> items;
        for (int i = 0; i < List().Count(); ++i)
            if (List().Checked(i)) items.push_back(i);
        return items;
    }
    std::vector<int> Enabled() const {
        std::vector<int> items;
        for (int i = 0; i < List().Count(); ++i)
            if (List().ItemEnabled(i)) items.push_back(i);
        return items;
    }

    void ClickStrip(int item) {
        int x, y, w, h;
        List().ItemRect(item, x, y, w, h);
        test::Click(*form_, x + List().CheckStripWidth() / 2, y + h / 2);
    }
    void ClickText(int item) {
        int x, y, w, h;
        List().ItemRect(item, x, y, w, h);
        test::Click(*form_, x + w / 2, y + h / 2);
    }
    void ClickCentre(Fl_Widget& widget) { test::Click(*form_, widget.x() + widget.w() / 2, widget.y() + widget.h() / 2); }

    // The brightest channel of any pixel of an item's text area as it is on screen.
    int TextBrightness(int item) {
        int x, y, w, h;
        List().ItemRect(item, x, y, w, h);
        const int left = x + List().CheckStripWidth() + Scaled(4);
        const int width = w / 2;
        form_->Fl_Window::make_current();  // the window on screen, not its back buffer
        std::vector<uchar> pixels(static_cast<size_t>(3 * width * h));
        fl_read_image(pixels.data(), left, y, width, h);
        return *std::max_element(pixels.begin(), pixels.end());
    }

    // Where the program keeps its files.
    static std::filesystem::path ProgramFolder() {
        return tempRoot / ("pelidrov-" + std::to_string(geteuid()));
    }
    static std::vector<std::filesystem::path> SetupFiles() {
        std::vector<std::filesystem::path> files;
        for (const auto& file : FilesIn(ProgramFolder()))
            if (file.filename().string().rfind("tmp", 0) == 0) files.push_back(file);
        return files;
    }

    // The page on screen: "list" or "progress".
    std::string Page() const {
        if (form_->sPanel2->Visible() && !form_->sPanel1->Visible()) return "list";
        if (form_->sPanel1->Visible() && !form_->sPanel2->Visible()) return "progress";
        return "both or none";
    }

    static void PressAbort(void* data) {
        auto* form = static_cast<TFormMain*>(data);
        TSkinBitBtn& abort = *form->sBitBtn1;
        test::Click(*form, abort.x() + abort.w() / 2, abort.y() + abort.h() / 2);
    }

    std::unique_ptr<TFormMain> form_;
};

TEST_F(MainWindowTest, ChoiceRuleIsTheWindowsHandlerAndDimsTheOtherItemsAtOnce) {
    Show({"/builds/a.exe", "/builds/b.exe", "/builds/c.exe"});
    EXPECT_EQ(Checked(), std::vector<int>{0}) << "the first build is chosen at start";
    EXPECT_EQ(Enabled(), std::vector<int>{0});

    ClickStrip(0);  // unchecks the choice: every item may be taken again
    EXPECT_EQ(Checked(), std::vector<int>{});
    EXPECT_EQ(Enabled(), (std::vector<int>{0, 1, 2}));

    ClickText(2);  // selects only
    EXPECT_EQ(List().ItemIndex(), 2);
    EXPECT_EQ(Checked(), std::vector<int>{});
    List().take_focus();
    form_->redraw();
    Fl::flush();
    const int before0 = TextBrightness(0), before1 = TextBrightness(1);

    // Space toggles the selected item. The selection stays, so the list repaints nothing beyond the
    // check cells by itself: the dimmed texts must come from the window's handler.
    test::Key(*form_, ' ');
    EXPECT_EQ(Checked(), std::vector<int>{2});
    EXPECT_EQ(Enabled(), std::vector<int>{2}) << "one choice at most: the others are disabled";
    Fl::flush();  // the event loop's next drawing pass
    EXPECT_LT(TextBrightness(0), before0 - 40) << "item 0's text is drawn dimmed at once";
    EXPECT_LT(TextBrightness(1), before1 - 40) << "item 1's text is drawn dimmed at once";
}

TEST_F(MainWindowTest, DownloadButtonDoesNothingWithoutACheckedBuildWithALink) {
    const std::vector<std::tuple<std::string, std::vector<std::string>, bool>> cases = {
        {"the chosen build has no link", {"", "/builds/b.exe"}, true},
        {"no build is checked", {"/builds/a.exe", "/builds/b.exe"}, false},
    };
    for (const auto& [name, links, keepChoice] : cases) {
        SCOPED_TRACE(name);
        Show(links);
        if (!keepChoice) ClickStrip(0);
        ASSERT_EQ(Checked().size(), keepChoice ? 1u : 0u);
        const std::string gauge = form_->sGauge1->Text();
        form_->HTTP_DOWNLOAD_ABORT = true;  // left as it is by a press that does nothing
        ClickCentre(*form_->Button1);
        EXPECT_EQ(Page(), "list");
        EXPECT_EQ(form_->sGauge1->Text(), gauge);
        EXPECT_TRUE(form_->HTTP_DOWNLOAD_ABORT);
        EXPECT_EQ(server->RequestCount("/builds/b.exe") + server->RequestCount("/builds/a.exe"), 0u);
        EXPECT_EQ(SetupFiles(), std::vector<std::filesystem::path>{}) << "no run was begun";
        TearDown();
    }
}

TEST_F(MainWindowTest, GaugeReadsZeroPercentDownloadingRightAfterThePress) {
    // When no temporary name can be had, the run stops right after the button's preparations: the
    // window shows what the press made of it, before any transfer.
    Show({"/builds/zero.exe"});
    form_->sGauge1->SetProgress(37);
    form_->sGauge1->SetSuffix("% Downloading [Kb/s 12.34]");
    std::string message;
    test::OnModal([&](Fl_Window& box) {
        test::PumpUntil([&] { return !platform::WindowTextProperty(&box, "_PELIDROV_TEXT").empty(); });
        message = platform::WindowTextProperty(&box, "_PELIDROV_TEXT");
        test::Key(box, FL_Enter);
    });
    const std::string missing = (tempRoot / "no such folder").string();
    setenv("TMPDIR", missing.c_str(), 1);
    ClickCentre(*form_->Button1);
    setenv("TMPDIR", tempRoot.c_str(), 1);
    EXPECT_EQ(form_->sGauge1->Text(), "0% Downloading");
    EXPECT_EQ(Page(), "progress");
    EXPECT_FALSE(message.empty()) << "the failure is reported";
    EXPECT_EQ(server->RequestCount("/builds/zero.exe"), 0u);
}

TEST_F(MainWindowTest, CancelConfirmedAfterTheTransferFinishedIsACancel) {
    const std::filesystem::path marker = tempRoot / "installer-ran";
    std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    script.resize(4096, '#');
    testsupport::HttpResponse setup = testsupport::HttpResponse::Text(script);
    setup.stallAfterBytes = 16;  // the question is on screen before the rest arrives
    setup.stallMs = 1000;
    server->Route("/builds/late.exe", setup);
    Show({"/builds/late.exe"});
    const size_t finishedBefore = server->FinishedResponses();

    bool transferEndedWhileAsked = false;
    std::string question;
    test::OnModal([&](Fl_Window& box) {
        question = platform::WindowTextProperty(&box, "_PELIDROV_TEXT");
        // The whole file arrives while the user still reads the question.
        transferEndedWhileAsked = test::PumpUntil([&] {
            if (server->FinishedResponses() <= finishedBefore) return false;
            const auto files = SetupFiles();
            return std::any_of(files.begin(), files.end(), [&](const std::filesystem::path& file) {
                std::error_code error;
                return std::filesystem::file_size(file, error) == script.size();
            });
        });
        Fl::wait(0.5);  // and the job has told its end
        test::Key(box, FL_Enter);  // Yes
    });
    Fl::add_timeout(0.2, PressAbort, form_.get());
    ClickCentre(*form_->Button1);

    EXPECT_EQ(question, "Are you sure you want to cancel the download?");
    EXPECT_TRUE(transferEndedWhileAsked);
    EXPECT_EQ(Page(), "list") << "a cancel returns to the list";
    EXPECT_EQ(Checked(), std::vector<int>{0}) << "with the same build chosen";
    Fl::wait(1.5);  // an installer, had one been started, has run by now
    EXPECT_FALSE(std::filesystem::exists(marker)) << "no installer runs after a cancel";
    EXPECT_EQ(SetupFiles(), std::vector<std::filesystem::path>{}) << "the complete file is deleted";
}

// What a screen reader finds: the page's controls in reading order with their roles, names and states,
// the builds as check items, and actions that do what a click does.
TEST_F(MainWindowTest, AScreenReaderReadsThePagesAndPressesWhatAClickPresses) {
    using platform::TAccessibleRole;
    server->Route("/builds/slow.exe", [] {
        testsupport::HttpResponse slow = testsupport::HttpResponse::Text(std::string(400000, 'x'));
        slow.stallAfterBytes = 1000;
        slow.stallMs = 3000;
        return slow;
    }());
    Show({"/builds/slow.exe", "/builds/b.exe"});
    TAccessibleTree& tree = *form_->Accessible();
    platform::TAccessibleNode& root = *tree.Root();
    EXPECT_EQ(root.Role(), TAccessibleRole::Window);
    EXPECT_EQ(root.Name(), "Pelidrov DTF");
    const auto read = [](const platform::TAccessibleNode& node) {
        std::vector<std::pair<TAccessibleRole, std::string>> children;
        for (int i = 0; i < node.ChildCount(); ++i)
            children.emplace_back(node.Child(i)->Role(), node.Child(i)->Name());
        return children;
    };
    EXPECT_EQ(read(root), (std::vector<std::pair<TAccessibleRole, std::string>>{
                              {TAccessibleRole::PushButton, "Download And Install"},
                              {TAccessibleRole::StaticText, "Pelidrov Downloader"},
                              {TAccessibleRole::List, ""},
                              {TAccessibleRole::CheckBox, "Ask to save at the end of the download"}}));
    platform::TAccessibleNode& list = *root.Child(2);
    ASSERT_EQ(list.ChildCount(), 2);
    platform::TAccessibleNode& first = *list.Child(0);
    platform::TAccessibleNode& second = *list.Child(1);
    EXPECT_EQ(first.Role(), TAccessibleRole::CheckItem);
    EXPECT_EQ(first.Name(), List().ItemText(0));
    EXPECT_EQ(first.Parent(), &list);
    EXPECT_TRUE(first.States().checked);
    EXPECT_FALSE(second.States().checked);
    EXPECT_TRUE(second.States().unavailable) << "one choice at most: the other build is dimmed";
    EXPECT_FALSE(second.DoDefaultAction()) << "a dimmed build cannot be checked";
    EXPECT_TRUE(root.Child(0)->States().isDefault || !root.Child(0)->DefaultActionName().empty());

    // The check item's action unchecks as a click does, through the window's handler, from the loop.
    EXPECT_EQ(first.DefaultActionName(), "Uncheck");
    ASSERT_TRUE(first.DoDefaultAction());
    EXPECT_TRUE(first.States().checked) << "the action waits for the event loop";
    ASSERT_TRUE(test::PumpUntil([&] { return !first.States().checked; }, 5));
    EXPECT_FALSE(second.States().unavailable) << "the window's handler ran: nothing is dimmed any more";
    ASSERT_TRUE(first.DoDefaultAction());
    ASSERT_TRUE(test::PumpUntil([&] { return first.States().checked; }, 5));

    // The check box, then the button: its press starts the download, and the gauge reads out its text.
    platform::TAccessibleNode& saveAsk = *root.Child(3);
    ASSERT_TRUE(saveAsk.DoDefaultAction());
    ASSERT_TRUE(test::PumpUntil([&] { return form_->sCheckBox1->Checked(); }, 5));
    EXPECT_TRUE(saveAsk.States().checked);
    ASSERT_TRUE(saveAsk.DoDefaultAction());
    ASSERT_TRUE(test::PumpUntil([&] { return !form_->sCheckBox1->Checked(); }, 5));
    Fl::add_timeout(1.0, PressAbort, form_.get());
    test::OnModal([](Fl_Window& box) { test::Key(box, FL_Enter); });  // yes, cancel
    // The progress page is read from a timer: the press runs the download in a loop of its own.
    struct TProgressRead {
        TFormMain* form;
        std::vector<std::pair<TAccessibleRole, std::string>> page;
        std::string gauge;
    } read_{form_.get(), {}, {}};
    Fl::add_timeout(0.5, [](void* data) {
        auto* out = static_cast<TProgressRead*>(data);
        platform::TAccessibleNode& r = *out->form->Accessible()->Root();
        for (int i = 0; i < r.ChildCount(); ++i) {
            out->page.emplace_back(r.Child(i)->Role(), r.Child(i)->Name());
            if (r.Child(i)->Role() == TAccessibleRole::ProgressBar) out->gauge = r.Child(i)->Value();
        }
    }, &read_);
    ASSERT_TRUE(root.Child(0)->DoDefaultAction());
    ASSERT_TRUE(test::PumpUntil([&] { return !read_.page.empty() && Page() == "list"; }, 20))
        << "the press showed the progress page, and the abort returned to the list";
    const auto& progressPage = read_.page;
    const std::string& gaugeValue = read_.gauge;
    ASSERT_EQ(progressPage.size(), 3u);
    EXPECT_EQ(progressPage[0], std::make_pair(TAccessibleRole::PushButton, std::string("Abort")));
    EXPECT_EQ(progressPage[1].first, TAccessibleRole::StaticText);
    EXPECT_EQ(progressPage[1].second, "slow.exe");
    EXPECT_EQ(progressPage[2].first, TAccessibleRole::ProgressBar);
    EXPECT_NE(gaugeValue.find("Downloading"), std::string::npos) << gaugeValue;

    // A screen reader may still hold a build's object when the list is emptied: it says nothing and
    // does nothing, and asking it is no error.
    List().Clear();
    EXPECT_EQ(second.Name(), "");
    EXPECT_TRUE(second.States().invisible);
    EXPECT_FALSE(second.DoDefaultAction());
    EXPECT_FALSE(second.TakeFocus());
}

TEST_F(MainWindowTest, FollowsTheMonitorsDpiAndReturnsToTheSameLayout) {
    Show({"/builds/a.exe", "/builds/b.exe"});
    const auto rect = [](const Fl_Widget& w) { return std::make_tuple(w.x(), w.y(), w.w(), w.h()); };
    const auto layout = [&] {
        return std::vector<std::tuple<int, int, int, int>>{
            rect(*form_->Button1), rect(*form_->sCheckListBox1), rect(*form_->sGauge1),
            rect(*form_->sBitBtn1), rect(*form_->Image1), rect(*form_->Label1), rect(*form_->sLabel1),
            rect(*form_->sCheckBox1), rect(*form_->sPanel2)};
    };
    const auto at96 = layout();
    const int centreX = form_->x() + form_->w() / 2, centreY = form_->y() + form_->h() / 2;

    ASSERT_TRUE(form_->FollowDpi(192));
    EXPECT_EQ(std::make_tuple(form_->w(), form_->h()), std::make_tuple(1034, 624));
    EXPECT_EQ(rect(*form_->Button1), std::make_tuple(710, 526, 242, 68));
    EXPECT_EQ(rect(*form_->sCheckListBox1), std::make_tuple(64, 126, 888, 368));
    EXPECT_EQ(rect(*form_->sPanel2), std::make_tuple(0, 0, 1034, 624)) << "the page still fills the window";
    EXPECT_EQ(List().ItemHeight(), 60);
    EXPECT_EQ(form_->Label1->labelsize(), 54);
    EXPECT_EQ(form_->sGauge1->labelsize(), 32);
    EXPECT_NEAR(form_->x() + form_->w() / 2, centreX, 1) << "the window keeps its centre";
    EXPECT_NEAR(form_->y() + form_->h() / 2, centreY, 1);

    ASSERT_TRUE(form_->FollowDpi(72));  // below 96 the layout shrinks too
    EXPECT_EQ(std::make_tuple(form_->w(), form_->h()), std::make_tuple(388, 234));
    EXPECT_EQ(rect(*form_->Button1), std::make_tuple(266, 197, 91, 26));
    EXPECT_EQ(List().ItemHeight(), 23);

    ASSERT_TRUE(form_->FollowDpi(96));
    EXPECT_EQ(layout(), at96) << "back on a 96-DPI monitor, every control is where it was";
    EXPECT_EQ(std::make_tuple(form_->w(), form_->h()), std::make_tuple(517, 312));
    EXPECT_NEAR(form_->x() + form_->w() / 2, centreX, 1);
    EXPECT_NEAR(form_->y() + form_->h() / 2, centreY, 1);
    EXPECT_FALSE(form_->FollowDpi(96)) << "the same DPI changes nothing";
}

}  // namespace

std::string_view CatalogueURL() { return catalogueUrl; }
std::string_view CatalogueKey() { return {}; }

int main(int argc, char** argv) {
    return testsupport::RunWindowTests(argc, argv, [](testsupport::LoopbackHttpServer& loopback,
                                                     const std::filesystem::path& folder) {
        tempRoot = folder;
        server = &loopback;
        catalogueUrl = loopback.Url(kCataloguePath);
    });
}
