#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/Errors.h"
#include "platform/posix/Folders.h"

namespace platform {

const char PathDelim = '/';
const std::string_view PathDelimiters = "/";
const std::string_view InvalidFileNameChars = "/";

namespace {

bool Fail(int code) {
    SetLastError(code);
    return false;
}

// Makes sure the directory exists, is a real directory (not a link) owned by this user and closed to
// everybody else, and works in it through its descriptor from then on. Returns 0 or the error code.
int EnsurePrivateDirectory(const std::string& dir) { return folders::EnsurePrivate(dir); }

// The fresh folder of a run whose usual temporary folder was squatted; removed when the program ends.
struct FreshFolder {
    std::string path;
    ~FreshFolder() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
FreshFolder freshFolder;
std::mutex freshFolderMutex;

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool DeleteFile(const std::string& fileName) {
    if (folders::Unlink(fileName) != 0) return Fail(errno);
    return true;
}

bool FileExists(const std::string& fileName) {
    struct stat st{};
    return folders::Stat(fileName, st) == 0 && !S_ISDIR(st.st_mode);
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
    if (folders::Rename(oldName, newName) != 0) return Fail(errno);
    return true;
}

bool MarkDownloadOrigin(const std::string& fileName, const std::string& url) {
    // The attribute freedesktop.org names for a file's origin; file systems without user attributes
    // (some tmpfs, vfat) refuse it, and the copy stays as good as before.
    return setxattr(fileName.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) == 0;
}

bool CopyFile(const std::string& existingFileName, const std::string& newFileName) {
    // Copy beside the target first and rename over it, so that a failed copy never leaves a
    // half-written file under the chosen name. The copy's own name is short, so that it fits the file
    // system's limit however long the target's name is.
    namespace fs = std::filesystem;
    const size_t slash = newFileName.find_last_of(PathDelim);
    std::string partial = (slash == std::string::npos ? std::string() : newFileName.substr(0, slash + 1)) +
                          ".pelidrov-copy-XXXXXX";
    std::vector<char> pattern(partial.begin(), partial.end());
    pattern.push_back('\0');
    int fd = mkstemp(pattern.data());
    if (fd < 0) return Fail(errno);
    close(fd);
    partial.assign(pattern.data());
    std::error_code ec;
    fs::copy_file(existingFileName, partial, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        // mkstemp made the file private; give the copy the permissions of a normally created file.
        mode_t mask = umask(0);
        umask(mask);
        struct stat st{};
        if (stat(existingFileName.c_str(), &st) == 0) chmod(partial.c_str(), (st.st_mode & 0777) & ~mask);
        if (rename(partial.c_str(), newFileName.c_str()) == 0) return true;
        ec.assign(errno, std::generic_category());
    }
    unlink(partial.c_str());
    return Fail(ec.value() ? ec.value() : EIO);
}

bool ReplaceFileContent(const std::string& fileName, std::string_view content) {
    std::string fresh = fileName + ".new-XXXXXX";
    const int fd = mkstemp(fresh.data());
    if (fd < 0) return Fail(errno);
    bool ok = true;
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t written = write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR) continue;
        ok = written > 0;
        if (ok) done += static_cast<size_t>(written);
    }
    int code = ok ? 0 : errno;
    if (ok && fsync(fd) != 0) code = errno, ok = false;
    if (close(fd) != 0 && ok) code = errno, ok = false;
    if (ok && rename(fresh.c_str(), fileName.c_str()) != 0) code = errno, ok = false;
    if (ok) return true;
    unlink(fresh.c_str());
    return Fail(code ? code : EIO);
}

std::string GetTempPath() {
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    char resolved[PATH_MAX];
    if (realpath(base, resolved) == nullptr) throw std::system_error(errno, std::generic_category(), base);
    std::string dir = std::string(resolved);
    if (dir.empty() || dir.back() != PathDelim) dir += PathDelim;
    dir += "pelidrov-" + std::to_string(geteuid());

    std::lock_guard<std::mutex> lock(freshFolderMutex);
    // Once the usual folder has been found squatted, this run keeps to its own fresh one.
    if (!freshFolder.path.empty() && freshFolder.path.compare(0, dir.size() + 1, dir + "-") == 0 &&
        EnsurePrivateDirectory(freshFolder.path) == 0)
        return freshFolder.path + PathDelim;
    const int code = EnsurePrivateDirectory(dir);
    if (code == 0) return dir + PathDelim;
    // Not ours and not to be made ours: leave it to whoever made it, and work beside it.
    std::string pattern = dir + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(code, std::generic_category(), dir);
    if (int fresh = EnsurePrivateDirectory(pattern)) throw std::system_error(fresh, std::generic_category(), pattern);
    freshFolder.path = pattern;
    return freshFolder.path + PathDelim;
}

std::string GetSetupTempPath() {
    const std::string temp = GetTempPath();
    struct statvfs st{};
    if (statvfs(temp.c_str(), &st) != 0 || (st.f_flag & ST_NOEXEC) == 0) return temp;
    // A setup file there could not be run: keep it in the user's cache instead.
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == PathDelim) {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == PathDelim) {
        cache = std::string(home) + "/.cache";
    } else {
        return temp;  // no cache to turn to: the run fails where it would have anyway
    }
    std::error_code ignored;
    std::filesystem::create_directories(cache, ignored);
    const std::string dir = cache + "/pelidrov";
    if (int code = EnsurePrivateDirectory(dir)) throw std::system_error(code, std::generic_category(), dir);
    return dir + PathDelim;
}

std::string UserDownloadsFolder() {
    const char* homeText = std::getenv("HOME");
    const std::string home = homeText != nullptr && homeText[0] == PathDelim ? homeText : "/";
    const auto isFolder = [](const std::string& path) {
        struct stat st{};
        return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string dirsFile = (config != nullptr && config[0] == PathDelim ? std::string(config) : home + "/.config") +
                                 "/user-dirs.dirs";
    // Lines of the form XDG_DOWNLOAD_DIR="$HOME/Downloads" or ="/absolute/path"; the last one counts.
    std::string configured;
    std::ifstream in(dirsFile);
    for (std::string line; std::getline(in, line);) {
        static const std::string key = "XDG_DOWNLOAD_DIR=\"";
        if (line.compare(0, key.size(), key) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == PathDelim))
            value = home + value.substr(5);
        if (!value.empty() && value[0] == PathDelim) configured = value;
    }
    if (isFolder(configured)) return configured;
    if (isFolder(home + "/Downloads")) return home + "/Downloads";
    return home;
}

std::string UserStateFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == PathDelim) return state;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return (std::filesystem::path(home) / ".local" / "state").string();
}

std::string UserLogFolder() {
    const std::string state = UserStateFolder();
    return state.empty() ? std::string() : (std::filesystem::path(state) / "pelidrov" / "logs").string();
}

bool GetTempFileName(const std::string& directory, const std::string& prefix, std::string& fileName) {
    fileName.clear();
    std::string templ = directory + prefix + "XXXXXX.tmp";
    std::vector<char> pattern(templ.begin(), templ.end());
    pattern.push_back('\0');
    int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) return Fail(errno);
    close(fd);
    fileName.assign(pattern.data());
    return true;
}

}  // namespace platform
