// The incremental SHA-256 from libsodium, for the systems where the program does not link OpenSSL
// (Windows, where libcurl uses the system's own TLS).
#include "trust/Sha256.h"

#include <sodium.h>

#include <stdexcept>

namespace trust {

struct TSha256::Context {
    crypto_hash_sha256_state state;
};

TSha256::TSha256() : context_(std::make_unique<Context>()) {
    if (sodium_init() < 0) throw std::runtime_error("The SHA-256 hash is not available.");
    Reset();
}

TSha256::~TSha256() = default;

void TSha256::Reset() { crypto_hash_sha256_init(&context_->state); }

void TSha256::Update(const void* data, size_t size) {
    if (size > 0) crypto_hash_sha256_update(&context_->state, static_cast<const unsigned char*>(data), size);
}

Sha256Digest TSha256::Final() {
    static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Sha256Digest>);
    Sha256Digest digest{};
    crypto_hash_sha256_final(&context_->state, digest.data());
    Reset();
    return digest;
}

}  // namespace trust
