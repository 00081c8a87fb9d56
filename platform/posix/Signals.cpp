#include "platform/Signals.h"

#include <signal.h>

#include <atomic>

namespace platform {

namespace {

// Set from the signal handler: lock-free, so safe there.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnTerminationSignal(int) { requested.store(true, std::memory_order_relaxed); }

}  // namespace

void CatchTerminationRequests() {
    struct sigaction action{};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: the download service and the waits keep going until the window
    // notices the request.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool TerminationRequested() { return requested.load(std::memory_order_relaxed); }

}  // namespace platform
