// The Windows program's first instructions. The executable's entry point is ProgramEntry, not the C
// runtime's: it narrows where Windows looks for DLLs before the runtime, a C++ static constructor or a
// library can ask for one, and only then hands over to the runtime's usual start, which runs main().
//
// Windows looks for a DLL in the executable's own folder first. The downloader is run from the user's
// Downloads folder, where a drive-by download can have left a winhttp.dll or a uxtheme.dll, which would
// run as the user the moment it is loaded from there. The executable imports at load time only DLLs that
// Windows always takes from System32; every other one is delay-loaded (cmake/DelayImports.cmake) and so
// comes, on its first call, from where this function says: System32 only. The same holds for the
// libraries loaded by name later on (the toolkit's msimg32, imm32 and dwmapi).
#include "platform/win32/Windows.h"

// mingw-w64's start of a GUI program (crt2.o): sets up the C runtime, runs the static constructors and
// main(), and ends the process with main()'s result.
extern "C" int WinMainCRTStartup();

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

void SearchDllsInSystem32Only() {
    // Looked up rather than imported: a Windows 7 without its update KB2533623 lacks it, and an import
    // of it would keep the program from starting there at all.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDefaultDllDirectories = kernel == nullptr ? nullptr :
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories == nullptr || !setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        // The most such a system allows: at least the current folder is no longer searched.
        SetDllDirectoryW(L"");
        return;
    }
    // Two libraries are asked for by system DLLs in ways that do not all follow the default folders:
    // the theme library (the common controls load it while they start, and the system's window theming
    // does) and the IP helper (WinHTTP loads it while it looks up proxies). Loaded now from System32,
    // every later request by name finds them already loaded.
    const wchar_t* const loadedFirst[] = {L"uxtheme.dll", L"iphlpapi.dll"};
    for (const wchar_t* name : loadedFirst) {
        LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

}  // namespace

extern "C" int ProgramEntry() {
    SearchDllsInSystem32Only();
    return WinMainCRTStartup();
}
