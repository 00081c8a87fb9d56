#pragma once
// SHA-256 from the system's own cryptography, where the program takes it from there: Windows' CNG
// (bcrypt), which uses the processor's SHA instructions where it has them. Elsewhere the program hashes
// with OpenSSL, and this class is not built.
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

class TSystemSha256 {
public:
    // Throws std::runtime_error when the system cannot provide the hash.
    TSystemSha256();
    ~TSystemSha256();
    TSystemSha256(const TSystemSha256&) = delete;
    TSystemSha256& operator=(const TSystemSha256&) = delete;

    // Throws std::runtime_error when the system fails to hash (it does not, short of running out of
    // memory).
    void Update(const void* data, size_t size);
    // The digest of everything since construction or the last one; the hash then starts afresh.
    std::array<uint8_t, 32> Final();

private:
    void Start();

    void* hash_ = nullptr;  // the system's hash object
};

}  // namespace platform
