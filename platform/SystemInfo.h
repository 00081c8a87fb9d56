#pragma once
// The machine's native processor architecture, in the codes the program compares with.
#include "platform/SystemNames.h"
#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

// Maps a kernel machine name (as uname reports it) to an architecture code.
uint16_t ArchitectureFromMachineName(const char* machine);

// The native processor architecture of the running system.
uint16_t GetNativeProcessorArchitecture();

// This process's identifier, as the system's tools show it.
uint32_t CurrentProcessId();

// The running system in a few words, for the run's log: "Linux 6.1.0-18-amd64 x86_64",
// "Windows 10.0.19045 x64".
std::string SystemDescription();

}  // namespace platform
