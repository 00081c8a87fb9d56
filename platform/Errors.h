#pragma once
// The last error of the calling thread and the system's text for an error code.
#include <string>

namespace platform {

// The calling thread's last error code, as left by the last failing platform call.
int GetLastError();
void SetLastError(int code);

// The system's message text for an error code; empty when the system has none.
std::string SysErrorMessage(int code);

// The system's text for a C library error code (errno) from opening or reading a file: on POSIX the
// same as SysErrorMessage; on Windows the text of the matching system error, so that a file that cannot
// be read is described as the system describes it elsewhere.
std::string FileErrorMessage(int errnoCode);

// Whether a socket error code says that nobody listens at the address (the connection was refused).
bool IsConnectionRefusedError(int socketError);

}  // namespace platform
