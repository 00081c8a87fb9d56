#include "app/Main.h"

#include <FL/Fl.H>
#include <FL/Fl_PNG_Image.H>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "app/ChoiceRule.h"
#include "app/ExitCodes.h"
#include "lang/Translate.h"
#include "log/RunLog.h"
#include "install/Banner.h"
#include "install/EndedRuns.h"
#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueDumpFormat.h"
#include "install/InstallText.h"
#include "platform/Display.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "platform/Signals.h"
#include "platform/SystemInfo.h"
#include "resources/Resources.h"
#include "widgets/Application.h"
#include "widgets/Caption.h"
#include "widgets/Dialogs.h"

TFormMain* FormMain = nullptr;

namespace {

bool machineIs64 = false;

// How often the window republishes its state for automation tools; a string compare when nothing changed.
constexpr double PublishPeriodSeconds = 0.05;

}  // namespace

void InitMachineArchitecture() {
    machineIs64 = platform::GetNativeProcessorArchitecture() == platform::PROCESSOR_ARCHITECTURE_AMD64;
}

bool MachineIs64() { return machineIs64; }

TFormMain::TFormMain() : TForm(517, 312, "Pelidrov Downloader") {
    // The window class names the program to the desktop (its entry's StartupWMClass); the icon is the
    // program's own "MAINICON", shown in the frame and the taskbar.
    xclass("PelidrovDownloader");
    const auto icon = resources::FindResource("MAINICON");
    static Fl_PNG_Image iconImage(nullptr, icon.data(), static_cast<int>(icon.size()));
    if (iconImage.w() > 0) SetIcon(&iconImage);
    BuildLayout();
    OnShow = [this] { FormShow(); };
    OnClose = [this](TCloseAction& action) { FormClose(action); };
    OnRescale = [this] {
        sSkinManager1.Activate();
        PlaceControls();
    };
    Application().Guard([this] { FormCreate(); });
    Fl::add_timeout(PublishPeriodSeconds, &TFormMain::PublishTimer, this);
}

TFormMain::~TFormMain() { Fl::remove_timeout(&TFormMain::PublishTimer, this); }

void TFormMain::BuildLayout() {
    sSkinManager1.Activate();
    const Fl_Color windowText = FL_FOREGROUND_COLOR;

    // The controls are made here and placed by PlaceControls, which also places them again when the
    // window moves to a monitor of another resolution.
    begin();
    sPanel1 = new TSkinPanel(0, 0, 1, 1);
    {
        sBitBtn1 = new TSkinBitBtn(0, 0, 1, 1, lang::Tr("&Abort").c_str());
        sBitBtn1->OnClick = [this] { sBitBtn1Click(); };
        Image1 = new TImage(0, 0, 1, 1);
        sLabel1 = new TSkinLabel(0, 0, "Info");
        sGauge1 = new TSkinGauge(0, 0, 1, 1);
        sGauge1->labelcolor(windowText);
        sGauge1->SetBarColor(FL_BLACK);
        sGauge1->SetMinValue(0);
        sGauge1->SetMaxValue(100);
        sGauge1->SetProgress(0);
        sGauge1->SetSuffix("%");
    }
    sPanel1->end();
    sPanel1->SetVisible(false);

    sPanel2 = new TSkinPanel(0, 0, 1, 1);
    {
        Button1 = new TSkinButton(0, 0, 1, 1, lang::Tr("Download And Install").c_str());
        Button1->OnClick = [this] { Button1Click(); };
        Label1 = new Fl_Box(0, 0, 1, 1, "Pelidrov Downloader");
        Label1->labelcolor(windowText);
        Label1->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
        sCheckListBox1 = new TSkinCheckListBox(0, 0, 1, 1);
        sCheckListBox1->textcolor(fl_rgb_color(240, 241, 242));
        sCheckListBox1->OnClickCheck = [this] { sCheckListBox1ClickCheck(); };
        sCheckBox1 = new TSkinCheckBox(0, 0, 1, 1, lang::Tr("Ask to save at the end of the download").c_str());
    }
    sPanel2->end();
    sPanel2->SetVisible(false);
    end();
    PlaceControls();

    // TRANSLATORS: the name of the save dialog's filter for setup files (*.exe).
    sSaveDialog1.Filter = lang::Tr("Executable") + "|*.exe";
}

