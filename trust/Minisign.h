#pragma once
// Reading and checking minisign signatures, the format in which the publisher signs the update catalogue
// with the real `minisign` tool.
//
// A public key is the single base64 line minisign prints ("RW..."), or the whole .pub file:
//
//   untrusted comment: minisign public key 9FF9976621AD5A8F
//   RWSPWq0hZpf5n+ANCley7sipSpKQCmc+gvkfSveigR/7bJw2u9eh+nLk
//
// A signature file has four lines: an untrusted comment, the base64 signature of the file's bytes (or of
// their BLAKE2b-512 hash), a "trusted comment: " line, and the base64 signature of the first signature's
// bytes followed by the trusted comment's text. Only the trusted comment is covered by the key; the
// untrusted one is never looked at beyond its prefix.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trust {

// Eight bytes that name a key pair; a signature carries the id of the key that made it.
using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<unsigned char, 32> key{};  // the Ed25519 public key
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": made over the BLAKE2b-512 hash of the file; "Ed": over the file itself
    MinisignKeyId keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: ", without the line ending
    std::array<unsigned char, 64> globalSignature{};  // over signature followed by trustedComment
};

// Null when the text is neither a key line nor a .pub file's contents, or the key is not an Ed25519 one.
// White space around the text is allowed; lines may end in "\n" or "\r\n".
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text);

// Null when the text is not exactly the four lines of a signature file (the last line ending may be
// missing; "\r\n" is accepted), a line lacks its prefix, the base64 is broken or of the wrong length,
// or the algorithm is neither "Ed" nor "ED".
std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text);

// Which of the checks a signature failed, in the order they are made.
enum class MinisignFailure {
    None,
    CryptoUnavailable,       // the signature library could not start
    OtherKey,                // the key ids differ: signed with a key we do not trust
    ContentMismatch,         // the signature does not cover these bytes
    TrustedCommentMismatch,  // the trusted comment (or its signature) was altered
};

struct MinisignVerdict {
    MinisignFailure failure = MinisignFailure::None;
    std::string reason;  // short English for a publisher's terminal; empty when the signature holds

    bool ok() const { return failure == MinisignFailure::None; }
};

// Checks that the key made the signature, that the signature covers content, and that the trusted
// comment is the one signed with it. The trusted comment can be relied on only when this says ok.
MinisignVerdict VerifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                               std::string_view content);

// The value of the first tab-separated "name:value" field of a trusted comment whose name is exactly
// name; null when there is none. The value runs to the next tab and may itself hold colons.
std::optional<std::string> TrustedCommentField(std::string_view comment, std::string_view name);

// A key id as minisign shows it: the id read as a little-endian number, in upper-case hexadecimal without
// leading zeros (so a publisher can match it against the comment in their .pub file).
std::string MinisignKeyIdText(const MinisignKeyId& keyId);

}  // namespace trust
