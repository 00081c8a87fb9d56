#pragma once
// Byte streams that pictures are read from: a position that can be set, and reads from it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

class TStream {
public:
    virtual ~TStream() = default;
    // Copies up to count bytes from the current position into buffer and moves past them; returns how
    // many were copied, fewer than count only at the end of the stream.
    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual int64_t Position() const = 0;
    // Positions beyond the end are allowed and read nothing; negative positions count as 0.
    virtual void SetPosition(int64_t position) = 0;
    virtual int64_t Size() const = 0;
};

// A read-only stream over bytes that outlive it (a resource of the program, a test's buffer).
class TMemoryStream : public TStream {
public:
    explicit TMemoryStream(std::span<const uint8_t> data) : data_(data) {}

    size_t Read(void* buffer, size_t count) override {
        if (position_ >= data_.size()) return 0;
        const size_t n = std::min(count, data_.size() - position_);
        if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return n;
    }
    int64_t Position() const override { return static_cast<int64_t>(position_); }
    void SetPosition(int64_t position) override { position_ = position < 0 ? 0 : static_cast<size_t>(position); }
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }

private:
    std::span<const uint8_t> data_;
    size_t position_ = 0;
};
