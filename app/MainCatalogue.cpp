// The main window's catalogue methods: the catalogue step (catalogue/CatalogueFetch.h) driven by the
// window, the reading into the build table, and the list of the builds for this machine.
#include "app/CatalogueUrl.h"
#include "app/ExitCodes.h"
#include "app/Main.h"
#include "app/WindowDriver.h"
#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueFetch.h"
#include "log/RunLog.h"

bool TFormMain::CheckXMLDownload() {
    TWindowDriver driver(!Unattended());
    TCatalogueFetch fetch;
    try {
        fetch = FetchCatalogue(CatalogueURL(), CatalogueKey(), driver,
                               [this](const std::string& fileName, const std::string* verified) {
                                   FillFromXML(fileName, verified);
                               });
    } catch (const std::exception& error) {
        // A catalogue that arrived but cannot be read: the window shows the application's error box; an
        // unattended run, which asks nothing, ends with its code.
        if (!Unattended()) throw;
        runlog::Write(std::string("catalogue not readable: ") + error.what());
        catalogueError_ = error.what();
        catalogueExitCode_ = kExitCatalogueUnavailable;
        return false;
    }
    if (fetch.outcome != TCatalogueOutcome::Read) {
        catalogueError_ = fetch.error;
        catalogueExitCode_ =
            fetch.outcome == TCatalogueOutcome::NotVerified ? kExitCatalogueNotVerified : kExitCatalogueUnavailable;
        return false;
    }
    PaintLink(MachineIs64(), false);
    return true;
}

void TFormMain::FillFromXML(const std::string& Filename, const std::string* verifiedContent) {
    // A catalogue with more editions than the table is read up to the table's end; the rest is dropped.
    ReadFetchedCatalogue(Filename, verifiedContent, Software, SVUpdateSW, MaxSVUpdateSW);
}

void TFormMain::PaintLink(bool Is64, bool fDemo) {
    sCheckListBox1->Clear();
    // A signed catalogue vouches for a setup file only through its checksum: builds without one are
    // not offered.
    const bool requireChecksum = !CatalogueKey().empty();
    for (int32_t i : ListedEntries(SVUpdateSW, MaxSVUpdateSW, Is64, fDemo, requireChecksum))
        sCheckListBox1->Add(BuildLabel(SVUpdateSW[i], Is64), &SVUpdateSW[i]);
}
