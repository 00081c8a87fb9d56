#pragma once
// Inside the platform layer only: the program's private folders held open by descriptor. A file named
// directly inside one of them is created, opened, renamed and removed relative to the folder's
// descriptor (openat and friends), never through its path again: once the folder has been checked, it
// cannot be swapped for another between the check and a use.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace platform::folders {

// Checks (creating it if missing) that the folder is a real directory, not a link, owned by this user
// and closed to everybody else (fixing the mode when it can), through a descriptor of its own, which it
// keeps for the rest of the run. Returns 0 or the error code.
int EnsurePrivate(const std::string& folder);

// The descriptor of a checked folder, or -1.
int Descriptor(const std::string& folder);

// The descriptor of a checked folder that holds the file directly, and the file's own name; AT_FDCWD
// and the path as given when it lies elsewhere.
struct Place {
    int dirFd;
    std::string name;
};
Place Locate(const std::string& path);

// The usual calls, relative to the folder's descriptor where Locate finds one. They return what the
// system call returns, with errno set as it sets it.
int Open(const std::string& path, int flags, mode_t mode = 0);
int Unlink(const std::string& path);
int Rename(const std::string& from, const std::string& to, unsigned int flags = 0);
int Stat(const std::string& path, struct stat& st, int flags = 0);

}  // namespace platform::folders
