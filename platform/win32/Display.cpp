// Windows implementation of the window-system services FLTK leaves out.
#include "platform/Display.h"

#include "platform/win32/Windows.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <cstring>

#include "platform/win32/Text.h"

namespace platform {

// The window system is part of Windows: there is no connection to open.
void OpenDisplay() {}

double ScreenDpi() {
    // The DPI of the monitor the program's window is on once it has one; before that, of the primary
    // monitor, where the window first appears. Each function is looked up as the program runs: Windows
    // 10 has them all, Windows 8.1 only the monitor's, older ones neither.
    static HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    if (Fl_Window* window = Fl::first_window(); window != nullptr && window->shown() && getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(fl_xid(window)); dpi > 0) return dpi;
    }
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static HMODULE shcore = LoadLibraryW(L"shcore.dll");
    static const auto getDpiForMonitor = shcore == nullptr ? nullptr
        : reinterpret_cast<GetDpiForMonitorFunction>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    if (getDpiForMonitor != nullptr) {
        constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI: what the user set for the monitor
        UINT x = 0, y = 0;
        const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
        if (getDpiForMonitor(primary, kEffectiveDpi, &x, &y) >= 0 && x > 0) return x;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// The text lives in a block of memory that the window's property names; the window owns it until the
// text is replaced or the window is destroyed (the system then drops the property, and the program
// ends soon after, so the block is not freed then).
void SetWindowTextProperty(Fl_Window* window, const char* name, const std::string& value) {
    if (!window || !window->shown()) return;
    HWND hwnd = fl_xid(window);
    const std::wstring property = win32::Widen(name);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, value.size() + 1);
    if (block == nullptr) return;
    std::memcpy(block, value.c_str(), value.size() + 1);
    HANDLE previous = GetPropW(hwnd, property.c_str());
    if (!SetPropW(hwnd, property.c_str(), block)) {
        GlobalFree(block);
        return;
    }
    if (previous != nullptr) GlobalFree(previous);
}

std::string WindowTextProperty(Fl_Window* window, const char* name) {
    if (!window || !window->shown()) return {};
    HANDLE block = GetPropW(fl_xid(window), win32::Widen(name).c_str());
    return block != nullptr ? std::string(static_cast<const char*>(block)) : std::string();
}

void SetToolWindowFrame(Fl_Window* window) {
    if (!window || !window->shown()) return;
    // A frame with a title and a close button only; the window keeps its taskbar button.
    HWND hwnd = fl_xid(window);
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

uint64_t WindowId(Fl_Window* window) {
    if (!window || !window->shown()) return 0;
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fl_xid(window)));
}

}  // namespace platform
