#include "platform/Errors.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
thread_local int lastError = 0;
}

int GetLastError() { return lastError; }
void SetLastError(int code) { lastError = code; }

std::string SysErrorMessage(int code) {
    if (code == 0) return "The operation completed successfully.";
    char buffer[512];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return std::string();
    return text;
}

std::string FileErrorMessage(int errnoCode) { return SysErrorMessage(errnoCode); }

bool IsConnectionRefusedError(int socketError) { return socketError == ECONNREFUSED; }

}  // namespace platform
