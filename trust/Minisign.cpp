#include "trust/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace trust {

namespace {

static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == 32 && crypto_sign_ed25519_BYTES == 64,
              "minisign's keys and signatures are Ed25519's sizes");
static_assert(crypto_generichash_BYTES_MAX == 64, "prehashed signatures cover a 64-byte BLAKE2b-512 hash");

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The signing algorithms as the first two bytes of a key or signature name them.
constexpr std::string_view kPlainAlgorithm = "Ed";      // over the bytes themselves
constexpr std::string_view kPrehashedAlgorithm = "ED";  // over their BLAKE2b-512 hash

// Decodes standard base64 with padding into exactly out.size() bytes. Anything else in the text (white
// space included), or a different length, is a failure.
template <std::size_t N>
bool DecodeBase64(std::string_view text, std::array<unsigned char, N>& out) {
    if (text.empty()) return false;
    std::size_t length = 0;
    // With no place for the end of the decoded text, libsodium refuses text with anything after the base64;
    // a text that decodes to more than N bytes does not fit and is refused too.
    const int status = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                                         nullptr, sodium_base64_VARIANT_ORIGINAL);
    return status == 0 && length == N;
}

std::string_view AlgorithmOf(const unsigned char* bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes), 2);
}

// The lines of a text, each without its "\n" or "\r\n". A final line ending adds no empty line.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimAsciiSpace(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
    return text;
}

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

MinisignVerdict Failed(MinisignFailure failure, std::string reason) { return {failure, std::move(reason)}; }

}  // namespace

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text) {
    text = TrimAsciiSpace(text);
    std::string_view keyLine = text;
    if (text.starts_with(kUntrustedPrefix)) {
        // A whole .pub file: the comment line and the key line, nothing more.
        const std::vector<std::string_view> lines = Lines(text);
        if (lines.size() != 2) return std::nullopt;
        keyLine = lines[1];
    }
    std::array<unsigned char, 2 + 8 + 32> blob{};
    if (!DecodeBase64(keyLine, blob)) return std::nullopt;
    // Keys are always Ed25519 ones; "ED" names only a way of signing, never a key.
    if (AlgorithmOf(blob.data()) != kPlainAlgorithm) return std::nullopt;
    MinisignPublicKey key;
    std::copy_n(blob.begin() + 2, key.keyId.size(), key.keyId.begin());
    std::copy_n(blob.begin() + 2 + key.keyId.size(), key.key.size(), key.key.begin());
    return key;
}

std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text) {
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.size() != 4) return std::nullopt;
    if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;

    std::array<unsigned char, 2 + 8 + 64> blob{};
    if (!DecodeBase64(lines[1], blob)) return std::nullopt;
    MinisignSignature signature;
    const std::string_view algorithm = AlgorithmOf(blob.data());
    if (algorithm == kPrehashedAlgorithm) {
        signature.prehashed = true;
    } else if (algorithm != kPlainAlgorithm) {
        return std::nullopt;
    }
    std::copy_n(blob.begin() + 2, signature.keyId.size(), signature.keyId.begin());
    std::copy_n(blob.begin() + 2 + signature.keyId.size(), signature.signature.size(), signature.signature.begin());

    signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    if (!DecodeBase64(lines[3], signature.globalSignature)) return std::nullopt;
    return signature;
}

MinisignVerdict VerifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                               std::string_view content) {
    // sodium_init picks the fastest code for this processor; it is safe to call again and from any thread.
    if (sodium_init() < 0) {
        return Failed(MinisignFailure::CryptoUnavailable, "the signature library could not be started");
    }
    if (signature.keyId != key.keyId) {
        return Failed(MinisignFailure::OtherKey, "the signature was made with another key (key id " +
                                                     MinisignKeyIdText(signature.keyId) + ", expected " +
                                                     MinisignKeyIdText(key.keyId) + ")");
    }

    bool contentMatches = false;
    if (signature.prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        contentMatches =
            crypto_generichash(hash.data(), hash.size(), Bytes(content), content.size(), nullptr, 0) == 0 &&
            crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) == 0;
    } else {
        contentMatches = crypto_sign_verify_detached(signature.signature.data(), Bytes(content), content.size(),
                                                     key.key.data()) == 0;
    }
    if (!contentMatches) return Failed(MinisignFailure::ContentMismatch, "the signature does not match the file");

    // The global signature binds the trusted comment to this very signature, so neither can be swapped
    // for one taken from another signed file.
    std::string signedText(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signedText += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(), Bytes(signedText), signedText.size(),
                                    key.key.data()) != 0) {
        return Failed(MinisignFailure::TrustedCommentMismatch, "the trusted comment's signature does not match");
    }
    return {};
}

std::optional<std::string> TrustedCommentField(std::string_view comment, std::string_view name) {
    while (true) {
        const std::size_t end = comment.find('\t');
        const std::string_view field = comment.substr(0, end);
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
            return std::string(field.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(end + 1);
    }
}

std::string MinisignKeyIdText(const MinisignKeyId& keyId) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) {
        text += digits[*byte >> 4];
        text += digits[*byte & 0x0F];
    }
    // minisign prints the number without leading zeros; so do we, or the ids would not match by eye.
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

}  // namespace trust
