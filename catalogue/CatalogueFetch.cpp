#include "catalogue/CatalogueFetch.h"

#include <memory>
#include <optional>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueSignature.h"
#include "download/SvDownloadManager.h"
#include "lang/Translate.h"
#include "log/RunLog.h"
#include "platform/Files.h"
#include "platform/RunFiles.h"
#include "platform/Ticks.h"
#include "trust/CatalogueStamp.h"
#include "xml/XmlReader.h"

namespace {

bool Done(const std::unique_ptr<TSvDownloadManagerHTTPS>& job) {
    return !job || job->DownloadDone.load(std::memory_order_acquire);
}

// The catalogue and its signature are small and fetched while the user waits for the window: bounded in
// size, so a hostile server cannot fill the disk, and in time, so it cannot keep the program from starting.
// Text compresses well: a compressed answer is welcome, and the bound counts the decoded bytes.
download::UrlDownloadLimits CatalogueLimits() {
    download::UrlDownloadLimits limits;
    limits.maxContentBytes = CatalogueMaxBytes;
    limits.totalTimeoutSeconds = CatalogueTimeoutSeconds;
    limits.acceptCompressed = true;
    return limits;
}

}  // namespace

TCatalogueFetch FetchCatalogue(std::string_view url, std::string_view key, download::TTransferDriver& driver,
                               const TCatalogueReader& read) {
    TCatalogueFetch result;
    const std::string folder = platform::GetTempPath();
    const std::string usualName = folder + std::string(CatalogueFileNameInTemp);
    platform::DeleteFile(usualName);
    // A name of this run's own: two programs started together never read each other's half-written copy.
    const platform::TRunFile anchor(folder, std::string(CatalogueRunPrefix), std::string(CatalogueRunExtension));
    const std::string fileName =
        anchor.Name().substr(0, anchor.Name().size() - CatalogueRunExtension.size()) + ".xml";
    const bool signedCatalogue = !key.empty();
    // The signature lies beside the catalogue while it is checked, and goes once it has been.
    const std::string signatureName = fileName + ".minisig";
    runlog::Write("catalogue " + runlog::SafeUrl(url) + (signedCatalogue ? " (signed)" : " (unsigned)"));

    auto job = std::make_unique<TSvDownloadManagerHTTPS>();
    job->StartDownload(std::string(url), fileName, CatalogueLimits());
    std::unique_ptr<TSvDownloadManagerHTTPS> signatureJob;
    if (signedCatalogue) {
        // Fetched alongside the catalogue, so that the check costs no second round trip.
        signatureJob = std::make_unique<TSvDownloadManagerHTTPS>();
        signatureJob->StartDownload(std::string(url) + ".minisig", signatureName, CatalogueLimits());
    }
    // Neither the cancel flag nor a close request ends this wait: the catalogue is small, and a
    // close is honoured once control is back in the main loop.
    while (!Done(job) || !Done(signatureJob)) {
        platform::Sleep(100);
        driver.Waiting();
        // A proxy that asks for a login: the window's box appears on its own, before the window.
        driver.AnswerProxyQuestion(job->ProxyQuestion);
        if (signatureJob) driver.AnswerProxyQuestion(signatureJob->ProxyQuestion);
    }
    if (job->InError.load(std::memory_order_relaxed)) {
        result.error = download::WithCause(lang::Tr("Pelidrov Connection Error"), job->Cause);
        runlog::Write("catalogue not available: " + download::CauseSentence(job->Cause, lang::English()));
        platform::DeleteFile(fileName);
        if (signedCatalogue) platform::DeleteFile(signatureName);
        return result;
    }
    // The catalogue is read once: the bytes the signature vouches for are the bytes that fill the table.
    std::optional<std::string> content;
    if (signedCatalogue) {
        try {
            content = xml::ReadDocumentBytes(fileName, CatalogueMaxBytes);
        } catch (const xml::EXmlError&) {
            // Unreadable: nothing can be vouched for.
        }
        // A missing signature is no connection fault: the catalogue arrived, but cannot be trusted.
        std::string reason = "the catalogue cannot be read";
        const bool signatureArrived = !signatureJob->InError.load(std::memory_order_relaxed);
        if (!signatureArrived) reason = "no signature: " + download::CauseSentence(signatureJob->Cause, lang::English());
        const bool verified = content && signatureArrived &&
                              VerifyCatalogueContent(*content, signatureName, key, trust::CatalogueStampPath(), &reason);
        platform::DeleteFile(signatureName);
        if (!verified) {
            // A refused catalogue is never left where it could be taken for the real one.
            platform::DeleteFile(fileName);
            result.outcome = TCatalogueOutcome::NotVerified;
            result.error = lang::Tr("The update catalogue could not be verified.");
            runlog::Write("signature refused: " + reason);
            return result;
        }
        runlog::Write("signature verified");
    }
    // Once read, or found unreadable, the catalogue takes its usual name, where a person looks for it.
    struct UsualName {
        const std::string& from;
        const std::string& to;
        ~UsualName() { platform::RenameFile(from, to); }
    } rename{fileName, usualName};
    read(fileName, content ? &*content : nullptr);
    result.outcome = TCatalogueOutcome::Read;
    return result;
}
