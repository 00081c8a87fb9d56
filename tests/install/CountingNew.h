#pragma once
// Counts the program's allocations with operator new, so that a test can show that a step allocates
// nothing. The replacement is global: include this header in one source file of a test program only.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace counting {
inline std::atomic<uint64_t> allocations{0};
}  // namespace counting

// The replacements allocate with malloc and free with free, as a pair; the compiler, which pairs
// operator new with operator delete only, would warn about free once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    counting::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace counting {
// The allocations made while step runs.
template <typename Step>
uint64_t During(Step&& step) {
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    step();
    return allocations.load(std::memory_order_relaxed) - before;
}
}  // namespace counting
