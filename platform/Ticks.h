#pragma once
// Milliseconds since an arbitrary fixed start (the system's start where it tells), and sleeping.
#include <cstdint>

namespace platform {

// A 64-bit millisecond tick count from a monotonic clock; callers use its low 32 bits.
uint64_t GetTickCount64();

// The system's own monotonic milliseconds, never replaced by a test's clock: for waits whose length
// must stay real while a test drives the tick count.
uint64_t SystemTicks();

// Tests replace the clock with their own; nullptr restores the system's. Not for use while
// another thread reads the clock.
using TickSource = uint64_t (*)();
void SetTickSource(TickSource source);

// Suspends the calling thread for the given number of milliseconds.
void Sleep(uint32_t milliseconds);

}  // namespace platform
