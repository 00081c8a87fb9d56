#include "install/SetupRun.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "install/InstallText.h"
#include "lang/Translate.h"
#include "log/RunLog.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/RunFiles.h"
#include "platform/Ticks.h"
#include "trust/Sha256.h"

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
    void DeleteTarget() const {
        if (platform::DeleteFile(target_)) runlog::Write("removed " + target_);
    }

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
            return lang::Tr("The downloaded setup file is damaged or has been altered.");
        case TDownloadFailure::DiskFull:
            return DiskFullMessage(job.NeededBytes.load(std::memory_order_relaxed),
                                   job.FreeBytes.load(std::memory_order_relaxed));
        case TDownloadFailure::Replaced:
            return SetupReplacedMessage();
        case TDownloadFailure::WriteFailed:
            return lang::TrFormat("The setup file could not be written: %1",
                                  {platform::SysErrorMessage(job.SystemError.load(std::memory_order_relaxed))});
        default:
            return download::WithCause(lang::Tr("Connection error or installation in progress"), job.Cause);
    }
}

TSetupOutcome FailureOutcome(const TSvDownloadManagerHTTPS& job) {
    switch (job.Failure.load(std::memory_order_relaxed)) {
        case TDownloadFailure::Checksum:
        case TDownloadFailure::Replaced:
            return TSetupOutcome::ChecksumMismatch;
        case TDownloadFailure::DiskFull:
        case TDownloadFailure::WriteFailed:
            return TSetupOutcome::NotWritten;
        default:
            return TSetupOutcome::DownloadFailed;
    }
}

// A finished download: the file held as it was checked, or why there is none.
struct TDownloaded {
    std::unique_ptr<platform::THeldFile> setup;
    TSetupResult failure;  // meaningful without setup
};

// Runs the transfer into files.Target() while the driver reports it and may cancel it.
TDownloaded Download(const TSetupChoice& choice, const TRunFiles& files, TSetupDriver& driver) {
    auto job = std::make_unique<TSvDownloadManagerHTTPS>();
    job->ExpectedSHA256 = choice.sha256;
    job->HoldFile = true;
    download::UrlDownloadLimits limits;
    limits.reserveBytes = SetupReserveBytes;
    limits.expectedSize = choice.size;
    runlog::Write("setup file " + runlog::SafeUrl(choice.link) + " into " + files.Target() +
                  (choice.sha256.empty() ? ", no checksum given" : ", sha256 " + choice.sha256));
    job->StartDownload(choice.link, files.Target(), limits);
    bool cancelled = false;
    while (!job->DownloadDone.load(std::memory_order_acquire)) {
        platform::Sleep(10);
        if (!cancelled && driver.CancelRequested()) {
            cancelled = true;
            job->Abort();
        }
        driver.Progress(*job);
        driver.Waiting();
        if (!cancelled) driver.AnswerProxyQuestion(job->ProxyQuestion);
    }
    cancelled = cancelled || driver.CancelRequested();
    TDownloaded result;
    // The complete file as it was checked, held from the check's end until it is used.
    result.setup = std::move(job->Held);
    const bool inError = job->InError.load(std::memory_order_relaxed);
    if (cancelled) {
        result.setup.reset();
        result.failure.outcome = TSetupOutcome::Cancelled;
        runlog::Write("download cancelled");
    } else if (inError || result.setup == nullptr) {
        result.setup.reset();
        result.failure.outcome = inError ? FailureOutcome(*job) : TSetupOutcome::ChecksumMismatch;
        result.failure.error = inError ? FailureMessage(*job) : SetupReplacedMessage();
        runlog::Write("download failed: " + result.failure.error);
    } else {
        runlog::Write("setup file complete" + std::string(choice.sha256.empty() ? "" : ", checksum matches"));
    }
    return result;
}

// The layout's file name: the last part of the link's path, made safe. A query may carry a token and is
// no part of a file's name; kept, it would also put the token into the log with the file's path.
std::string LayoutFileName(const std::string& link) {
    return SafeFileName(InfoLabelText(link.substr(0, link.find_first_of("?#"))));
}

