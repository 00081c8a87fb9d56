/*
 * Turns the way the setup sequence ended into the program's exit code, passing the installer's own
 * code through once it ran and giving each other outcome its own code.
 */
#include "app/SetupExitCode.h"

#include "app/ExitCodes.h"

int SetupExitCode(const TSetupResult& result) {
    switch (result.outcome) {
        case TSetupOutcome::Installed:
            // An end whose code could not be read counts as done: the installer did run.
            return result.installerExitCode == -1 ? kExitSuccess : result.installerExitCode;
        case TSetupOutcome::Laid:
            return kExitSuccess;
        case TSetupOutcome::Cancelled:
            return kExitCancelled;
        case TSetupOutcome::DownloadFailed:
            return kExitDownloadFailed;
        case TSetupOutcome::ChecksumMismatch:
            return kExitChecksumMismatch;
        case TSetupOutcome::NotWritten:
            return kExitNotWritten;
        case TSetupOutcome::InstallerNotStarted:
            return kExitInstallerNotStarted;
    }
    // Reached only for an outcome value that none of the cases names; such an end counts as a
    // failed download.
    return kExitDownloadFailed;
}
