#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Ticks.h"

namespace platform {

TFileLock::TFileLock(const std::string& path, uint32_t timeoutMs) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    handle_ = fd;
    // Polled rather than waited for in flock: a wait that never ends would hang the program's start.
    const uint64_t start = GetTickCount64();
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (GetTickCount64() - start >= timeoutMs) return;
        Sleep(5);
    }
}

TFileLock::~TFileLock() {
    // Closing the descriptor releases the lock; the file stays for the next program to lock.
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

}  // namespace platform
