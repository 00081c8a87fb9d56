// A screen reader's side of MSAA, for the accessibility tests: another process that finds a window's
// accessible objects as a screen reader does (AccessibleObjectFromWindow), reads them, presses a
// button through its default action, and listens for the window's WinEvents out of context.
//
//   accessibility_client TARGET COMMAND...
//
// TARGET: hwnd=<decimal handle> or title=<window title> (waited for up to 30 s).
// COMMANDS, run in order; each prints tab-separated lines on standard output, their texts escaped
// (\\, \t, \n, \r):
//   tree            the window's tree, one "row" line per object (tests/windows/MsaaRows.h)
//   press=NAME      accDoDefaultAction on the first object named NAME: "press NAME <HRESULT>"
//   focus=NAME      accSelect(SELFLAG_TAKEFOCUS) on it: "focus NAME <HRESULT>"
//   value=NAME      its value: "value NAME <text>"
//   hook            listens for the window's process's events (out of context)
//   events=N        waits up to 20 s for N events of the window's client area, then resolves each child
//                   id through the root's get_accChild: "event <kind> <child id> <role> <name> <state> <value>"
//   hold            keeps the root and its first child
//   held            calls the kept objects: "held root|child <method> <HRESULT>"
//   signal=NAME     sets the named event object NAME (made if the test has not made it yet)
//   wait=NAME       waits up to 30 s for the named event object NAME, pumping messages meanwhile
// Exit codes: 0 done, 1 bad arguments, 2 no such window, 3 no accessible object, 4 no object of that
// name, 5 a wait ran out.
#include <windows.h>
#include <ole2.h>
#include <oleacc.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MsaaRows.h"

namespace {

void Print(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Dispatches this thread's messages (COM's replies, the WinEvents) until done() or the time runs out.
template <typename Done>
bool PumpUntil(DWORD timeoutMs, HANDLE handle, const Done& done) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs) return false;
        MsgWaitForMultipleObjects(handle ? 1 : 0, handle ? &handle : nullptr, FALSE,
                                  std::min<DWORD>(50, timeoutMs - spent), QS_ALLINPUT);
    }
}

struct TEvent {
    DWORD kind;
    LONG child;
};

HWND gWindow = nullptr;
std::vector<TEvent> gEvents;

const char* KindName(DWORD kind) {
    switch (kind) {
        case EVENT_OBJECT_FOCUS: return "focus";
        case EVENT_OBJECT_STATECHANGE: return "state";
        case EVENT_OBJECT_VALUECHANGE: return "value";
        case EVENT_OBJECT_NAMECHANGE: return "name";
        case EVENT_OBJECT_REORDER: return "reorder";
        case EVENT_SYSTEM_DIALOGSTART: return "dialogstart";
        case EVENT_SYSTEM_ALERT: return "alert";
        default: return nullptr;
    }
}

// Only noted here: a screen reader's requests made inside the callback would let later events in
// while they wait for their answers, out of order.
void CALLBACK OnEvent(HWINEVENTHOOK, DWORD kind, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
    if (hwnd == gWindow && object == OBJID_CLIENT && KindName(kind) != nullptr) gEvents.push_back({kind, child});
}

IAccessible* Root() {
    IAccessible* root = nullptr;
    const HRESULT result =
        AccessibleObjectFromWindow(gWindow, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&root));
    return SUCCEEDED(result) ? root : nullptr;
}

// The object an event names, found as a screen reader finds it: the root, or the root's child by the
// event's child id.
std::string Resolve(IAccessible* root, LONG child) {
    IAccessible* object = root;
    if (child != CHILDID_SELF) {
        VARIANT id;
        VariantInit(&id);
        id.vt = VT_I4;
        id.lVal = child;
        IDispatch* dispatch = nullptr;
        const HRESULT result = root->get_accChild(id, &dispatch);
        if (result != S_OK || dispatch == nullptr) return std::string("!") + msaa::Hex(result);
        object = nullptr;
        dispatch->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&object));
        dispatch->Release();
        if (object == nullptr) return "!no IAccessible";
    }
    const msaa::TRow row = msaa::ReadRow(object, 0);
    if (object != root) object->Release();
    return std::to_string(row.role) + "\t" + msaa::Escaped(row.name) + "\t" + msaa::Hex(row.state) + "\t" +
           msaa::Escaped(row.value);
}

HANDLE NamedEvent(const std::wstring& name) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
    return event ? event : CreateEventW(nullptr, TRUE, FALSE, name.c_str());
}

std::string Arg(const std::wstring& text) { return msaa::Utf8(text.data(), text.size()); }

