#include "platform/Ticks.h"

#include <atomic>

namespace platform {

namespace {

// Atomic: a test may swap the clock while another thread reads it.
std::atomic<TickSource> tickSource{&SystemTicks};

}  // namespace

uint64_t GetTickCount64() { return tickSource.load(std::memory_order_acquire)(); }

void SetTickSource(TickSource source) {
    tickSource.store(source ? source : &SystemTicks, std::memory_order_release);
}

}  // namespace platform
