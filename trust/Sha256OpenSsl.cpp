// The incremental SHA-256 from OpenSSL's EVP interface, which uses the processor's SHA instructions
// where it has them.
#include "trust/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace trust {

struct TSha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    EVP_MD* md = nullptr;
    ~Context() {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
};

TSha256::TSha256() : context_(std::make_unique<Context>()) {
    // Fetched once: an explicit fetch spares the library a look-up on every Reset.
    context_->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    context_->ctx = EVP_MD_CTX_new();
    if (!context_->md || !context_->ctx) throw std::runtime_error("The SHA-256 hash is not available.");
    Reset();
}

TSha256::~TSha256() = default;

void TSha256::Reset() {
    if (EVP_DigestInit_ex(context_->ctx, context_->md, nullptr) != 1)
        throw std::runtime_error("The SHA-256 hash could not be started.");
}

void TSha256::Update(const void* data, size_t size) {
    if (size > 0 && EVP_DigestUpdate(context_->ctx, data, size) != 1)
        throw std::runtime_error("The SHA-256 hash failed.");
}

Sha256Digest TSha256::Final() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("The SHA-256 hash failed.");
    Reset();
    return digest;
}

}  // namespace trust
