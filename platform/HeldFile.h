#pragma once
// A file the program has checked and is about to use (the setup file once its checksum matched), held
// open from the check until its installer has started, so that what runs is what was checked.
//
// On Windows the file is held for reading and shared with readers only: while it is held nobody can
// write to it, remove it or rename it (the system refuses with a sharing violation), and a program can
// still be started from it. POSIX has no such sharing rule: there the file is held through a read-only
// descriptor, and its name is checked to still lead to the held file right before each use
// (NameStillLeadsHere); the program's private folder lets nobody but the user in.
#include <cstdint>
#include <string>

#include "platform/FileIdentity.h"

namespace platform {

class THeldFile {
public:
    THeldFile() = default;
    ~THeldFile() { Release(); }
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;

    // Opens the named file and holds it. A link is not followed and a folder is refused. When written
    // is known (the identity the file had while it was written), the file must still be that one: a
    // file put in its place is refused and Replaced() tells so. False on failure, with Error() the
    // system's code (0 for a replaced file); nothing is held then.
    bool Hold(const std::string& fileName, const TFileIdentity& written = {});
    // Lets go of the file; it can be removed afterwards. Harmless when nothing is held.
    void Release();

    bool IsHeld() const { return handle_ != kNone; }
    const std::string& Name() const { return name_; }
    const TFileIdentity& Identity() const { return identity_; }
    // Whether the name still leads to the held file: false once it has been removed, renamed, or
    // replaced by another file or a link since it was held.
    bool NameStillLeadsHere() const;

    bool Replaced() const { return replaced_; }
    int Error() const { return error_; }
    // The descriptor on POSIX, the handle on Windows; for the platform layer's own use.
    intptr_t Native() const { return handle_; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
    std::string name_;
    TFileIdentity identity_;
    bool replaced_ = false;
    int error_ = 0;
};

}  // namespace platform
