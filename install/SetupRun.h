#pragma once
// The download-and-install sequence without a window: the chosen build's setup file downloaded into the
// program's private folder and checked, then run with its arguments and waited for; or, for an offline
// layout, checked into a folder of the user's. The window and the console modes drive the same sequence
// through a TSetupDriver, and each shows what it reports in its own way.
#include <cstdint>
#include <string>

#include "download/SvDownloadManager.h"
#include "download/TransferDriver.h"
#include "install/ExecuteAndWait.h"
#include "platform/HeldFile.h"

// The build as the catalogue gives it.
struct TSetupChoice {
    std::string link;
    std::string sha256;  // lower-case hexadecimal, empty when the catalogue gives none
    uint64_t size = 0;   // in bytes, 0 when the catalogue gives none
};

class TSetupDriver : public download::TTransferDriver {
public:
    // On every look at the running transfer: the window's gauge.
    virtual void Progress(const TSvDownloadManagerHTTPS& job) = 0;
    // Whether the user (or the system) asked to cancel; looked at on every look.
    virtual bool CancelRequested() = 0;
    // The complete, checked file before its installer starts: the window offers to save a copy.
    virtual void Checked(const platform::THeldFile& setup, const std::string& link) = 0;
    // How the installer is waited for: events handled meanwhile, a failed start shown.
    virtual TExecuteServices InstallerServices() = 0;
};

enum class TSetupOutcome {
    Installed,            // the installer ran and ended (installerExitCode)
    Laid,                 // the layout's file is in its folder, checked
    Cancelled,
    DownloadFailed,
    ChecksumMismatch,     // the file is not the one the catalogue vouches for (or was changed after the check)
    NotWritten,           // no room for it, or it could not be written
    InstallerNotStarted,
};

struct TSetupResult {
    TSetupOutcome outcome = TSetupOutcome::DownloadFailed;
    int installerExitCode = -1;
    std::string error;      // for a failure, in the words the user reads
    bool errorShown = false; // already shown by the installer's start (InstallerServices)
    std::string layoutFile; // the layout's file
};

// Downloads the setup file, checks it, hands it to driver.Checked, runs it with parameters and waits for
// it. The setup file and its run files are gone when this returns, however it ends.
TSetupResult DownloadAndInstall(const TSetupChoice& choice, const std::string& parameters, TSetupDriver& driver);

// The offline layout: the setup file checked into folder under the name made safe from its link. A file
// of that name already there whose checksum matches is kept and nothing is downloaded; another is
// replaced only once the new one has arrived and been checked.
TSetupResult DownloadLayout(const TSetupChoice& choice, const std::string& folder, TSetupDriver& driver);
