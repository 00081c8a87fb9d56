#pragma once
// When a transfer tries again after a failure that may go away by itself, and when it gives up: plain
// rules over times and counts, kept apart from the connection code so that they can be tested alone.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace download {

// The wait before the next try after `failuresInARow` failed tries (1 for the first failure): the first
// wait, doubled for each failure before it, never more than the longest: 1, 2, 4, 8, 16, 30, 30, ... s.
uint32_t RetryDelayMs(uint32_t failuresInARow, uint32_t firstMs, uint32_t longestMs);

// A Retry-After header's value as a wait in milliseconds: delta-seconds ("120") or an HTTP date, taken
// against now (a date in the past is a wait of 0). Nothing when the value is neither.
std::optional<uint64_t> RetryAfterMs(std::string_view value, std::time_t now);

// The give-up span of a transfer: it ends once `span` has passed in which the file did not grow by
// `step` bytes past the most it has ever held. A server that sends the file again from its start on
// every try, or trickles, therefore cannot keep the transfer going for ever, while one that is merely
// away for a while gets the whole span to come back.
class TProgressWindow {
public:
    using Clock = std::chrono::steady_clock;

    TProgressWindow(Clock::duration span, uint64_t step, Clock::time_point start)
        : span_(span), step_(step), markTime_(start) {}

    // The file holds `held` bytes now.
    void Held(uint64_t held, Clock::time_point now) {
        if (held >= markBytes_ + step_) {
            markBytes_ = held;
            markTime_ = now;
        }
    }
    // Starts the span again from now, as after a pause the user caused (a question on screen).
    void Restart(Clock::time_point now) { markTime_ = now; }

    Clock::time_point Deadline() const { return markTime_ + span_; }
    bool Expired(Clock::time_point now) const { return now >= Deadline(); }
    // When the file last grew past its mark.
    Clock::time_point LastGrowth() const { return markTime_; }

private:
    Clock::duration span_;
    uint64_t step_;
    Clock::time_point markTime_;
    uint64_t markBytes_ = 0;
};

}  // namespace download
