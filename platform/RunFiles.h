#pragma once
// The files a run of the program keeps in its private temporary folder, and what is left of runs that
// were killed or crashed.
//
// Each run's files hang on an anchor: an empty file named "<prefix>XXXXXX<extension>" that the run
// creates new and locks exclusively for as long as it needs its files. The anchor holds no content: a
// file that a download replaces would lose its lock with its old self. The run's other files share the anchor's
// stem ("tmpA1b2C3.tmp" anchors "tmpA1b2C3.exe"). The system releases the lock when the process ends,
// however it ends; so an anchor whose lock can be taken belongs to no living run, and it and its
// companions can go. A living run's files are never touched.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class TRunFile {
public:
    // Creates a new anchor "<directory><prefix>XXXXXX<extension>" (directory ends with the separator),
    // already locked when it appears under that name, so that no other run's clean-up can mistake it for
    // an abandoned one. Throws std::system_error when it cannot.
    TRunFile(const std::string& directory, const std::string& prefix, const std::string& extension);
    // Removes the anchor and then releases its lock; the run's other files are its owner's to remove
    // first.
    ~TRunFile();
    TRunFile(const TRunFile&) = delete;
    TRunFile& operator=(const TRunFile&) = delete;

    const std::string& Name() const { return name_; }

private:
    std::string name_;
    intptr_t handle_ = -1;  // the locked descriptor on POSIX, the exclusive handle on Windows
};

// Removes, in the folder (ending with the separator), every anchor named "<prefix>XXXXXX<extension>"
// for one of the given prefix and extension pairs whose lock can be taken, with every file of its stem,
// and the run files whose anchor is gone. Returns the names removed. Only a private folder of the
// program's own (GetTempPath, GetSetupTempPath) is looked into: in a shared folder such as %TEMP% or
// /tmp the same names may belong to other programs, and nothing there is ever removed.
struct RunFilePattern {
    std::string prefix;
    std::string extension;
};
std::vector<std::string> RemoveAbandonedRunFiles(const std::string& directory, const std::vector<RunFilePattern>& anchors);

}  // namespace platform
