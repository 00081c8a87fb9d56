/*
 * Ticks are the system's milliseconds since start; sleeps go straight to the system.
 */
#include "platform/Ticks.h"

#include "platform/win32/Windows.h"

namespace platform {

uint64_t SystemTicks() { return ::GetTickCount64(); }

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace platform
