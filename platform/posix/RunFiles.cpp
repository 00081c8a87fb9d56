#include "platform/RunFiles.h"

#include "platform/posix/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <system_error>

namespace platform {

namespace {

constexpr int kStemRandomLength = 6;

std::string RandomLetters() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    std::string letters;
    for (int i = 0; i < kStemRandomLength; ++i) letters += kLetters[pick(generator)];
    return letters;
}

bool IsRandomLetters(const std::string& text) {
    if (text.size() != kStemRandomLength) return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The stem a run file has for this pattern ("tmpA1b2C3" of the anchor "tmpA1b2C3.tmp", of its
// companion "tmpA1b2C3.exe" or of an unfinished "tmpA1b2C3.new"), or empty.
std::string FileStem(const std::string& name, const RunFilePattern& pattern) {
    const size_t stemLength = pattern.prefix.size() + kStemRandomLength;
    if (name.size() <= stemLength || name[stemLength] != '.' ||
        name.compare(0, pattern.prefix.size(), pattern.prefix) != 0 ||
        !IsRandomLetters(name.substr(pattern.prefix.size(), kStemRandomLength)))
        return {};
    return name.substr(0, stemLength);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

TRunFile::TRunFile(const std::string& directory, const std::string& prefix, const std::string& extension) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string stem = directory + prefix + RandomLetters();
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
            fd_ = fd;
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
    if (fd_ < 0) return;
    // Removed while still locked, so that no clean-up can take it in between.
    folders::Unlink(name_);
    close(fd_);
}

std::vector<std::string> RemoveAbandonedRunFiles(const std::string& directory,
                                                 const std::vector<RunFilePattern>& anchors) {
    std::vector<std::string> removed;
    // The folder as checked, through its descriptor when it is one of the program's own.
    const int folderFd = folders::Descriptor(directory);
    const int listFd = folderFd < 0 ? open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return removed;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(listFd));
    if (!dir) {
        close(listFd);
        return removed;
    }
    rewinddir(dir.get());
    const int dirFd = dirfd(dir.get());
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) names.emplace_back(entry->d_name);

    // Tries the lock of a file in the folder; on success removes the file while the lock is held, so
    // that no run can take it meanwhile. Returns false when the file is locked (in use) or is no file.
    const auto removeIfFree = [&](const std::string& name) {
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT;
        struct stat st{};
        bool done = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (done && unlinkat(dirFd, name.c_str(), 0) != 0) done = errno == ENOENT;
        if (done) removed.push_back(name);
        close(fd);
        return done;
    };
    // Whether a stem's run is alive, looked at now rather than in the listing: an anchor made while the
    // folder was being read may be missing from it although its companions are not.
    std::vector<std::pair<std::string, bool>> alive;
    const auto isAlive = [&](const std::string& stem, const RunFilePattern& pattern) {
        for (const auto& [known, living] : alive)
            if (known == stem) return living;
        const bool living = !removeIfFree(stem + pattern.extension);
        alive.emplace_back(stem, living);
        return living;
    };
    for (const std::string& name : names) {
        for (const RunFilePattern& pattern : anchors) {
            const std::string stem = FileStem(name, pattern);
            if (stem.empty() || isAlive(stem, pattern) || name == stem + pattern.extension) continue;
            // A companion of a run that is gone, or an anchor a run never finished naming (which is
            // locked while the run still names it).
            removeIfFree(name);
        }
    }
    return removed;
}

}  // namespace platform
