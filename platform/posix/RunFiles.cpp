#include "platform/RunFiles.h"

#include "platform/RunFolder.h"
#include "platform/posix/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

TRunFile::TRunFile(const std::string& directory, const std::string& prefix, const std::string& extension) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string stem = directory + prefix + RandomStemLetters();
        // Made under a name no clean-up looks at as an anchor, locked, and only then given its name.
        const std::string unfinished = stem + ".new";
        const int fd = folders::Open(unfinished, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw std::system_error(errno, std::generic_category(), unfinished);
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Another run's clean-up holds it for a moment: it takes it for abandoned. Try another name.
            close(fd);
            continue;
        }
        const std::string name = stem + extension;
        if (folders::Rename(unfinished, name, RENAME_NOREPLACE) == 0) {
            name_ = name;
            handle_ = fd;
            return;
        }
        const int code = errno;
        close(fd);
        folders::Unlink(unfinished);
        // Taken already, or removed by a clean-up between the creation and the lock: another name.
        if (code != EEXIST && code != ENOENT) throw std::system_error(code, std::generic_category(), name);
    }
    throw std::system_error(EEXIST, std::generic_category(), directory + prefix);
}

TRunFile::~TRunFile() {
    if (handle_ < 0) return;
    // Removed while still locked, so that no clean-up can take it in between.
    folders::Unlink(name_);
    close(static_cast<int>(handle_));
}

TRunFolder::TRunFolder(const std::string& directory) : directory_(directory) {
    // Only one of the program's own private folders, as checked, through its descriptor: anywhere else
    // a file of this name pattern may be another program's.
    const int folderFd = folders::Descriptor(directory);
    if (folderFd < 0) return;
    const int listFd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(listFd));
    if (!dir) {
        close(listFd);
        return;
    }
    rewinddir(dir.get());
    while (const dirent* entry = readdir(dir.get())) names_.emplace_back(entry->d_name);
    handle_ = fcntl(dirfd(dir.get()), F_DUPFD_CLOEXEC, 0);
}

TRunFolder::~TRunFolder() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

// Tries the lock of the file; on success removes it while the lock is held, so that no run can take it
// meanwhile.
TRunFolder::Removal TRunFolder::RemoveIfFree(const std::string& name) {
    if (handle_ < 0) return Removal::Kept;
    const int dirFd = static_cast<int>(handle_);
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Removal::Missing : Removal::Kept;
    struct stat st{};
    Removal result = Removal::Kept;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (unlinkat(dirFd, name.c_str(), 0) == 0) result = Removal::Removed;
        else if (errno == ENOENT) result = Removal::Missing;
    }
    close(fd);
    return result;
}

}  // namespace platform
