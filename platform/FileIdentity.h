#pragma once
// Which file a name stood for at a given moment: two names, or one name at two moments, lead to the same
// file exactly when their identities are equal.
#include <cstdint>

namespace platform {

struct TFileIdentity {
    uint64_t volume = 0;  // the device on POSIX, the volume's serial number on Windows
    uint64_t file = 0;    // the inode on POSIX, the file index on Windows
    bool known = false;   // false: nothing was looked at, and no file has this identity

    friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};

}  // namespace platform
