/*
 * Provides a monotonic millisecond tick count and a sleep that keeps waiting through signal
 * interruptions.
 */
#include "platform/Ticks.h"

#include <cerrno>
#include <ctime>

namespace platform {

uint64_t SystemTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds become whole milliseconds, e.g. 2 s plus 500000000 ns gives 2500.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void Sleep(uint32_t milliseconds) {
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left back into request, so each retry after EINTR sleeps
    // only the remainder.
    while (nanosleep(&request, &request) == -1 && errno == EINTR) {
    }
}

}  // namespace platform
