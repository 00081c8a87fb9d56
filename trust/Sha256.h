#pragma once
// SHA-256 of a setup file, for comparing what arrived with the checksum the catalogue promises.
//
// TSha256 is the plain incremental hash (OpenSSL's EVP interface, which uses the processor's SHA
// instructions where it has them; on Windows the system's CNG, which uses them too). TBackgroundSha256
// feeds the same hash on a thread of its own, so that a download's worker only copies each block and
// goes on receiving while the hash is computed.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace trust {

using Sha256Digest = std::array<uint8_t, 32>;

// The 64 lower-case hexadecimal digits of a digest.
std::string DigestHex(const Sha256Digest& digest);

// A checksum as a catalogue writes it: exactly 64 hexadecimal digits in either case. Returns the digits
// in lower case, or nothing for any other text (an empty one included).
std::optional<std::string> ParseSha256Hex(std::string_view text);

// The SHA-256 of a whole file; nothing when it cannot be read.
std::optional<Sha256Digest> FileSha256(const std::string& fileName);

class TSha256 {
public:
    // Throws std::runtime_error when the library cannot provide the hash.
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void Update(const void* data, size_t size);
    // The digest of everything since construction or the last Reset; the hash then starts afresh.
    Sha256Digest Final();
    void Reset();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The hash of a stream of bytes, computed on a second thread while the caller goes on. Append copies
// the bytes into one of a few blocks and returns at once unless every block is still being hashed, so
// the caller's speed and the hash's overlap instead of adding up. Not for use from two threads at once;
// the inner thread is its own.
class TBackgroundSha256 {
public:
    TBackgroundSha256();
    ~TBackgroundSha256();
    TBackgroundSha256(const TBackgroundSha256&) = delete;
    TBackgroundSha256& operator=(const TBackgroundSha256&) = delete;

    void Append(const char* data, size_t size);
    // Forgets everything appended so far: the stream starts again from its first byte.
    void Restart();
    // The digest of everything appended since construction or the last Restart. Throws
    // std::runtime_error when the hash failed.
    Sha256Digest Finish();

private:
    struct Block {
        std::vector<char> bytes;
        size_t used = 0;
    };

    void HashLoop();
    void SubmitCurrent(std::unique_lock<std::mutex>& lock);
    void WaitUntilIdle(std::unique_lock<std::mutex>& lock);

    TSha256 hash_;
    std::vector<Block> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<size_t> free_;    // blocks ready to be filled
    std::vector<size_t> queued_;  // filled blocks, oldest first, waiting for the hash
    size_t current_ = 0;          // the block being filled by Append
    bool hashing_ = false;        // the thread is hashing a block outside the lock
    bool stopping_ = false;
    bool failed_ = false;
    std::thread thread_;          // empty when no thread could be had: Append then hashes itself
};

}  // namespace trust
