// The main window's download-and-install flow: "Download And Install", the transfer with its live
// gauge, the cancel question, the optional saved copy, the installer run and the clean-up.
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/Main.h"
#include "download/SvDownloadManager.h"
#include "install/Banner.h"
#include "install/ExecuteAndWait.h"
#include "install/InstallText.h"
#include "install/ProxyLoginQuestion.h"
#include "install/TransferGauge.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/HeldFile.h"
#include "platform/Locale.h"
#include "platform/RunFiles.h"
#include "platform/Ticks.h"
#include "widgets/Application.h"
#include "widgets/Dialogs.h"

namespace {

// The files of one run in the temporary directory: the placeholder that reserves the unique name, locked
// for as long as the run lives (a later start removes the files of a run that was killed), and the setup
// file beside it. Both go when the run ends, whichever way it ends.
class TRunFiles {
public:
    TRunFiles() : placeholder_(MakePlaceholder()) {
        target_ = ChangeFileExt(placeholder_->Name(), ".exe");
        platform::DeleteFile(target_);
    }
    // The setup file goes first, then (with placeholder_) the placeholder.
    ~TRunFiles() { DeleteTarget(); }
    TRunFiles(const TRunFiles&) = delete;
    TRunFiles& operator=(const TRunFiles&) = delete;

    const std::string& Target() const { return target_; }
    void DeleteTarget() const { platform::DeleteFile(target_); }

private:
    static std::unique_ptr<platform::TRunFile> MakePlaceholder() {
        try {
            return std::make_unique<platform::TRunFile>(platform::GetSetupTempPath(), std::string(SetupRunPrefix),
                                                        std::string(SetupRunExtension));
        } catch (const std::system_error& error) {
            // The system's own text, as for any temporary name that cannot be had.
            throw std::runtime_error(platform::SysErrorMessage(error.code().value()));
        }
    }

    std::unique_ptr<platform::TRunFile> placeholder_;
    std::string target_;
};

// What the user is told when the download failed: what went wrong and, where it can be put right, how.
std::string FailureMessage(const TSvDownloadManagerHTTPS& job) {
    switch (job.Failure.load(std::memory_order_relaxed)) {
        case TDownloadFailure::Checksum:
            return "The downloaded setup file is damaged or has been altered.";
        case TDownloadFailure::DiskFull:
            return DiskFullMessage(job.NeededBytes.load(std::memory_order_relaxed),
                                   job.FreeBytes.load(std::memory_order_relaxed));
        case TDownloadFailure::Replaced:
            return std::string(SetupReplacedMessage);
        case TDownloadFailure::WriteFailed:
            return "The setup file could not be written: " +
                   platform::SysErrorMessage(job.SystemError.load(std::memory_order_relaxed));
        default:
            return download::WithCause("Connection error or installation in progress", job.Cause);
    }
}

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

    sGauge1->SetMaxValue(100);
    sGauge1->SetProgress(0);
    sGauge1->SetMinValue(0);
    sGauge1->SetShowPercent(true);
    sGauge1->SetSuffix("% Downloading");
    ShowProgressPage();
    StartBanner(*Image1, [this] { GifChange(); });
    HTTP_DOWNLOAD_ABORT = false;
    DownloadSetupAndInstall(build->Link, build->SHA256, build->Size);
}

void TFormMain::DownloadSetupAndInstall(const std::string& URL, const std::string& SHA256, uint64_t expectedSize) {
    TRunFiles files;
    sLabel1->SetCaption(InfoLabelText(URL));

    auto job = std::make_unique<TSvDownloadManagerHTTPS>();
    job->ExpectedSHA256 = SHA256;
    job->HoldFile = true;
    download::UrlDownloadLimits limits;
    limits.reserveBytes = SetupReserveBytes;
    limits.expectedSize = expectedSize;
    job->StartDownload(URL, files.Target(), limits);

    // The texts are formatted only when their figures change and the gauge repaints only when its value
    // or text changes, so a pass between two of the job's reports costs little more than its sleep.
    TDownloadGaugeText gaugeText(platform::UserDecimalSeparator());
    while (!job->DownloadDone.load(std::memory_order_acquire)) {
        platform::Sleep(10);
        if (HTTP_DOWNLOAD_ABORT) job->Abort();
        ShowTransferProgress(*sGauge1, gaugeText, job->SizeUnknown.load(std::memory_order_relaxed),
                             job->DownloadProgress.load(std::memory_order_relaxed),
                             job->BytesReceived.load(std::memory_order_relaxed),
                             job->Speed.load(std::memory_order_relaxed),
                             job->RetryInSeconds.load(std::memory_order_relaxed));
        Application().ProcessMessages();
        if (!HTTP_DOWNLOAD_ABORT) AnswerProxyQuestion(job->ProxyQuestion);
    }

    const bool inError = job->InError.load(std::memory_order_relaxed);
    // The complete file as it was checked, held from the check's end until its installer has started, the
    // save dialog in between included: what is saved and run is what was checked.
    std::unique_ptr<platform::THeldFile> setup = std::move(job->Held);
    if (!HTTP_DOWNLOAD_ABORT && !inError) {
        if (setup == nullptr) {
            MessageDlgError(std::string(SetupReplacedMessage));
        } else {
            if (sCheckBox1->Checked()) SaveCopy(*setup, URL);
            ExecuteAndWait(*setup, "");
        }
    }
    // Released before the file is deleted: a held file cannot be removed on Windows.
    setup.reset();
    files.DeleteTarget();
    if (inError && !HTTP_DOWNLOAD_ABORT) MessageDlgError(FailureMessage(*job));
    job.reset();

    if (HTTP_DOWNLOAD_ABORT) {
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
            !MessageDlgConfirmReplace(shortName + " already exists.\nDo you want to replace it?"))
            continue;
        // The dialog may have stood open for a long time: the copy is made only of the file that was
        // checked (the installer's start then says what happened).
        if (!setup.NameStillLeadsHere()) return;
        if (!platform::CopyFile(setup.Name(), chosen)) {
            MessageDlgError("The copy could not be saved: " + platform::SysErrorMessage(platform::GetLastError()));
            return;
        }
        // Where it came from, for the system's own check of downloaded programs when the user opens it.
        platform::MarkDownloadOrigin(chosen, origin);
        return;
    }
}

void TFormMain::sBitBtn1Click() {
    if (MessageDlgConfirm("Are you sure you want to cancel the download?")) HTTP_DOWNLOAD_ABORT = true;
}

void TFormMain::GifChange() { DrawBannerFrame(*Image1); }
