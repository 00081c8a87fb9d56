#pragma once
// Starting a program file as the desktop's "open" action would, and waiting for its process.
#include <cstdint>
#include <string>

namespace platform {

// A started process, owned by whoever holds it; CloseProcess releases it.
struct ProcessHandle {
    int pid = -1;  // -1: no process
    bool Valid() const { return pid > 0; }
};

inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Starts fileName with the parameter text (split at blanks as a shell would, an empty text giving no
// arguments). Makes the file executable for its owner first. True on success with the process in
// process (which may still be invalid when the system gave none); false with GetLastError() set when
// the file cannot be started.
bool ShellExecuteOpen(const std::string& fileName, const std::string& parameters, ProcessHandle& process);

// Waits up to timeoutMs for the process to end: WAIT_OBJECT_0 once it has ended, WAIT_TIMEOUT while it
// runs, WAIT_FAILED for an invalid handle.
uint32_t WaitForSingleObject(ProcessHandle& process, uint32_t timeoutMs);

// Releases the handle; a process that has not ended goes on running.
void CloseHandle(ProcessHandle& process);

}  // namespace platform
