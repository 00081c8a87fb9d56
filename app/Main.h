#pragma once
// The main window: its two pages, its creation, show and close events, the cancel flag and the
// build table. The catalogue and install methods drive the window-free catalogue step and setup
// sequence (app/MainCatalogue.cpp, app/MainInstall.cpp).
#include <FL/Fl_Box.H>

#include <cstdint>
#include <string>

#include "app/CommandLine.h"
#include "catalogue/UpdateSW.h"
#include "widgets/Form.h"
#include "widgets/Image.h"
#include "widgets/SkinBitBtn.h"
#include "widgets/SkinButton.h"
#include "widgets/SkinCheckBox.h"
#include "widgets/SkinCheckListBox.h"
#include "widgets/SkinGauge.h"
#include "widgets/SkinLabel.h"
#include "widgets/SkinManager.h"
#include "widgets/SkinPanel.h"
#include "widgets/SkinSaveDialog.h"

namespace platform {
class THeldFile;
}

class TFormMain : public TForm {
public:
    TFormMain();
    ~TFormMain() override;

    // The controls, in the order of the stored layout. The window owns the widgets (FLTK frees a
    // group's children with it); the theme manager and the save dialog are plain members.
    TSkinManager sSkinManager1;
    TSkinButton* Button1 = nullptr;  // a plain push button in the theme's face
    TSkinPanel* sPanel1 = nullptr;
    TSkinGauge* sGauge1 = nullptr;
    TSkinPanel* sPanel2 = nullptr;
    Fl_Box* Label1 = nullptr;
    TSkinCheckListBox* sCheckListBox1 = nullptr;
    TImage* Image1 = nullptr;
    TSkinLabel* sLabel1 = nullptr;
    TSkinBitBtn* sBitBtn1 = nullptr;
    TSkinSaveDialog sSaveDialog1;
    TSkinCheckBox* sCheckBox1 = nullptr;

private:
    std::string Software;

public:
    // The one cancel signal: set by any close request and by a confirmed cancel, cleared when a
    // download starts. Touched only on the user-interface thread.
    bool HTTP_DOWNLOAD_ABORT = false;
    TSVUpdateSWTable SVUpdateSW{};
    int32_t MaxSVUpdateSW = 0;

    // Window events.
    void FormCreate();
    void FormShow();
    void FormClose(TCloseAction& Action);
    void sCheckListBox1ClickCheck();
    void Button1Click();
    void sBitBtn1Click();

    // Catalogue (app/MainCatalogue.cpp, over the catalogue step of catalogue/CatalogueFetch.h).
    bool CheckXMLDownload();
    // Reads the catalogue file into the table; a catalogue whose signature was checked is read from the
    // bytes that were checked (verifiedContent), not from the file again.
    void FillFromXML(const std::string& Filename, const std::string* verifiedContent = nullptr);
    void PaintLink(bool Is64, bool fDemo);

    // Download and install (install/InstallFlow.cpp). SHA256: the checksum the setup file must have
    // (lower-case hexadecimal), empty when the catalogue gives none; expectedSize: its size in bytes as
    // the catalogue gives it, 0 when it gives none.
    void DownloadSetupAndInstall(const std::string& URL, const std::string& SHA256 = {}, uint64_t expectedSize = 0);
    void GifChange();
    // The optional saved copy of the held setup file: the save dialog, the question before a file is
    // replaced, the copy, marked with the address it was downloaded from (origin). No copy is made of a
    // file whose name no longer leads to the one held.
    void SaveCopy(const platform::THeldFile& setup, const std::string& origin);

    // Page switching: fill the client area, show, then hide the other page.
    void ShowListPage();
    void ShowProgressPage();

    // The state that automation and accessibility tools read from the window (page, list, texts).
    std::string AutomationState() const;

    // How the program was started. With --passive or --layout the window starts the download of the
    // chosen build as soon as it is shown, asks nothing, and closes at the end.
    void SetCommandLine(const TCommandLine& commandLine) { commandLine_ = commandLine; }
    bool Unattended() const {
        return commandLine_.mode == TRunMode::Passive || commandLine_.mode == TRunMode::Layout;
    }
    // The program's exit code once the window has closed: in the unattended modes what happened
    // (app/ExitCodes.h, or the installer's own code); 0 otherwise.
    int ExitCode = 0;

private:
    // Why CheckXMLDownload returned false, as the show handler reports it, and the exit code it means.
    std::string catalogueError_;
    int catalogueExitCode_ = 0;
    TCommandLine commandLine_;
    // Unattended: chooses the build and starts its download once the window is up.
    void StartUnattended();

    void BuildLayout();
    // Places and sizes the controls and their fonts for the current scale.
    void PlaceControls();
    void PublishState();
    static void PublishTimer(void* self);
    void AppendAutomationState(std::string& out) const;
    std::string publishedState_;
    std::string pendingState_;
    bool terminationHandled_ = false;
};

extern TFormMain* FormMain;

// The machine's architecture as the program counts it: 64-bit exactly when the native processor
// architecture is AMD64. Taken once, when the program starts.
void InitMachineArchitecture();
bool MachineIs64();
