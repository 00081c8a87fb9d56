// Windows implementation of the window-system services FLTK leaves out.
#include "platform/Display.h"

#include "platform/win32/Windows.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/Text.h"

namespace platform {

// The window system is part of Windows: there is no connection to open.
void OpenDisplay() {}

namespace {

HMONITOR PrimaryMonitor() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

// The functions of newer Windows are looked up as the program runs: Windows 10 has them all, Windows
// 8.1 only the monitor's DPI, older ones none.
template <typename Function>
Function SystemFunction(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) handle = LoadLibraryW(module);
    return handle == nullptr ? nullptr
                             : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

UINT MonitorDpi(HMONITOR monitor) {
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto getDpiForMonitor = SystemFunction<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor");
    if (getDpiForMonitor != nullptr) {
        constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI: what the user set for the monitor
        UINT x = 0, y = 0;
        if (getDpiForMonitor(monitor, kEffectiveDpi, &x, &y) >= 0 && x > 0) return x;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The styles FLTK gives a top-level window of fixed size with a border.
constexpr DWORD kFixedWindowStyle = WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_DLGFRAME | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kFixedWindowExStyle = WS_EX_LEFT | WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT;

}  // namespace

double ScreenDpi() { return MonitorDpi(PrimaryMonitor()); }

double WindowDpi(Fl_Window* window) {
    if (window == nullptr || !window->shown()) return ScreenDpi();
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = SystemFunction<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(fl_xid(window)); dpi > 0) return dpi;
    }
    return MonitorDpi(MonitorFromWindow(fl_xid(window), MONITOR_DEFAULTTOPRIMARY));
}

ScreenRect PrimaryScreen() {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(PrimaryMonitor(), &info)) return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return {static_cast<int>(info.rcMonitor.left), static_cast<int>(info.rcMonitor.top),
            static_cast<int>(info.rcMonitor.right - info.rcMonitor.left),
            static_cast<int>(info.rcMonitor.bottom - info.rcMonitor.top)};
}

void DesktopOrigin(int& x, int& y) {
    x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    y = GetSystemMetrics(SM_YVIRTUALSCREEN);
}

FrameExtents ToolWindowFrameExtents(Fl_Window* window) {
    RECT frame{0, 0, 100, 100};
    if (window != nullptr && window->shown()) {
        // The frame as it is: the window's rectangle around its client area.
        HWND hwnd = fl_xid(window);
        RECT client{};
        POINT origin{0, 0};
        if (GetWindowRect(hwnd, &frame) && GetClientRect(hwnd, &client) && ClientToScreen(hwnd, &origin))
            return {static_cast<int>(origin.x - frame.left), static_cast<int>(origin.y - frame.top),
                    static_cast<int>(frame.right - origin.x - client.right),
                    static_cast<int>(frame.bottom - origin.y - client.bottom)};
        return {};
    }
    // Not shown yet: the frame the system adds to a client area for FLTK's styles, at the primary
    // monitor's DPI where the window first appears.
    const RECT client = frame;
    using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = SystemFunction<AdjustForDpiFunction>(L"user32.dll", "AdjustWindowRectExForDpi");
    const BOOL ok = adjustForDpi != nullptr
        ? adjustForDpi(&frame, kFixedWindowStyle, FALSE, kFixedWindowExStyle, static_cast<UINT>(ScreenDpi()))
        : AdjustWindowRectEx(&frame, kFixedWindowStyle, FALSE, kFixedWindowExStyle);
    if (!ok) return {};
    return {static_cast<int>(client.left - frame.left), static_cast<int>(client.top - frame.top),
            static_cast<int>(frame.right - client.right), static_cast<int>(frame.bottom - client.bottom)};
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

namespace platform {

namespace {

// The character set of a language whose letters a Latin face lacks; DEFAULT_CHARSET for the others.
BYTE CharsetOf(const std::string& languageCode) {
    if (languageCode.rfind("ja", 0) == 0) return SHIFTJIS_CHARSET;
    if (languageCode == "zh_TW" || languageCode == "zh_HK") return CHINESEBIG5_CHARSET;
    if (languageCode.rfind("zh", 0) == 0) return GB2312_CHARSET;
    if (languageCode.rfind("ko", 0) == 0) return HANGUL_CHARSET;
    return DEFAULT_CHARSET;
}

int CALLBACK AddFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM faces) {
    // "@" faces are the same faces turned for vertical writing.
    if (font->lfFaceName[0] != L'@') reinterpret_cast<std::vector<std::wstring>*>(faces)->push_back(font->lfFaceName);
    return 1;
}

}  // namespace

std::string UiFontFamily(const std::string& preferred, const std::string& languageCode) {
    // Font linking draws such letters in a Latin face's text too, but only where the system links one
    // (not under Wine, for one); a face made for the script also gives its letters their own
    // proportions. The system's user-interface faces first, then any face of the script.
    const BYTE charset = CharsetOf(languageCode);
    if (charset == DEFAULT_CHARSET) return preferred;
    std::vector<std::wstring> faces;
    LOGFONTW wanted{};
    wanted.lfCharSet = charset;
    if (HDC screen = GetDC(nullptr)) {
        EnumFontFamiliesExW(screen, &wanted, AddFace, reinterpret_cast<LPARAM>(&faces), 0);
        ReleaseDC(nullptr, screen);
    }
    for (const wchar_t* face : {L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic", L"Microsoft YaHei UI",
                                L"Microsoft YaHei", L"Microsoft JhengHei UI", L"Malgun Gothic"})
        if (std::find(faces.begin(), faces.end(), face) != faces.end()) return win32::Narrow(face);
    return faces.empty() ? preferred : win32::Narrow(faces.front());
}

}  // namespace platform
