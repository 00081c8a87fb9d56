// The main window's download-and-install flow: "Download And Install", the transfer with its live
// gauge, the cancel question, the optional saved copy, the installer run and the clean-up.
#include <memory>
#include <stdexcept>

#include "app/Main.h"
#include "download/SvDownloadManager.h"
#include "install/Banner.h"
#include "install/ExecuteAndWait.h"
#include "install/InstallText.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "platform/Ticks.h"
#include "widgets/Application.h"
#include "widgets/Dialogs.h"

namespace {

// The files of one run in the temporary directory: the placeholder that reserves the unique name and
// the setup file beside it. Both go when the run ends, whichever way it ends.
class TRunFiles {
public:
    TRunFiles() {
        if (!platform::GetTempFileName(platform::GetTempPath(), "tmp", placeholder_))
            throw std::runtime_error(platform::SysErrorMessage(platform::GetLastError()));
        target_ = ChangeFileExt(placeholder_, ".exe");
        platform::DeleteFile(target_);
    }
    ~TRunFiles() {
        DeleteTarget();
        platform::DeleteFile(placeholder_);
    }
    TRunFiles(const TRunFiles&) = delete;
    TRunFiles& operator=(const TRunFiles&) = delete;

    const std::string& Target() const { return target_; }
    void DeleteTarget() const { platform::DeleteFile(target_); }

private:
    std::string placeholder_;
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
        case TDownloadFailure::WriteFailed:
            return "The setup file could not be written: " +
                   platform::SysErrorMessage(job.SystemError.load(std::memory_order_relaxed));
        default:
            return "Connection error or installation in progress";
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
    DownloadSetupAndInstall(build->Link, build->SHA256);
}

void TFormMain::DownloadSetupAndInstall(const std::string& URL, const std::string& SHA256) {
    TRunFiles files;
    sLabel1->SetCaption(InfoLabelText(URL));

    auto job = std::make_unique<TSvDownloadManagerHTTPS>();
    job->ExpectedSHA256 = SHA256;
    platform::UrlDownloadLimits limits;
    limits.reserveBytes = SetupReserveBytes;
    job->StartDownload(URL, files.Target(), limits);

    const std::string decimalSeparator = platform::UserDecimalSeparator();
    while (!job->DownloadDone.load(std::memory_order_acquire)) {
        platform::Sleep(10);
        if (HTTP_DOWNLOAD_ABORT) job->Abort();
        const int64_t speed = job->Speed.load(std::memory_order_relaxed);
        if (job->SizeUnknown.load(std::memory_order_relaxed)) {
            // No size, no percentage: the bar stays empty and the text counts megabytes.
            sGauge1->SetShowPercent(false);
            sGauge1->SetProgress(0);
            sGauge1->SetSuffix(
                UnknownSizeText(job->BytesReceived.load(std::memory_order_relaxed), speed, decimalSeparator));
        } else {
            sGauge1->SetShowPercent(true);
            sGauge1->SetProgress(job->DownloadProgress.load(std::memory_order_relaxed));
            sGauge1->SetSuffix(RateSuffix(speed, decimalSeparator));
        }
        Application().ProcessMessages();
    }

    const bool inError = job->InError.load(std::memory_order_relaxed);
    if (!HTTP_DOWNLOAD_ABORT && !inError) {
        if (sCheckBox1->Checked()) {
            sSaveDialog1.FileName = sLabel1->Caption();
            if (sSaveDialog1.Execute()) platform::CopyFile(files.Target(), sSaveDialog1.FileName);
        }
        ExecuteAndWait(files.Target(), "");
    }
    files.DeleteTarget();
    if (inError && !HTTP_DOWNLOAD_ABORT) MessageDlgError(FailureMessage(*job));
    job.reset();

    if (HTTP_DOWNLOAD_ABORT) {
        ShowListPage();
        return;
    }
    Close();
}

void TFormMain::sBitBtn1Click() {
    if (MessageDlgConfirm("Are you sure you want to cancel the download?")) HTTP_DOWNLOAD_ABORT = true;
}

void TFormMain::GifChange() { DrawBannerFrame(*Image1); }
