#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/Errors.h"
#include "platform/Ticks.h"
#include "platform/posix/Folders.h"

extern char** environ;

namespace platform {

namespace {

// One look at the process without blocking: true once it has ended (and it is then reaped).
bool HasEnded(ProcessHandle& process) {
    if (process.ended) return true;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(process.native, &status, WNOHANG);
        if (result == process.native) {
            process.ended = true;
            if (WIFEXITED(status)) process.exitCode = WEXITSTATUS(status);
            else if (WIFSIGNALED(status)) process.exitCode = 128 + WTERMSIG(status);
            return true;
        }
        if (result == 0) return false;
        if (errno == EINTR) continue;
        // ECHILD: the process is no child to wait for any more (reaped elsewhere, or SIGCHLD ignored so
        // the system reaps it). It has ended once it no longer exists.
        if (kill(process.native, 0) == 0 || errno == EPERM) return false;
        process.ended = true;
        return true;
    }
}

// The folder a started program works in: a folder's descriptor, else a folder's name, else (neither)
// this program's own working folder.
struct WorkingFolder {
    int fd = -1;
    std::string path;
};

class SpawnSettings {
public:
    explicit SpawnSettings(const WorkingFolder& folder) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // Into its folder first, while the folder's descriptor is still open in the new process.
        if (folder.fd >= 0)
            posix_spawn_file_actions_addfchdir_np(&actions_, folder.fd);
        else if (!folder.path.empty())
            posix_spawn_file_actions_addchdir_np(&actions_, folder.path.c_str());
        // The installer gets a clean start: no descriptors of this program beyond the standard three,
        // no signals blocked, and the usual signals at their default actions.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

bool ParametersAccepted(std::string_view parameters) { return SplitParameters(parameters).has_value(); }

namespace {

// Starts the file, whose name must not be relative when the program gets a working folder of its own.
bool Spawn(const std::string& fileName, const std::string& parameters, const WorkingFolder& folder,
           ProcessHandle& process) {
    std::optional<std::vector<std::string>> split = SplitParameters(parameters);
    if (!split) {
        // A quote left open: no arguments can be made of it that the caller meant.
        SetLastError(EINVAL);
        return false;
    }
    std::vector<std::string> arguments = std::move(*split);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(fileName.c_str()));
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const SpawnSettings settings(folder);
    pid_t pid = -1;
    // posix_spawn reports a failing exec (ENOEXEC, EACCES, ...) as its result, so a file that is no
    // program the system can run is a failed start, not a process that ends at once.
    int result = posix_spawn(&pid, fileName.c_str(), settings.Actions(), settings.Attributes(), argv.data(), environ);
    // A file that was just written may still be open for writing for a moment (a descriptor that a
    // process started meanwhile inherited): the system then refuses to run it. Try again briefly.
    for (int attempt = 0; result == ETXTBSY && attempt < 20; ++attempt) {
        Sleep(50);
        result = posix_spawn(&pid, fileName.c_str(), settings.Actions(), settings.Attributes(), argv.data(), environ);
    }
    if (result != 0) {
        SetLastError(result);
        return false;
    }
    process.native = pid;
    return true;
}

}  // namespace

bool ShellExecuteOpen(const std::string& fileName, const std::string& parameters, ProcessHandle& process) {
    process = ProcessHandle{};
    struct stat st{};
    if (stat(fileName.c_str(), &st) != 0) {
        SetLastError(errno);
        return false;
    }
    // A downloaded file carries no execute bit. If it cannot be set (a file of another user), the start
    // below tells whether the file runs anyway.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0) chmod(fileName.c_str(), (st.st_mode & 07777) | S_IXUSR);
    return Spawn(fileName, parameters, WorkingFolder{}, process);
}

HeldStart ShellExecuteHeld(const THeldFile& file, const std::string& parameters, ProcessHandle& process) {
    process = ProcessHandle{};
    if (!file.IsHeld()) {
        SetLastError(EBADF);
        return HeldStart::Failed;
    }
    // The system runs a program by its name, and a name can be pointed at another file at any time: the
    // last look at it comes right before the start.
    if (!file.NameStillLeadsHere()) return HeldStart::Replaced;
    // The execute bit goes on the held file itself, never on whatever the name might lead to.
    const int fd = static_cast<int>(file.Native());
    struct stat st{};
    if (fstat(fd, &st) == 0 && (st.st_mode & S_IXUSR) == 0) fchmod(fd, (st.st_mode & 07777) | S_IXUSR);

    std::string name = file.Name();
    if (std::error_code ignored; name.empty() || name[0] != '/') name = std::filesystem::absolute(name, ignored).string();
    WorkingFolder folder;
    if (const folders::Place place = folders::Locate(name); place.dirFd != AT_FDCWD) {
        folder.fd = place.dirFd;
    } else {
        const size_t slash = name.find_last_of('/');
        folder.path = slash == 0 ? std::string("/") : name.substr(0, slash);
    }
    return Spawn(name, parameters, folder, process) ? HeldStart::Started : HeldStart::Failed;
}

uint32_t WaitForSingleObject(ProcessHandle& process, uint32_t timeoutMs) {
    if (!process.Valid()) {
        SetLastError(EINVAL);
        return WAIT_FAILED;
    }
    const uint64_t start = SystemTicks();
    for (;;) {
        if (HasEnded(process)) return WAIT_OBJECT_0;
        const uint64_t elapsed = SystemTicks() - start;
        if (elapsed >= timeoutMs) return WAIT_TIMEOUT;
        // Short steps: the end is seen within a few milliseconds at little cost.
        Sleep(static_cast<uint32_t>(std::min<uint64_t>(timeoutMs - elapsed, 2)));
    }
}

void CloseHandle(ProcessHandle& process) {
    if (process.Valid() && !HasEnded(process)) {
        // The process goes on running. Something must still collect its exit status, or it would
        // stay behind as a zombie until this program ends: a small thread that waits for it.
        const pid_t pid = process.native;
        try {
            std::thread([pid] {
                int status = 0;
                while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the zombie stays until the program ends, which is harmless.
        }
    }
    process = ProcessHandle{};
}

}  // namespace platform
