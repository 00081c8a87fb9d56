#include "platform/Signals.h"

#include <atomic>

#include "platform/win32/Windows.h"

namespace platform {

namespace {

std::atomic<bool> requested{false};

// Called on a thread of its own. TRUE: the event is handled here, so Ctrl+C does not end the process at
// once; the window notices the flag and closes the way its own close does.
BOOL WINAPI OnControlEvent(DWORD) {
    requested.store(true, std::memory_order_relaxed);
    return TRUE;
}

}  // namespace

void CatchTerminationRequests() {
    // A GUI program has no console of its own; started from one (or with one attached), Ctrl+C and the
    // console's close reach it here. A logoff or shutdown ends the process without a close: its run
    // files are then left without their anchor, which the system removes, and the next start removes
    // them.
    SetConsoleCtrlHandler(&OnControlEvent, TRUE);
}

bool TerminationRequested() { return requested.load(std::memory_order_relaxed); }

}  // namespace platform
