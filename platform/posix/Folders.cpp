#include "platform/posix/Folders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace platform::folders {

namespace {

std::mutex mutex;
// Checked folders (without a trailing separator) and their descriptors, open for the whole run.
std::map<std::string, int>& Checked() {
    static std::map<std::string, int> checked;
    return checked;
}

std::string WithoutSeparator(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

int EnsurePrivate(const std::string& folderPath) {
    const std::string folder = WithoutSeparator(folderPath);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    // O_NOFOLLOW refuses a link; O_DIRECTORY anything but a folder. From here on only the descriptor
    // is looked at.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? ENOTDIR : errno;
    struct stat st{};
    int code = 0;
    if (fstat(fd, &st) != 0) code = errno;
    else if (st.st_uid != geteuid()) code = EPERM;
    else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) code = errno;
    if (code != 0) {
        close(fd);
        return code;
    }
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, added] = Checked().emplace(folder, fd);
    if (!added) {
        struct stat known{};
        if (fstat(it->second, &known) == 0 && known.st_dev == st.st_dev && known.st_ino == st.st_ino) {
            close(fd);  // the same folder as before
        } else {
            // Another folder under that name now. The old descriptor stays open: another thread may be
            // using it this very moment, and a closed number could be reused under it.
            it->second = fd;
        }
    }
    return 0;
}

int Descriptor(const std::string& folderPath) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = Checked().find(WithoutSeparator(folderPath));
    return it == Checked().end() ? -1 : it->second;
}

Place Locate(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return {AT_FDCWD, path};
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = Checked().find(folder);
    if (it == Checked().end()) return {AT_FDCWD, path};
    return {it->second, path.substr(slash + 1)};
}

int Open(const std::string& path, int flags, mode_t mode) {
    const Place place = Locate(path);
    return openat(place.dirFd, place.name.c_str(), flags, mode);
}

int Unlink(const std::string& path) {
    const Place place = Locate(path);
    return unlinkat(place.dirFd, place.name.c_str(), 0);
}

int Rename(const std::string& from, const std::string& to, unsigned int flags) {
    const Place source = Locate(from), target = Locate(to);
    return renameat2(source.dirFd, source.name.c_str(), target.dirFd, target.name.c_str(), flags);
}

int Stat(const std::string& path, struct stat& st, int flags) {
    const Place place = Locate(path);
    return fstatat(place.dirFd, place.name.c_str(), &st, flags);
}

}  // namespace platform::folders
