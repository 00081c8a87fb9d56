#include "platform/Ticks.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace platform {

uint64_t SystemTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

namespace {

// Atomic: a test may swap the clock while another thread reads it.
std::atomic<TickSource> tickSource{&SystemTicks};

}  // namespace

uint64_t GetTickCount64() { return tickSource.load(std::memory_order_acquire)(); }

void SetTickSource(TickSource source) {
    tickSource.store(source ? source : &SystemTicks, std::memory_order_release);
}

void Sleep(uint32_t milliseconds) {
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&request, &request) == -1 && errno == EINTR) {
    }
}

}  // namespace platform
