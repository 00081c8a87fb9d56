// The main window's catalogue methods: fetch the catalogue, read it into the build table, list the
// builds for this machine.
#include <memory>

#include "app/CatalogueUrl.h"
#include "app/Main.h"
#include "catalogue/Catalogue.h"
#include "download/SvDownloadManager.h"
#include "platform/Files.h"
#include "platform/Ticks.h"
#include "widgets/Application.h"

bool TFormMain::CheckXMLDownload() {
    auto job = std::make_unique<TSvDownloadManagerHTTPS>();
    const std::string fileName = platform::GetTempPath() + "Update.xml";
    platform::DeleteFile(fileName);
    job->StartDownload(std::string(CatalogueURL()), fileName);
    // Neither the cancel flag nor a close request ends this wait: the catalogue is small, and a
    // close is honoured once control is back in the main loop.
    while (!job->DownloadDone.load(std::memory_order_acquire)) {
        platform::Sleep(100);
        Application().ProcessMessages();
    }
    const bool inError = job->InError.load(std::memory_order_relaxed);
    if (!inError) {
        FillFromXML(fileName);
        PaintLink(MachineIs64(), false);
    }
    return !inError;
}

void TFormMain::FillFromXML(const std::string& Filename) {
    // A catalogue with more editions than the table is read up to the table's end; the rest is dropped.
    ReadCatalogue(Filename, Software, SVUpdateSW, MaxSVUpdateSW);
}

void TFormMain::PaintLink(bool Is64, bool fDemo) {
    sCheckListBox1->Clear();
    for (int32_t i : ListedEntries(SVUpdateSW, MaxSVUpdateSW, Is64, fDemo))
        sCheckListBox1->Add(BuildLabel(SVUpdateSW[i], Is64), &SVUpdateSW[i]);
}
