#pragma once
// Starting a program file as the desktop's "open" action would, and waiting for its process.
#include "platform/HeldFile.h"
#include "platform/SystemNames.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A started process, owned by whoever holds it; CloseHandle releases it.
struct ProcessHandle {
    intptr_t native = -1;  // the process id on POSIX, the process handle on Windows; -1: no process
    bool ended = false;    // the process has ended and was reaped: the id is no longer ours
    // Once ended: the program's exit code (on POSIX 128 + the signal's number for a program a signal
    // ended, as shells report it); -1 when it cannot be known.
    int exitCode = -1;
    bool Valid() const { return native > 0; }
};

inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// The program's arguments from a parameter text, split as a POSIX shell splits words but without
// expanding anything: blanks separate, single quotes keep everything, double quotes keep everything
// but a backslash before '"', '\\', '$' or '`', and a backslash outside quotes keeps the next character.
// An empty or blank text gives no arguments; a quote left open or a lone backslash at the end gives
// nothing. (Windows hands the text to the program as it is.)
std::optional<std::vector<std::string>> SplitParameters(std::string_view parameters);

// Whether a parameter text can be handed to a program started on this system: on POSIX it must split
// (SplitParameters); Windows hands any text to the program as it is.
bool ParametersAccepted(std::string_view parameters);

// Starts fileName with the parameter text as its arguments (argv[0] is the file name). Makes the file
// executable for its owner first, keeping its other permission bits. True on success with the process
// in process; false with GetLastError() set to the system's error code when the file cannot be started
// (missing, not a program the system can run, no permission, ...).
bool ShellExecuteOpen(const std::string& fileName, const std::string& parameters, ProcessHandle& process);

// How a start of a held file went.
enum class HeldStart {
    Started,   // the program runs, in process
    Failed,    // the system could not start it: GetLastError() tells why
    Replaced,  // its name no longer leads to the held file (removed, renamed or swapped): nothing was started
};

// Starts the held file as ShellExecuteOpen starts a file, with the folder that holds it as the program's
// working folder, so that nothing of the folder the program itself was started from is found first (a
// setup program looks for DLLs and other files in its working folder). Right before the start it checks
// that the file's name still leads to the held file; the file stays held (the caller releases it once
// the program has started).
HeldStart ShellExecuteHeld(const THeldFile& file, const std::string& parameters, ProcessHandle& process);

// Waits up to timeoutMs for the process to end: WAIT_OBJECT_0 once it has ended (and for every later
// wait), WAIT_TIMEOUT while it runs, WAIT_FAILED for an invalid handle.
uint32_t WaitForSingleObject(ProcessHandle& process, uint32_t timeoutMs);

// Releases the handle. A process that has not ended goes on running, and is reaped when it ends.
void CloseHandle(ProcessHandle& process);

}  // namespace platform
