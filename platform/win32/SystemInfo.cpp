#include "platform/SystemInfo.h"

#include "platform/win32/Windows.h"

namespace platform {

uint16_t GetNativeProcessorArchitecture() {
    // The machine's own architecture, also for a 32-bit process on a 64-bit system.
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

std::string SystemDescription() {
    // The version the system reports of itself: GetVersionEx is told a compatible answer by the manifest,
    // ntdll's own call is not.
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion =
        ntdll ? reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0) return "Windows";
    const char* architecture = GetNativeProcessorArchitecture() == PROCESSOR_ARCHITECTURE_AMD64   ? "x64"
                               : GetNativeProcessorArchitecture() == PROCESSOR_ARCHITECTURE_ARM64 ? "arm64"
                                                                                                   : "x86";
    return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
           std::to_string(version.dwBuildNumber) + " " + architecture;
}

}  // namespace platform
