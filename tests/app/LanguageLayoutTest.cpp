// Every language the program has, at 96 and 192 DPI: the window's pages and the boxes show the
// language's texts (read back from the window as automation reads them), and every text fits the
// control that draws it, measured with the toolkit's text width in the control's own font.
#include <gtest/gtest.h>

// Before the X11 headers, which name a constant None.
#include "download/TransferFailure.h"

#include <FL/Fl.H>
#include <FL/Fl_Input_.H>
#include <FL/fl_draw.H>
// The X11 headers that fl_draw.H pulls in name a mouse button Button1, as the window names its button.
#undef Button1

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Main.h"
#include "install/InstallText.h"
#include "lang/Translate.h"
#include "platform/Display.h"
#include "platform/Locale.h"
#include "tests/app/WindowTestMain.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/widgets/Events.h"
#include "widgets/Application.h"
#include "widgets/Caption.h"
#include "widgets/Dialogs.h"
#include "widgets/ProxyCredentialsDialog.h"
#include "widgets/Scale.h"

namespace {

// Set by the callback that main passes to RunWindowTests. SetUp and Catalogue both reach the
// server through it.
testsupport::LoopbackHttpServer* server = nullptr;
// Returned by CatalogueURL below; it points at kCataloguePath on the loopback server.
std::string catalogueUrl;
const char* const kCataloguePath = "/updates/catalogue.xml";

struct TCase {
    std::string language;
    int dpi;
};

// Names each test case from its language and DPI, such as "en_192".
std::string Name(const testing::TestParamInfo<TCase>& info) {
    return info.param.language + "_" + std::to_string(info.param.dpi);
}

// Each language is paired with both 96 and 192 DPI, so N languages give 2N cases.
std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (const std::string& language : lang::Languages())
        for (const int dpi : {96, 192}) cases.push_back({language, dpi});
    return cases;
}

// The automation state's "key=value" lines with this key, in order.
std::vector<std::string> StateLines(const std::string& state, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(state);
    // rfind at position 0 is a prefix test. The "=" keeps key "text" from matching a line such as
    // "textual=…"; for "text=OK" the value kept is "OK".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    return values;
}

