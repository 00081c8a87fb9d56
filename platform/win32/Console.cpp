#include "platform/Console.h"

#include "platform/win32/Windows.h"

#include <cstdio>

namespace platform {

namespace {

// Whether the standard handle already leads somewhere: a file or pipe given by the caller stays.
bool Redirected(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void AttachParentConsole() {
    const bool outRedirected = Redirected(STD_OUTPUT_HANDLE);
    const bool errRedirected = Redirected(STD_ERROR_HANDLE);
    if (outRedirected && errRedirected) return;
    // A program started from Explorer has no parent console: it then prints nowhere, as any GUI program.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!outRedirected && std::freopen("CONOUT$", "w", stdout) != nullptr) std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    if (!errRedirected) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace platform
