#include "platform/SystemSha256.h"

#include "platform/win32/Windows.h"

#include <bcrypt.h>

#include <limits>
#include <stdexcept>

namespace platform {

namespace {

[[noreturn]] void Unavailable() { throw std::runtime_error("The SHA-256 hash is not available."); }

// The system's SHA-256 provider, opened once for the whole run and shared by every hash: opening it is
// the costly part, and a provider handle may be used from several threads at once.
BCRYPT_ALG_HANDLE Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
        return opened;
    }();
    if (provider == nullptr) Unavailable();
    return provider;
}

}  // namespace

TSystemSha256::TSystemSha256() { Start(); }

TSystemSha256::~TSystemSha256() {
    if (hash_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
}

void TSystemSha256::Start() {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The system keeps the hash object's memory itself (no buffer given).
    if (!BCRYPT_SUCCESS(BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0))) Unavailable();
    hash_ = hash;
}

void TSystemSha256::Update(const void* data, size_t size) {
    auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
    while (size > 0) {
        // The system takes at most 4 GiB less one byte at a time.
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, std::numeric_limits<ULONG>::max()));
        if (!BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), bytes, piece, 0))) Unavailable();
        bytes += piece;
        size -= piece;
    }
}

std::array<uint8_t, 32> TSystemSha256::Final() {
    std::array<uint8_t, 32> digest{};
    const bool finished = BCRYPT_SUCCESS(
        BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest.data(), static_cast<ULONG>(digest.size()), 0));
    // A finished hash takes no more data: the next one is a new object.
    BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
    hash_ = nullptr;
    Start();
    if (!finished) Unavailable();
    return digest;
}

}  // namespace platform
