#pragma once
// A frame timer the test fires by hand, and a clock the test sets.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "widgets/GifRenderer.h"

struct FakeTimerLog {
    std::vector<uint32_t> Intervals;  // one entry per Start
    int Stops = 0;
    bool Destroyed = false;
    std::function<void()> Pending;    // what a firing would call
    std::function<void()> OnDestroy;  // called from the timer's destructor

    // Fires the pending call as the window system would: once.
    bool Fire() {
        if (!Pending) return false;
        auto call = std::move(Pending);
        Pending = nullptr;
        call();
        return true;
    }
};

class FakeTimer : public TFrameTimer {
public:
    explicit FakeTimer(std::shared_ptr<FakeTimerLog> log) : log_(std::move(log)) {}
    ~FakeTimer() override {
        log_->Destroyed = true;
        log_->Pending = nullptr;
        if (log_->OnDestroy) log_->OnDestroy();
    }
    void Start(uint32_t intervalMs, std::function<void()> onFire) override {
        log_->Intervals.push_back(intervalMs);
        log_->Pending = std::move(onFire);
    }
    void Stop() override {
        ++log_->Stops;
        log_->Pending = nullptr;
    }

private:
    std::shared_ptr<FakeTimerLog> log_;
};

// A clock that moves only when told; a draw can be made to "take" time by a step per reading.
struct FakeClock {
    uint64_t Now = 1000;
    uint64_t StepPerRead = 0;
    TMillisecondClock Function() {
        return [this] {
            const uint64_t value = Now;
            Now += StepPerRead;
            return value;
        };
    }
};
