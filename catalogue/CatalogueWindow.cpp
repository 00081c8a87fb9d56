// The main window's catalogue methods: fetch the catalogue (and, with a key, its signature), check it,
// read it into the build table, list the builds for this machine.
#include <memory>
#include <optional>
#include <string>

#include "app/CatalogueUrl.h"
#include "app/Main.h"
#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueSignature.h"
#include "download/SvDownloadManager.h"
#include "install/ProxyLoginQuestion.h"
#include "platform/Files.h"
#include "platform/RunFiles.h"
#include "platform/Ticks.h"
#include "trust/CatalogueStamp.h"
#include "widgets/Application.h"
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

bool TFormMain::CheckXMLDownload() {
    const std::string folder = platform::GetTempPath();
    const std::string usualName = folder + std::string(CatalogueFileNameInTemp);
    platform::DeleteFile(usualName);
    // A name of this run's own: two programs started together never read each other's half-written copy.
    const platform::TRunFile anchor(folder, std::string(CatalogueRunPrefix), std::string(CatalogueRunExtension));
    const std::string fileName =
        anchor.Name().substr(0, anchor.Name().size() - CatalogueRunExtension.size()) + ".xml";
    const bool signedCatalogue = !CatalogueKey().empty();
    // The signature lies beside the catalogue while it is checked, and goes once it has been.
    const std::string signatureName = fileName + ".minisig";

    auto job = std::make_unique<TSvDownloadManagerHTTPS>();
    job->StartDownload(std::string(CatalogueURL()), fileName, CatalogueLimits());
    std::unique_ptr<TSvDownloadManagerHTTPS> signatureJob;
    if (signedCatalogue) {
        // Fetched alongside the catalogue, so that the check costs no second round trip.
        signatureJob = std::make_unique<TSvDownloadManagerHTTPS>();
        signatureJob->StartDownload(std::string(CatalogueURL()) + ".minisig", signatureName, CatalogueLimits());
    }
    // Neither the cancel flag nor a close request ends this wait: the catalogue is small, and a
    // close is honoured once control is back in the main loop.
    while (!Done(job) || !Done(signatureJob)) {
        platform::Sleep(100);
        Application().ProcessMessages();
        // A proxy that asks for a login: the box appears on its own, before the window.
        AnswerProxyQuestion(job->ProxyQuestion);
        if (signatureJob) AnswerProxyQuestion(signatureJob->ProxyQuestion);
    }
    const bool inError = job->InError.load(std::memory_order_relaxed);
    if (inError) {
        catalogueError_ = download::WithCause("Pelidrov Connection Error", job->Cause);
        platform::DeleteFile(fileName);
        if (signedCatalogue) platform::DeleteFile(signatureName);
        return false;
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
        const bool verified = content && !signatureJob->InError.load(std::memory_order_relaxed) &&
                              VerifyCatalogueContent(*content, signatureName, CatalogueKey(), trust::CatalogueStampPath());
        platform::DeleteFile(signatureName);
        if (!verified) {
            // A refused catalogue is never left where it could be taken for the real one.
            platform::DeleteFile(fileName);
            catalogueError_ = "The update catalogue could not be verified.";
            return false;
        }
    }
    {
        // Once read, or found unreadable, the catalogue takes its usual name, where a person looks for it.
        struct UsualName {
            const std::string& from;
            const std::string& to;
            ~UsualName() { platform::RenameFile(from, to); }
        } rename{fileName, usualName};
        FillFromXML(fileName, content ? &*content : nullptr);
    }
    PaintLink(MachineIs64(), false);
    return true;
}

void TFormMain::FillFromXML(const std::string& Filename, const std::string* verifiedContent) {
    // A catalogue with more editions than the table is read up to the table's end; the rest is dropped.
    if (verifiedContent)
        ReadCatalogueContent(*verifiedContent, Software, SVUpdateSW, MaxSVUpdateSW);
    else
        ReadCatalogue(Filename, Software, SVUpdateSW, MaxSVUpdateSW);
}

void TFormMain::PaintLink(bool Is64, bool fDemo) {
    sCheckListBox1->Clear();
    // A signed catalogue vouches for a setup file only through its checksum: builds without one are
    // not offered.
    const bool requireChecksum = !CatalogueKey().empty();
    for (int32_t i : ListedEntries(SVUpdateSW, MaxSVUpdateSW, Is64, fDemo, requireChecksum))
        sCheckListBox1->Add(BuildLabel(SVUpdateSW[i], Is64), &SVUpdateSW[i]);
}
