#pragma once
// The file a download writes, as the operating system holds it: the system half of the download
// service's output, one implementation per system. The download service collects the bytes into
// blocks; this only creates, writes, empties and removes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/HeldFile.h"

namespace platform {

class TTargetFile {
public:
    TTargetFile() = default;
    TTargetFile(const TTargetFile&) = delete;
    TTargetFile& operator=(const TTargetFile&) = delete;
    // A file still open when its owner goes was never finished: it is removed.
    ~TTargetFile() {
        if (IsOpen()) Remove();
    }

    // Creates the file, or empties an existing one, for writing. No link is followed: the name is
    // the file to write, never a pointer to another one.
    bool Create(const std::string& fileName);
    // Empties the file: the next write goes to its first byte.
    bool Truncate();
    // Writes all of the bytes, or fails.
    bool Write(const char* data, size_t size);
    // Closes the file, keeping it; false when the system reports that its content did not all arrive.
    // With hold, the file is held there as it is closed (POSIX: before the writer lets go; Windows: right
    // after, as the two may not share it), and only if it is still the file written: see hold->IsHeld().
    bool Close(THeldFile* hold = nullptr);
    // Closes the file when it is open and removes it, also after a failed Close.
    void Remove();

    bool IsOpen() const { return handle_ != kNone; }
    const std::string& Name() const { return name_; }
    // The file that Create opened, as it was written.
    const TFileIdentity& Identity() const { return identity_; }
    // The system's code for the last failure.
    int Error() const { return error_; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;  // a file descriptor on POSIX, a file handle on Windows
    int error_ = 0;
    std::string name_;
    TFileIdentity identity_;
};

// Free bytes for this user on the volume that holds the file's folder; 0 when unknown.
uint64_t FreeBytesBeside(const std::string& fileName);

// Whether a system error code says the disk or the user's quota is full.
bool IsDiskFullError(int systemError);

}  // namespace platform
