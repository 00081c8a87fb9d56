#pragma once
// The system half of the run files: creating the random part of a run file's name is shared, and so
// is deciding what a later start may remove; listing a folder and removing a file only when no living
// run holds it are each system's own.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The random part of a run file's name: six letters and digits.
std::string RandomStemLetters();

class TRunFolder {
public:
    // Opens the folder (ending with the separator) for listing. Only the program's own private folders
    // (as GetTempPath and GetSetupTempPath hand them out, checked in this run) are opened: any other
    // folder, like one that cannot be opened, lists nothing and has nothing removed.
    explicit TRunFolder(const std::string& directory);
    ~TRunFolder();
    TRunFolder(const TRunFolder&) = delete;
    TRunFolder& operator=(const TRunFolder&) = delete;

    // The names in the folder when it was opened.
    const std::vector<std::string>& Names() const { return names_; }

    enum class Removal { Removed, Missing, Kept };
    // Removes the named file unless a living run holds it: Kept when it is in use or is no plain file.
    Removal RemoveIfFree(const std::string& name);

private:
    std::string directory_;
    intptr_t handle_ = -1;  // the folder's descriptor on POSIX; unused on Windows
    std::vector<std::string> names_;
};

}  // namespace platform
