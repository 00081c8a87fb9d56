#include "platform/HeldFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/Folders.h"

namespace platform {

namespace {

TFileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

}  // namespace

bool THeldFile::Hold(const std::string& fileName, const TFileIdentity& written) {
    Release();
    replaced_ = false;
    error_ = 0;
    // Through the folder's checked descriptor: the name is looked up in the folder that was checked,
    // whatever has been put in that folder's place since.
    const int fd = folders::Open(fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_ = errno == ELOOP ? EACCES : errno;  // a link is no file of ours to run
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) error_ = errno;
    else if (!S_ISREG(st.st_mode)) error_ = EACCES;  // a folder or a device is no program
    else if (written.known && IdentityOf(st) != written) replaced_ = true;
    if (error_ != 0 || replaced_) {
        close(fd);
        return false;
    }
    handle_ = fd;
    name_ = fileName;
    identity_ = IdentityOf(st);
    return true;
}

void THeldFile::Release() {
    if (handle_ == kNone) return;
    close(static_cast<int>(handle_));
    handle_ = kNone;
}

bool THeldFile::NameStillLeadsHere() const {
    if (handle_ == kNone) return false;
    struct stat st{};
    return folders::Stat(name_, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && IdentityOf(st) == identity_;
}

}  // namespace platform