std::optional<std::string> FileDigestHex(const std::string& fileName) {
    const std::optional<trust::Sha256Digest> digest = trust::FileSha256(fileName);
    if (!digest) return std::nullopt;
    return trust::DigestHex(*digest);
}

}  // namespace

TSetupResult DownloadAndInstall(const TSetupChoice& choice, const std::string& parameters, TSetupDriver& driver) {
    TRunFiles files;
    TDownloaded downloaded = Download(choice, files, driver);
    if (downloaded.setup == nullptr) return downloaded.failure;
    driver.Checked(*downloaded.setup, choice.link);
    runlog::Write("installer " + downloaded.setup->Name() + " starting" +
                  (parameters.empty() ? "" : " with arguments (" + std::to_string(parameters.size()) + " characters)"));
    const TExecuteResult run = ExecuteAndWait(*downloaded.setup, parameters, driver.InstallerServices());
    // Released before the file is deleted: a held file cannot be removed on Windows.
    downloaded.setup.reset();
    files.DeleteTarget();
    TSetupResult result;
    switch (run.outcome) {
        case TExecuteResult::Outcome::Ended:
            result.outcome = TSetupOutcome::Installed;
            result.installerExitCode = run.exitCode;
            runlog::Write("installer ended with exit code " + std::to_string(run.exitCode));
            break;
        case TExecuteResult::Outcome::Replaced:
        case TExecuteResult::Outcome::NotStarted:
            // A file found swapped after its check is not the checked file: a mismatch.
            result.outcome = run.outcome == TExecuteResult::Outcome::Replaced ? TSetupOutcome::ChecksumMismatch
                                                                             : TSetupOutcome::InstallerNotStarted;
            result.error = run.error;
            result.errorShown = true;
            runlog::Write("installer not started: " + run.error);
            break;
    }
    return result;
}

TSetupResult DownloadLayout(const TSetupChoice& choice, const std::string& folder, TSetupDriver& driver) {
    TSetupResult result;
    std::string target = folder;
    if (!target.empty() && platform::PathDelimiters.find(target.back()) == std::string_view::npos)
        target += platform::PathDelim;
    target += LayoutFileName(choice.link);
    result.layoutFile = target;
    // A folder that is not there yet is made, as an administrator naming a new share expects; one that
    // cannot be made fails the run before anything is downloaded for it.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(folder), made);
    if (made) {
        result.outcome = TSetupOutcome::NotWritten;
        result.error = lang::TrFormat("The folder %1 could not be made: %2", {folder, made.message()});
        runlog::Write("layout failed: " + result.error);
        return result;
    }
    // A copy already there is kept when it is the file the catalogue vouches for.
    if (!choice.sha256.empty() && platform::FileExists(target) && FileDigestHex(target) == choice.sha256) {
        runlog::Write("layout " + target + " is already there with the right checksum; kept");
        result.outcome = TSetupOutcome::Laid;
        return result;
    }
    TRunFiles files;
    TDownloaded downloaded = Download(choice, files, driver);
    if (downloaded.setup == nullptr) return downloaded.failure;
    // Copied from the file that was checked, beside its target and then put in its place.
    const bool copied = downloaded.setup->NameStillLeadsHere() && platform::CopyFile(downloaded.setup->Name(), target);
    const int error = platform::GetLastError();
    downloaded.setup.reset();
    files.DeleteTarget();
    if (!copied) {
        result.outcome = TSetupOutcome::NotWritten;
        result.error = lang::TrFormat("The setup file could not be written to %1: %2", {folder, platform::SysErrorMessage(error)});
        runlog::Write("layout failed: " + result.error);
        return result;
    }
    platform::MarkDownloadOrigin(target, choice.link);
    runlog::Write("layout " + target + " written");
    result.outcome = TSetupOutcome::Laid;
    return result;
}