namespace {

// A width measured at the current scale, in 96-DPI pixels, rounded up.
int Unscaled(int px) { return static_cast<int>(std::ceil(px / Scale() - 1e-9)); }

// The widest text the gauge shows in the user's language: a rate in either unit, a wait before the
// next try, and the megabytes of a file of unknown size.
int WidestGaugeText(const TSkinGauge& gauge) {
    const std::string separator = platform::UserDecimalSeparator();
    TDownloadGaugeText texts(separator);
    int widest = 0;
    for (const std::string& text : {"100" + RateSuffix(1023 * 1024 + 1023, separator),
                                    "100" + RateSuffix(999999999, separator),
                                    "100" + texts.Waiting(false, 0, 999),
                                    std::string(texts.Waiting(true, 9999999999, 999)),
                                    UnknownSizeText(9999999999, 999999999, separator)})
        widest = std::max(widest, CaptionWidth(text, gauge.labelfont(), gauge.labelsize()));
    return widest;
}

}  // namespace

void TFormMain::PlaceControls() {
    // The stored layout, in 96-DPI pixels; Scaled() converts to the monitor's resolution. Where a
    // translation needs more room than the English texts, the controls grow to their texts and the
    // window widens by as much (never beyond the screen's work area): the controls at the right move
    // right, the list and the pages grow, the banner and the title stay centred.
    const auto place = [](Fl_Widget* widget, int x, int y, int w, int h) {
        widget->resize(Scaled(x), Scaled(y), Scaled(w), Scaled(h));
    };
    const Fl_Fontsize normalSize = FL_NORMAL_SIZE;
    sBitBtn1->labelsize(normalSize);
    sLabel1->labelsize(normalSize);
    sGauge1->labelsize(Scaled(16));
    Button1->labelsize(normalSize);
    sCheckBox1->labelsize(normalSize);

    const int buttonW = std::max(121, Unscaled(CaptionWidth(Button1->label(), Button1->labelfont(), normalSize) + Scaled(12)));
    const int checkBoxW = Unscaled(sCheckBox1->NeededWidth());
    const int abortW = std::max(75, Unscaled(sBitBtn1->NeededWidth()));
    const int gaugeW = std::max(393, Unscaled(WidestGaugeText(*sGauge1) + Scaled(16)));
    int width = std::max({517, 32 + checkBoxW + 16 + buttonW + 41, 24 + gaugeW + 2 + abortW + 23});
    int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
    Fl::screen_work_area(screenX, screenY, screenW, screenH, 0);
    width = std::min(width, std::max(517, Unscaled(screenW) - 16));  // room for the frame
    SetClientWidth96(width);
    const int extra = width - 517;

    for (TSkinPanel* page : {sPanel1, sPanel2}) {
        place(page, 0, 0, 515 + extra, 310);
        if (page->Aligned()) page->AlignClient();
    }
    place(sBitBtn1, 24 + gaugeW + 2, 212, abortW, 48);
    place(Image1, 24 + extra / 2, 10, 465, 172);
    sLabel1->position(Scaled(24), Scaled(195));
    sLabel1->AutoSize();  // sized to its text
    place(sGauge1, 24, 212, gaugeW, 48);

    place(Button1, 476 + extra - buttonW, 263, buttonW, 34);
    place(Label1, 122 + extra / 2, 24, 260, 33);
    Label1->labelsize(Scaled(27));
    {
        // Sized to its text, as a caption label is. A face with tall lines (Japanese, Chinese) gets
        // its height, about the same middle.
        int w = 0, h = 0;
        Label1->measure_label(w, h);
        const int height = std::max(Label1->h(), h);
        Label1->resize(Label1->x(), Label1->y() - (height - Label1->h()) / 2, w, height);
    }
    place(sCheckListBox1, 32, 63, 444 + extra, 184);
    sCheckListBox1->textsize(Scaled(16));
    place(sCheckBox1, 32, 271, 217, 17);
    sCheckBox1->AutoSize();  // at least as wide as its text
    redraw();
}

void TFormMain::FormCreate() {
    // Files of earlier runs that were killed or crashed, in the program's own folders only.
    for (const std::string& name : RemoveFilesOfEndedRuns()) runlog::Write("removed " + name + ", left by an ended run");
    Software = "PelidrovDTF";
    ShowListPage();
    OpenBannerStream();
    sCheckListBox1->Clear();
    SetCaption("Pelidrov DTF");
}

void TFormMain::FormShow() {
    sCheckListBox1->Clear();
    if (!CheckXMLDownload()) {
        if (Unattended()) {
            // Nobody to read a box: the exit code and the log tell why.
            ExitCode = catalogueExitCode_;
            Close();
            return;
        }
        MessageDlgError(catalogueError_);
        sCheckListBox1->Clear();
        Close();
    }
    if (sCheckListBox1->Count() > 0) {
        sCheckListBox1->SetChecked(0, true);
        sCheckListBox1ClickCheck();
    }
    // Started from the main loop, once the window is on screen.
    if (Unattended() && !Application().Terminated())
        Fl::add_timeout(0.0, [](void* self) { Application().Guard([self] { static_cast<TFormMain*>(self)->StartUnattended(); }); }, this);
}