struct TRect {
    int x, y, w, h;
};
TRect RectOf(const Fl_Widget& w) { return {w.x(), w.y(), w.w(), w.h()}; }
bool Overlap(const TRect& a, const TRect& b) {
    // The comparisons are strict, so rectangles that only share an edge do not overlap. For
    // example, a at x=0 with w=10 and b at x=10: the test 10 < 0+10 fails, so there is no overlap.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The widget lies inside its window.
void ExpectInside(const Fl_Widget& widget, const Fl_Window& window, const std::string& what) {
    EXPECT_GE(widget.x(), 0) << what;
    EXPECT_GE(widget.y(), 0) << what;
    EXPECT_LE(widget.x() + widget.w(), window.w()) << what << " reaches beyond the window's right edge";
    EXPECT_LE(widget.y() + widget.h(), window.h()) << what << " reaches below the window";
}

// A label drawn inside its widget, as it is measured in the widget's font: its lines as they stand.
void ExpectLabelFits(const Fl_Widget& widget, const std::string& what) {
    // fl_measure measures in the current font, so the widget's font is set first.
    fl_font(widget.labelfont(), widget.labelsize());
    int w = 0, h = 0;
    // w starts at 0, so fl_measure does not wrap and measures each line at its full width.
    fl_measure(widget.label(), w, h, 0);
    EXPECT_LE(w, widget.w()) << what << ": \"" << widget.label() << "\" is cut at the right";
    EXPECT_LE(h, widget.h()) << what << ": \"" << widget.label() << "\" is cut at the bottom";
}

void ExpectWithinScreen(const Fl_Window& window) {
    int x = 0, y = 0, w = 0, h = 0;
    // Reads the work area of screen 0; only its width is compared.
    Fl::screen_work_area(x, y, w, h, 0);
    EXPECT_LE(window.w(), w) << "the window is wider than the screen's work area";
}

class LanguageLayoutTest : public testing::TestWithParam<TCase> {
protected:
    void SetUp() override {
        // The language is set before the form is built, so the form is created with that
        // language's texts.
        ASSERT_TRUE(lang::SetLanguage(GetParam().language));
        // The catalogue is routed before the form is shown. The count of 2 asserted below is the
        // two builds that Catalogue writes.
        server->Route(kCataloguePath, testsupport::HttpResponse::Text(Catalogue()));
        form_ = std::make_unique<TFormMain>();
        form_->ShowMainForm();
        form_->wait_for_expose();
        ASSERT_EQ(form_->sCheckListBox1->Count(), 2);
        // The DPI change comes after the list is filled, so the layout is rescaled with its
        // content in place.
        if (GetParam().dpi != 96) ASSERT_TRUE(form_->FollowDpi(GetParam().dpi));
        Fl::flush();
    }
    void TearDown() override {
        if (form_) {
            // Returns to 96 DPI and, further down, to "en", so every case starts from the same
            // state. Fl::check then handles the events left by hiding and deleting the form.
            form_->FollowDpi(96);
            form_->hide();
        }
        form_.reset();
        Fl::check();
        lang::SetLanguage("en");
    }

    static std::string Catalogue() {
        // The entries name this machine's CPU; SetUp expects both of them to appear in the list.
        const char* cpu = MachineIs64() ? "x64" : "x86";
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvanticUpdater><PelidrovDTF>\n";
        // Two builds, 30 and 29, of 9.0.3, both linking to the same setup file on the loopback
        // server.
        for (int build : {30, 29})
            xml += "<Version Major=\"9\" Minor=\"0\" Release=\"3\" Build=\"" + std::to_string(build) + "\"><Full CPU=\"" +
                   cpu + "\" Link=\"" + server->Url("/builds/setup.exe") + "\"/></Version>\n";
        return xml + "</PelidrovDTF></SorvanticUpdater>\n";
    }

    // A box opened by open: its caption, text, buttons and fields are the language's and fit; then it
    // is closed.
    void CheckBox(const std::function<void()>& open, const std::string& caption, const std::string& text,
                  const std::vector<std::string>& buttons) {
        bool seen = false;
        // The handler is registered before open() runs. It hides the box at its end so the box
        // closes. seen shows whether the box appeared at all.
        test::OnModal([&](Fl_Window& box) {
            seen = true;
            // Pumps events until the box's text property is set, and only then reads the caption
            // and the text.
            test::PumpUntil([&] { return !platform::WindowTextProperty(&box, "_PELIDROV_TEXT").empty(); });
            EXPECT_EQ(std::string(box.label() ? box.label() : ""), caption);
            EXPECT_EQ(platform::WindowTextProperty(&box, "_PELIDROV_TEXT"), text);
            ExpectWithinScreen(box);
            std::vector<std::string> shownButtons;
            std::vector<TRect> buttonRects;
            for (int i = 0; i < box.children(); ++i) {
                Fl_Widget& child = *box.child(i);
                // Children without a label are skipped. TSkinButton is tried before Fl_Input_, and
                // anything else is treated as text.
                if (child.label() == nullptr || *child.label() == '\0') continue;
                ExpectInside(child, box, child.label());
                if (auto* button = dynamic_cast<TSkinButton*>(&child)) {
                    shownButtons.push_back(button->label());
                    EXPECT_LE(CaptionWidth(button->label(), button->labelfont(), button->labelsize()), button->w())
                        << "the caption \"" << button->label() << "\" is cut";
                    // Each button is compared with every earlier one, so all pairs are checked
                    // once.
                    for (const TRect& other : buttonRects) EXPECT_FALSE(Overlap(RectOf(*button), other));
                    buttonRects.push_back(RectOf(*button));
                } else if (auto* field = dynamic_cast<Fl_Input_*>(&child)) {
                    // A field's caption stands above it, outside it, within the window.
                    fl_font(field->labelfont(), field->labelsize());
                    int w = 0, h = 0;
                    fl_measure(field->label(), w, h, 0);
                    // Only the caption's right edge is checked, against the box's width.
                    EXPECT_LE(field->x() + w, box.w()) << "the caption \"" << field->label() << "\" is cut";
                } else {
                    ExpectLabelFits(child, "the box's text");
                }
            }
            // The comparison depends on order, so the buttons must appear in the order given by
            // the caller.
            EXPECT_EQ(shownButtons, buttons);
            box.hide();
        });
        open();
        EXPECT_TRUE(seen) << "the box appeared";
    }

    std::unique_ptr<TFormMain> form_;
};

TEST_P(LanguageLayoutTest, ListPageShowsTheLanguageAndEveryTextFits) {
    TFormMain& form = *form_;
    const std::string state = form.AutomationState();
    EXPECT_EQ(StateLines(state, "lang"), std::vector<std::string>{GetParam().language});
    const std::string button = lang::Tr("Download And Install");
    const std::string saveAsk = lang::Tr("Ask to save at the end of the download");
    // The expected "text" lines, in order, are the button, the fixed title and the check box.
    EXPECT_EQ(StateLines(state, "text"),
              (std::vector<std::string>{ShownCaption(button), "Pelidrov Downloader", ShownCaption(saveAsk)}));
    // For other languages the translated caption must differ from the English one, which catches
    // an untranslated entry.
    if (GetParam().language != "en") EXPECT_NE(button, "Download And Install") << "the button is translated";

    EXPECT_LE(CaptionWidth(form.Button1->label(), form.Button1->labelfont(), form.Button1->labelsize()),
              form.Button1->w());
    EXPECT_LE(form.sCheckBox1->NeededWidth(), form.sCheckBox1->w()) << "the check box's caption is cut";
    ExpectLabelFits(*form.Label1, "the title");
    for (Fl_Widget* widget : {static_cast<Fl_Widget*>(form.Button1), static_cast<Fl_Widget*>(form.sCheckBox1),
                              static_cast<Fl_Widget*>(form.sCheckListBox1), static_cast<Fl_Widget*>(form.Label1)})
        ExpectInside(*widget, form, widget->label() ? widget->label() : "the list");
    EXPECT_FALSE(Overlap(RectOf(*form.Button1), RectOf(*form.sCheckBox1))) << "the check box runs into the button";
    EXPECT_FALSE(Overlap(RectOf(*form.sCheckListBox1), RectOf(*form.Button1)));
    ExpectWithinScreen(form);
}

TEST_P(LanguageLayoutTest, ProgressPageShowsTheLanguageAndTheWidestGaugeTextsFit) {
    TFormMain& form = *form_;
    // The gauge texts are set one after another on the same gauge, and each one is read back and
    // measured.
    form.ShowProgressPage();
    form.sLabel1->SetCaption("setup.exe");
    const std::string separator = platform::UserDecimalSeparator();
    TDownloadGaugeText texts(separator);
    const std::vector<std::string> gaugeTexts = {
        "100" + RateSuffix(1048575, separator), "100" + RateSuffix(999999999, separator),
        "100" + texts.Waiting(false, 0, 999), texts.Waiting(true, 9999999999, 999),
        UnknownSizeText(9999999999, 999999999, separator)};
    for (const std::string& text : gaugeTexts) {
        // With the percent hidden, the gauge shows exactly the suffix, as the ASSERT below checks.
        form.sGauge1->SetShowPercent(false);
        form.sGauge1->SetSuffix(text);
        const std::string state = form.AutomationState();
        EXPECT_EQ(StateLines(state, "text"),
                  (std::vector<std::string>{ShownCaption(lang::Tr("&Abort")), "setup.exe", form.sGauge1->Text()}));
        ASSERT_EQ(form.sGauge1->Text(), text);
        // One border on each side, each at least 1 pixel. For example, if Scaled(1) is 2, the text
        // must fit in w() - 4.
        const int border = 2 * std::max(1, Scaled(1));
        EXPECT_LE(CaptionWidth(text, form.sGauge1->labelfont(), form.sGauge1->labelsize()), form.sGauge1->w() - border)
            << "the gauge's text \"" << text << "\" is cut";
    }
    // For other languages, the first gauge text must not carry the English word.
    if (GetParam().language != "en") EXPECT_EQ(gaugeTexts[0].find("Downloading"), std::string::npos);
    EXPECT_LE(form.sBitBtn1->NeededWidth(), form.sBitBtn1->w()) << "the abort button's caption is cut";
    EXPECT_FALSE(Overlap(RectOf(*form.sGauge1), RectOf(*form.sBitBtn1)));
    for (Fl_Widget* widget : {static_cast<Fl_Widget*>(form.sGauge1), static_cast<Fl_Widget*>(form.sBitBtn1),
                              static_cast<Fl_Widget*>(form.sLabel1), static_cast<Fl_Widget*>(form.Image1)})
        ExpectInside(*widget, form, "a control of the progress page");
}

TEST_P(LanguageLayoutTest, BoxesShowTheLanguageAndEveryTextFits) {
    const std::string question = lang::Tr("Are you sure you want to cancel the download?");
    CheckBox([&] { MessageDlgConfirm(question); }, lang::Tr("Confirm"), question,
             {lang::Tr("&Yes"), lang::Tr("&No")});

    // A failure with HTTP status 404. The message built from it must begin with the translated
    // heading; rfind at 0 checks that prefix.
    download::TTransferFailure notFound;
    notFound.cause = download::TFailureCause::HttpStatus;
    notFound.httpCode = 404;
    const std::string error = download::WithCause(lang::Tr("Pelidrov Connection Error"), notFound);
    EXPECT_EQ(error.rfind(lang::Tr("Pelidrov Connection Error"), 0), 0u);
    CheckBox([&] { MessageDlgError(error); }, lang::Tr("Error"), error, {lang::Tr("OK")});

    // The disk-full box is checked with the text that DiskFullMessage builds from these two
    // numbers.
    const std::string disk = DiskFullMessage(123456789, 2000000);
    CheckBox([&] { MessageDlgError(disk); }, lang::Tr("Error"), disk, {lang::Tr("OK")});

    const std::string replace =
        lang::TrFormat("%1 already exists.\nDo you want to replace it?", {"PelidrovDTF-9.0.3.30-x64-setup.exe"});
    CheckBox([&] { MessageDlgConfirmReplace(replace); }, lang::Tr("Confirm Save As"), replace,
             {lang::Tr("&Yes"), lang::Tr("&No")});

    const std::string proxy = "proxy.example:3128";
    // user and password are passed by reference to the dialog; the test does not read them
    // afterwards.
    std::string user, password;
    CheckBox([&] { AskProxyCredentials(proxy, user, password); }, lang::Tr("Proxy Authentication"),
             lang::TrFormat("The proxy server %1 needs a user name and password.", {proxy}),
             {lang::Tr("OK"), lang::Tr("Cancel")});
}

// One instance for each language and DPI pair, named by Name.
INSTANTIATE_TEST_SUITE_P(Languages, LanguageLayoutTest, testing::ValuesIn(Cases()), Name);

}  // namespace

// Points the code under test at the loopback catalogue that SetUp routes.
std::string_view CatalogueURL() { return catalogueUrl; }
std::string_view CatalogueKey() { return {}; }

int main(int argc, char** argv) {
    // The callback stores the loopback server and the catalogue URL that the tests use; its path
    // argument is ignored.
    return testsupport::RunWindowTests(argc, argv, [](testsupport::LoopbackHttpServer& loopback,
                                                     const std::filesystem::path&) {
        server = &loopback;
        catalogueUrl = loopback.Url(kCataloguePath);
    });
}
