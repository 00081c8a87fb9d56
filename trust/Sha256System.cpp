// The incremental SHA-256 from the system's own cryptography, on the systems where the program does not
// link OpenSSL (Windows, where libcurl uses the system's own TLS): the system's hash uses the
// processor's SHA instructions, which a portable library's code does not.
#include "trust/Sha256.h"

#include "platform/SystemSha256.h"

namespace trust {

struct TSha256::Context {
    platform::TSystemSha256 hash;
};

TSha256::TSha256() : context_(std::make_unique<Context>()) {}

TSha256::~TSha256() = default;

void TSha256::Reset() { context_ = std::make_unique<Context>(); }

void TSha256::Update(const void* data, size_t size) {
    if (size > 0) context_->hash.Update(data, size);
}

Sha256Digest TSha256::Final() { return context_->hash.Final(); }

}  // namespace trust
