// The main window's download-and-install methods: "Download And Install", the setup sequence
// (install/SetupRun.h) driven by the window with its live gauge, the cancel question and the optional
// saved copy.
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/Main.h"
#include "app/SetupExitCode.h"
#include "catalogue/Catalogue.h"
#include "download/SvDownloadManager.h"
#include "install/Banner.h"
#include "install/ExecuteAndWait.h"
#include "install/InstallText.h"
#include "install/ProxyLoginQuestion.h"
#include "install/SetupRun.h"
#include "install/TransferGauge.h"
#include "lang/Translate.h"
#include "log/RunLog.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/HeldFile.h"
#include "platform/Locale.h"
#include "platform/RunFiles.h"
#include "platform/Ticks.h"
#include "widgets/Application.h"
#include "widgets/Dialogs.h"

namespace {

// The window as the driver of the setup sequence: its gauge shows the transfer, its events are handled
// while it runs, the cancel flag cancels it, the proxy's question and the save dialog are its boxes.
class TFormSetupDriver : public TSetupDriver {
public:
    explicit TFormSetupDriver(TFormMain& form) : form_(form), gaugeText_(platform::UserDecimalSeparator()) {}

    void Progress(const TSvDownloadManagerHTTPS& job) override {
        // The texts are formatted only when their figures change and the gauge repaints only when its value
        // or text changes, so a pass between two of the job's reports costs little more than its sleep.
        ShowTransferProgress(*form_.sGauge1, gaugeText_, job.SizeUnknown.load(std::memory_order_relaxed),
                             job.DownloadProgress.load(std::memory_order_relaxed),
                             job.BytesReceived.load(std::memory_order_relaxed), job.Speed.load(std::memory_order_relaxed),
                             job.RetryInSeconds.load(std::memory_order_relaxed));
    }
    void Waiting() override { Application().ProcessMessages(); }
    void AnswerProxyQuestion(download::TProxyQuestion& question) override {
        // Unattended, nothing is asked: the transfer fails saying that the proxy wants a login.
        if (form_.Unattended())
            download::DeclineProxyQuestion(question);
        else
            ::AnswerProxyQuestion(question);
    }
    bool CancelRequested() override { return form_.HTTP_DOWNLOAD_ABORT; }
    void Checked(const platform::THeldFile& setup, const std::string& link) override {
        if (form_.sCheckBox1->Checked()) form_.SaveCopy(setup, link);
    }
    TExecuteServices InstallerServices() override {
        TExecuteServices services = WindowExecuteServices();
        // Unattended, a failed start is told by the exit code and the log, not by a box that waits.
        if (form_.Unattended()) services.ShowMessage = nullptr;
        return services;
    }

private:
    TFormMain& form_;
    TDownloadGaugeText gaugeText_;
};

}  // namespace

void TFormMain::Button1Click() {
    const TSVUpdateSW* build = nullptr;
    for (int i = 0; i < sCheckListBox1->Count(); ++i) {
        if (sCheckListBox1->Checked(i)) {
            build = static_cast<const TSVUpdateSW*>(sCheckListBox1->Object(i));
            break;
        }
    }
    if (build == nullptr || build->Link.empty()) return;
    runlog::Write("download of " + BuildLabel(*build, build->isX64) + " started");

    sGauge1->SetMaxValue(100);
    sGauge1->SetProgress(0);
    sGauge1->SetMinValue(0);
    sGauge1->SetShowPercent(true);
    sGauge1->SetSuffix("% " + DownloadingWord());
    ShowProgressPage();
    StartBanner(*Image1, [this] { GifChange(); });
    HTTP_DOWNLOAD_ABORT = false;
    DownloadSetupAndInstall(build->Link, build->SHA256, build->Size);
}

void TFormMain::DownloadSetupAndInstall(const std::string& URL, const std::string& SHA256, uint64_t expectedSize) {
    sLabel1->SetCaption(InfoLabelText(URL));
    TFormSetupDriver driver(*this);
    const TSetupChoice choice{URL, SHA256, expectedSize};
    const TSetupResult result = commandLine_.mode == TRunMode::Layout
                                    ? DownloadLayout(choice, commandLine_.layoutFolder, driver)
                                    : DownloadAndInstall(choice, commandLine_.installerArgs.value_or(std::string()), driver);
    ExitCode = SetupExitCode(result);
    // The setup file is gone by now; what went wrong is told after it.
    if (!result.error.empty() && !result.errorShown && !Unattended()) MessageDlgError(result.error);
    if (HTTP_DOWNLOAD_ABORT && !Unattended()) {
        ShowListPage();
        return;
    }
    Close();
}

void TFormMain::SaveCopy(const platform::THeldFile& setup, const std::string& origin) {
    // Offered in the user's Downloads folder under the link's name, made safe to save.
    sSaveDialog1.InitialDir = platform::UserDownloadsFolder();
    sSaveDialog1.FileName = SafeFileName(sLabel1->Caption());
    while (sSaveDialog1.Execute()) {
        const std::string chosen = sSaveDialog1.FileName;
        const size_t slash = chosen.find_last_of(platform::PathDelimiters);
        const std::string shortName = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
        // Never replace the user's file without asking (once: the system's dialog may have asked
        // already); No goes back to the dialog.
        if (!sSaveDialog1.AsksBeforeReplacing && platform::FileExists(chosen) &&
            !MessageDlgConfirmReplace(lang::TrFormat("%1 already exists.\nDo you want to replace it?", {shortName})))
            continue;
        // The dialog may have stood open for a long time: the copy is made only of the file that was
        // checked (the installer's start then says what happened).
        if (!setup.NameStillLeadsHere()) return;
        if (!platform::CopyFile(setup.Name(), chosen)) {
            MessageDlgError(lang::TrFormat("The copy could not be saved: %1", {platform::SysErrorMessage(platform::GetLastError())}));
            return;
        }
        // Where it came from, for the system's own check of downloaded programs when the user opens it.
        platform::MarkDownloadOrigin(chosen, origin);
        return;
    }
}

void TFormMain::sBitBtn1Click() {
    // Unattended, the button cancels without a question.
    if (Unattended() || MessageDlgConfirm(lang::Tr("Are you sure you want to cancel the download?"))) HTTP_DOWNLOAD_ABORT = true;
}

void TFormMain::GifChange() { DrawBannerFrame(*Image1); }
