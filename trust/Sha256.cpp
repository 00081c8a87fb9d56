#include "trust/Sha256.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace trust {

namespace {

// Three blocks of 128 KiB: one being filled, one waiting, one being hashed. Over loopback (the fastest
// network there is) the hash kept up as well as with four blocks of 256 KiB, which took 640 KiB more
// of the program's memory (measured with the download benchmark).
constexpr size_t kBlockSize = 128u * 1024u;
constexpr size_t kBlockCount = 3;

}  // namespace

std::optional<Sha256Digest> FileSha256(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return std::nullopt;
    TSha256 hash;
    std::vector<char> block(kBlockSize);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        hash.Update(block.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return hash.Final();
}

std::string DigestHex(const Sha256Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return hex;
}

std::optional<std::string> ParseSha256Hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    std::string lower(text);
    for (char& c : lower) {
        // isxdigit knows the ASCII hexadecimal digits only, in every locale.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// ---- TBackgroundSha256 ----

TBackgroundSha256::TBackgroundSha256() : blocks_(kBlockCount) {
    for (size_t i = 0; i < kBlockCount; ++i) {
        blocks_[i].bytes.resize(kBlockSize);
        if (i != current_) free_.push_back(i);
    }
    try {
        thread_ = std::thread(&TBackgroundSha256::HashLoop, this);
    } catch (const std::system_error&) {
        // No thread to be had: the hash is computed on the caller's thread, only slower.
    }
}

TBackgroundSha256::~TBackgroundSha256() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TBackgroundSha256::Append(const char* data, size_t size) {
    if (!thread_.joinable()) {
        hash_.Update(data, size);
        return;
    }
    while (size > 0) {
        Block& block = blocks_[current_];
        const size_t n = std::min(size, block.bytes.size() - block.used);
        // The current block belongs to this side alone until it is queued: no lock for the copy.
        std::memcpy(block.bytes.data() + block.used, data, n);
        block.used += n;
        data += n;
        size -= n;
        if (block.used == block.bytes.size()) {
            std::unique_lock<std::mutex> lock(mutex_);
            SubmitCurrent(lock);
        }
    }
}

void TBackgroundSha256::SubmitCurrent(std::unique_lock<std::mutex>& lock) {
    queued_.push_back(current_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
    blocks_[current_].used = 0;
}

void TBackgroundSha256::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return queued_.empty() && !hashing_; });
}

void TBackgroundSha256::Restart() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (thread_.joinable()) WaitUntilIdle(lock);
    blocks_[current_].used = 0;
    failed_ = false;
    hash_.Reset();
}

Sha256Digest TBackgroundSha256::Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (thread_.joinable()) {
        if (blocks_[current_].used > 0) SubmitCurrent(lock);
        WaitUntilIdle(lock);
    }
    if (failed_) throw std::runtime_error("The SHA-256 hash failed.");
    return hash_.Final();
}

void TBackgroundSha256::HashLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (stopping_) return;
        const size_t index = queued_.front();
        queued_.erase(queued_.begin());
        hashing_ = true;
        lock.unlock();
        bool ok = true;
        try {
            hash_.Update(blocks_[index].bytes.data(), blocks_[index].used);
        } catch (const std::exception&) {
            ok = false;
        }
        lock.lock();
        hashing_ = false;
        if (!ok) failed_ = true;
        free_.push_back(index);
        changed_.notify_all();
    }
}

}  // namespace trust
