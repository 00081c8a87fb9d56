#pragma once
// An exclusive lock between the programs of one user, on a small file kept for nothing else, for what
// must be read, compared and written back as one step (the newest accepted catalogue's timestamp): two
// programs started together take turns instead of each writing what it read before the other wrote.
// The system releases the lock when the process ends, however it ends.
#include <cstdint>
#include <string>

namespace platform {

class TFileLock {
public:
    // Opens the lock file (created private to the user when missing) and waits up to timeoutMs for the
    // lock. Held() says whether it was had: a file that cannot be made, or a lock another program keeps
    // past the wait, leave it unheld.
    TFileLock(const std::string& path, uint32_t timeoutMs);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    bool Held() const { return held_; }

private:
    intptr_t handle_ = -1;  // the descriptor on POSIX, the file's handle on Windows
    bool held_ = false;
};

}  // namespace platform
