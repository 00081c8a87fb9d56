#include "platform/TargetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/Folders.h"

namespace platform {

bool TTargetFile::Create(const std::string& fileName) {
    const int fd = folders::Open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    handle_ = fd;
    name_ = fileName;
    struct stat st{};
    if (fstat(fd, &st) == 0)
        identity_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
    else
        identity_ = {};
    return true;
}

bool TTargetFile::Truncate() {
    const int fd = static_cast<int>(handle_);
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool TTargetFile::Write(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(static_cast<int>(handle_), data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool TTargetFile::Close(THeldFile* hold) {
    const int fd = static_cast<int>(handle_);
    // Held while the writer still keeps the file alive: a file put in its place meanwhile, even one that
    // got the same inode number after the file was removed, is told apart.
    if (hold != nullptr) hold->Hold(name_, identity_);
    handle_ = kNone;
    // A network file system may report a failed write only here.
    if (close(fd) != 0) {
        error_ = errno;
        if (hold != nullptr) hold->Release();
        return false;
    }
    return true;
}

void TTargetFile::Remove() {
    if (IsOpen()) {
        close(static_cast<int>(handle_));
        handle_ = kNone;
    }
    if (!name_.empty()) folders::Unlink(name_);
}

uint64_t FreeBytesBeside(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    struct statvfs st{};
    if (statvfs(folder.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

bool IsDiskFullError(int systemError) { return systemError == ENOSPC || systemError == EDQUOT; }

}  // namespace platform