int Run(const std::vector<std::wstring>& commands) {
    IAccessible* held[2] = {nullptr, nullptr};
    for (const std::wstring& command : commands) {
        const size_t equals = command.find(L'=');
        const std::wstring verb = command.substr(0, equals);
        const std::wstring argument = equals == std::wstring::npos ? std::wstring() : command.substr(equals + 1);
        if (verb == L"tree") {
            IAccessible* root = Root();
            if (root == nullptr) return 3;
            std::vector<msaa::TRow> rows;
            msaa::ReadTree(root, rows);
            root->Release();
            for (const msaa::TRow& row : rows) Print(msaa::FormatRow(row));
        } else if (verb == L"press" || verb == L"focus" || verb == L"value") {
            IAccessible* root = Root();
            if (root == nullptr) return 3;
            IAccessible* object = msaa::FindNamed(root, Arg(argument));
            root->Release();
            if (object == nullptr) return 4;
            std::string outcome;
            if (verb == L"press") {
                outcome = msaa::Hex(object->accDoDefaultAction(msaa::Self()));
            } else if (verb == L"focus") {
                outcome = msaa::Hex(object->accSelect(SELFLAG_TAKEFOCUS, msaa::Self()));
            } else {
                outcome = msaa::TextOf([&](BSTR* text) { return object->get_accValue(msaa::Self(), text); });
            }
            object->Release();
            Print(Arg(verb) + "\t" + msaa::Escaped(Arg(argument)) + "\t" + msaa::Escaped(outcome));
        } else if (verb == L"hook") {
            DWORD process = 0;
            GetWindowThreadProcessId(gWindow, &process);
            if (!SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, OnEvent, process, 0, WINEVENT_OUTOFCONTEXT)) return 3;
            // Wine tells a process of hooks set since its last message only with its next one, and an
            // idle window's NotifyWinEvent skips them till then. A screen reader reads the window as it
            // starts listening anyway: that request is the message.
            IAccessible* root = Root();
            if (root == nullptr) return 3;
            msaa::Name(root);
            root->Release();
        } else if (verb == L"events") {
            const size_t wanted = static_cast<size_t>(_wtoi(argument.c_str()));
            const bool complete = PumpUntil(20000, nullptr, [&] { return gEvents.size() >= wanted; });
            IAccessible* root = Root();
            if (root == nullptr) return 3;
            for (const TEvent& event : gEvents)
                Print(std::string("event\t") + KindName(event.kind) + "\t" + std::to_string(event.child) + "\t" +
                      Resolve(root, event.child));
            root->Release();
            gEvents.clear();
            if (!complete) return 5;
        } else if (verb == L"hold") {
            held[0] = Root();
            if (held[0] == nullptr) return 3;
            held[1] = msaa::ChildAt(held[0], 1);
            if (held[1] == nullptr) return 4;
        } else if (verb == L"held") {
            const char* names[2] = {"root", "child"};
            for (int i = 0; i < 2; ++i) {
                IAccessible* object = held[i];
                if (object == nullptr) return 4;
                auto tell = [&](const char* method, HRESULT result) {
                    Print(std::string("held\t") + names[i] + "\t" + method + "\t" + msaa::Hex(result));
                };
                BSTR text = nullptr;
                tell("get_accName", object->get_accName(msaa::Self(), &text));
                if (text) SysFreeString(text);
                VARIANT role;
                VariantInit(&role);
                tell("get_accRole", object->get_accRole(msaa::Self(), &role));
                long count = 0, x, y, w, h;
                tell("get_accChildCount", object->get_accChildCount(&count));
                tell("accLocation", object->accLocation(&x, &y, &w, &h, msaa::Self()));
                tell("accDoDefaultAction", object->accDoDefaultAction(msaa::Self()));
                object->Release();
                held[i] = nullptr;
            }
        } else if (verb == L"signal") {
            HANDLE event = NamedEvent(argument);
            SetEvent(event);
            CloseHandle(event);
        } else if (verb == L"wait") {
            HANDLE event = NamedEvent(argument);
            const bool signalled =
                PumpUntil(30000, event, [&] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; });
            CloseHandle(event);
            if (!signalled) return 5;
        } else {
            return 1;
        }
    }
    for (IAccessible* object : held)
        if (object) object->Release();
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count < 3) return 1;
    const std::wstring target = args[1];
    std::vector<std::wstring> commands(args + 2, args + count);
    LocalFree(args);
    if (target.rfind(L"hwnd=", 0) == 0) {
        gWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(_wcstoui64(target.c_str() + 5, nullptr, 10)));
        if (!IsWindow(gWindow)) return 2;
    } else if (target.rfind(L"title=", 0) == 0) {
        const std::wstring title = target.substr(6);
        PumpUntil(30000, nullptr, [&] { return (gWindow = FindWindowW(nullptr, title.c_str())) != nullptr; });
        if (gWindow == nullptr) return 2;
    } else {
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = Run(commands);
    CoUninitialize();
    return result;
}
