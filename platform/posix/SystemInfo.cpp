#include "platform/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

namespace platform {

uint16_t ArchitectureFromMachineName(const char* machine) {
    struct Entry {
        const char* name;
        uint16_t code;
    };
    static const Entry table[] = {
        {"x86_64", PROCESSOR_ARCHITECTURE_AMD64}, {"amd64", PROCESSOR_ARCHITECTURE_AMD64},
        {"i386", PROCESSOR_ARCHITECTURE_INTEL},   {"i486", PROCESSOR_ARCHITECTURE_INTEL},
        {"i586", PROCESSOR_ARCHITECTURE_INTEL},   {"i686", PROCESSOR_ARCHITECTURE_INTEL},
        {"aarch64", PROCESSOR_ARCHITECTURE_ARM64}, {"arm64", PROCESSOR_ARCHITECTURE_ARM64},
        {"ia64", PROCESSOR_ARCHITECTURE_IA64},
    };
    if (machine == nullptr) return PROCESSOR_ARCHITECTURE_UNKNOWN;
    for (const Entry& e : table)
        if (std::strcmp(machine, e.name) == 0) return e.code;
    if (std::strncmp(machine, "arm", 3) == 0) return PROCESSOR_ARCHITECTURE_ARM;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

uint16_t GetNativeProcessorArchitecture() {
    // uname reports the kernel's machine, which is the native one even for a 32-bit process
    // on a 64-bit kernel (unless the process runs under a personality that hides it).
    utsname info{};
    if (uname(&info) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
    return ArchitectureFromMachineName(info.machine);
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

std::string SystemDescription() {
    utsname info{};
    if (uname(&info) != 0) return "unknown system";
    return std::string(info.sysname) + " " + info.release + " " + info.machine;
}

}  // namespace platform