void TFormMain::StartUnattended() {
    std::vector<const TSVUpdateSW*> listed;
    for (int i = 0; i < sCheckListBox1->Count(); ++i)
        listed.push_back(static_cast<const TSVUpdateSW*>(sCheckListBox1->Object(i)));
    const std::optional<std::size_t> found = ChosenBuild(listed, commandLine_.build);
    const int chosen = found ? static_cast<int>(*found) : -1;
    if (chosen < 0) {
        runlog::Write(commandLine_.build ? "build " + *commandLine_.build + " is not listed for this machine"
                                         : std::string("no build is listed for this machine"));
        ExitCode = kExitNoBuild;
        Close();
        return;
    }
    for (int i = 0; i < sCheckListBox1->Count(); ++i) sCheckListBox1->SetChecked(i, i == chosen);
    // Unattended, nothing is asked: no copy is offered.
    sCheckBox1->SetChecked(false);
    runlog::Write("chosen build " + sCheckListBox1->ItemText(chosen));
    Button1Click();
}

void TFormMain::FormClose(TCloseAction&) { HTTP_DOWNLOAD_ABORT = true; }

void TFormMain::sCheckListBox1ClickCheck() {
    LimitCheckedItems(*sCheckListBox1, 1);
    sCheckListBox1->Invalidate();
}

void TFormMain::ShowListPage() {
    sPanel2->AlignClient();
    sPanel2->SetVisible(true);
    sPanel1->SetVisible(false);
}

void TFormMain::ShowProgressPage() {
    sPanel1->AlignClient();
    sPanel1->SetVisible(true);
    sPanel2->SetVisible(false);
}

std::string TFormMain::AutomationState() const {
    std::string state;
    AppendAutomationState(state);
    return state;
}

void TFormMain::AppendAutomationState(std::string& out) const {
    // One line per field: texts are escaped as the catalogue checker escapes its fields, so that a
    // newline in a catalogue's Link cannot forge a line of its own. Built by appending, with numbers in
    // plain decimal digits: the publishing timer builds it twenty times a second, and a stream's
    // construction and formatting cost several times the text itself.
    const auto number = [&out](long long value) {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    const auto text = [&out](const std::string& field) { AppendEscapedDumpField(out, field); };
    out += "page=";
    out += sPanel1->Visible() ? "progress" : "list";
    out += "\nitems=";
    number(sCheckListBox1->Count());
    out += '\n';
    for (int i = 0; i < sCheckListBox1->Count(); ++i) {
        out += "item=";
        number(i);
        out += sCheckListBox1->Checked(i) ? "\t1\t" : "\t0\t";
        out += sCheckListBox1->ItemEnabled(i) ? "1\t" : "0\t";
        text(sCheckListBox1->ItemText(i));
        out += '\n';
    }
    out += "selected=";
    number(sCheckListBox1->ItemIndex());
    out += sCheckBox1->Checked() ? "\nsaveask=1\nlabel=" : "\nsaveask=0\nlabel=";
    text(sLabel1->Caption());
    out += "\ngauge=";
    text(sGauge1->Text());
    out += "\nlang=";
    out += lang::Current().Code();
    out += '\n';
    // The texts of the page shown, in the order they are drawn, as the user reads them.
    const TSkinPanel* page = sPanel1->Visible() ? sPanel1 : sPanel2;
    for (int i = 0; i < page->children(); ++i) {
        const Fl_Widget* child = page->child(i);
        std::string shown;
        if (child == sGauge1)
            shown = sGauge1->Text();
        else if (child == sLabel1)
            shown = sLabel1->Caption();
        else if (child->label() != nullptr)
            shown = ShownCaption(child->label());
        else
            continue;
        out += "text=";
        text(shown);
        out += '\n';
    }
}

void TFormMain::PublishState() {
    if (!shown()) return;
    // Built into a buffer kept between ticks, so that a tick that finds nothing changed allocates nothing.
    pendingState_.clear();
    AppendAutomationState(pendingState_);
    if (pendingState_ == publishedState_) return;
    platform::SetWindowTextProperty(this, "_PELIDROV_STATE", pendingState_);
    publishedState_.swap(pendingState_);
}

void TFormMain::PublishTimer(void* self) {
    auto* form = static_cast<TFormMain*>(self);
    // The system asks the program to end (a logout, a kill): as the window's own close, so that a
    // download is aborted and its files removed first. The timer runs inside every wait too.
    if (platform::TerminationRequested() && !form->terminationHandled_) {
        form->terminationHandled_ = true;
        Application().Guard([form] { form->Close(); });
    }
    form->PublishState();
    Fl::repeat_timeout(PublishPeriodSeconds, &TFormMain::PublishTimer, self);
}
