#pragma once
// The program's exit codes in the modes that run without the user (--quiet, --passive, --list,
// --layout): what a script or a deployment tool reads to know what happened. A quiet or passive install
// that ran the installer ends with the installer's own code instead. The window without arguments keeps
// its exit status of 0.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitUsage = 2,
    kExitCatalogueUnavailable = 10,
    kExitCatalogueNotVerified = 11,
    kExitNoBuild = 12,             // no build for this machine, or the named build is not listed
    kExitDownloadFailed = 20,
    kExitChecksumMismatch = 21,
    kExitNotWritten = 22,          // not enough disk space, or the file could not be written
    kExitInstallerNotStarted = 30,
    kExitCancelled = 40,           // a signal, or the cancel button in passive mode
};
