#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/Errors.h"

namespace platform {

namespace {

bool Fail(int code) {
    SetLastError(code);
    return false;
}

// Makes sure the directory exists, is a real directory (not a link) owned by this user and closed to
// everybody else. Returns 0 or the error code.
int EnsurePrivateDirectory(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != geteuid()) return EPERM;
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return errno;
    return 0;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool DeleteFile(const std::string& fileName) {
    if (unlink(fileName.c_str()) != 0) return Fail(errno);
    return true;
}

bool FileExists(const std::string& fileName) {
    struct stat st{};
    return stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CopyFile(const std::string& existingFileName, const std::string& newFileName) {
    // Copy beside the target first and rename over it, so that a failed copy never leaves a
    // half-written file under the chosen name.
    namespace fs = std::filesystem;
    std::string partial = newFileName + ".partXXXXXX";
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

std::string GetTempPath() {
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    char resolved[PATH_MAX];
    if (realpath(base, resolved) == nullptr) throw std::system_error(errno, std::generic_category(), base);
    std::string dir = std::string(resolved);
    if (dir.empty() || dir.back() != PathDelim) dir += PathDelim;
    dir += "pelidrov-" + std::to_string(geteuid());
    if (int code = EnsurePrivateDirectory(dir)) throw std::system_error(code, std::generic_category(), dir);
    return dir + PathDelim;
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
