#include "platform/SystemInfo.h"

#include "platform/win32/Windows.h"

namespace platform {

uint16_t GetNativeProcessorArchitecture() {
    // The machine's own architecture, also for a 32-bit process on a 64-bit system.
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture;
}

}  // namespace platform
