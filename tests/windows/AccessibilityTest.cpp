// What a screen reader gets of a window on Windows (platform/win32/Accessibility.cpp), run under Wine on
// an X server of the test's own: a window shaped like the list page, described by a tree of the test's
// own nodes, read back through MSAA in this process and from another one (accessibility_client.exe,
// built beside this test), pressed through its default action, its changes heard as WinEvents, and
// gone once withdrawn.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <oleacc.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MsaaRows.h"
#include "platform/Accessibility.h"

using platform::TAccessibleBounds;
using platform::TAccessibleEvent;
using platform::TAccessibleNode;
using platform::TAccessibleRole;
using platform::TAccessibleStates;

namespace {

// Set once a window's tree has been withdrawn and its nodes are to be thought of as destroyed: a node
// then counts every call that reaches it, which the implementation must never make.
bool gNodesGone = false;
int gCallsAfterGone = 0;

class FakeNode : public TAccessibleNode {
public:
    FakeNode(Fl_Window& window, TAccessibleRole role, std::string name, int x, int y, int w, int h)
        : window_(window), role_(role), name_(std::move(name)), x_(x), y_(y), w_(w), h_(h) {}

    void Add(FakeNode& child) {
        child.parent_ = this;
        children_.push_back(&child);
    }
    void SetChildren(std::vector<FakeNode*> children) {
        for (FakeNode* child : children) child->parent_ = this;
        children_ = std::move(children);
    }

    TAccessibleRole Role() const override { return Touch(), role_; }
    std::string Name() const override { return Touch(), name_; }
    std::string Value() const override { return Touch(), value; }
    TAccessibleStates States() const override { return Touch(), states; }
    // Where the widget layer puts it: the window's place on screen plus the node's place in the window.
    TAccessibleBounds Bounds() const override {
        Touch();
        return {window_.x() + x_, window_.y() + y_, w_, h_};
    }
    int ChildCount() const override { return Touch(), static_cast<int>(children_.size()); }
    TAccessibleNode* Child(int i) const override {
        Touch();
        return i >= 0 && i < static_cast<int>(children_.size()) ? children_[i] : nullptr;
    }
    TAccessibleNode* Parent() const override { return Touch(), parent_; }
    std::string DefaultActionName() const override { return Touch(), action; }
    bool DoDefaultAction() override {
        Touch();
        if (action.empty() || states.unavailable) return false;
        ++actions;
        if (onAction) onAction();
        return true;
    }
    bool TakeFocus() override {
        Touch();
        if (!states.focusable) return false;
        ++focusTaken;
        return true;
    }

    void SetName(std::string name) { name_ = std::move(name); }

    std::string value;
    std::string action;
    TAccessibleStates states;
    int actions = 0;
    int focusTaken = 0;
    std::function<void()> onAction;

private:
    static void Touch() {
        if (gNodesGone) ++gCallsAfterGone;
    }

    Fl_Window& window_;
    TAccessibleRole role_;
    std::string name_;
    int x_, y_, w_, h_;
    FakeNode* parent_ = nullptr;
    std::vector<FakeNode*> children_;
};

TAccessibleStates States(std::function<void(TAccessibleStates&)> set) {
    TAccessibleStates states;
    set(states);
    return states;
}

// Dispatches the window's messages, COM's among them, through FLTK's loop until done() or the time runs out.
bool PumpUntil(const std::function<bool()>& done, double seconds = 20) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > seconds * 1000) return false;
        Fl::wait(0.02);
    }
    return true;
}

std::filesystem::path TestFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path();
}

// accessibility_client.exe run against the window, its output kept in a file; the window keeps being
// served (FLTK's loop runs) while the test waits for it.
class Client {
public:
    Client(HWND window, const std::vector<std::string>& commands) {
        output_ = TestFolder() / ("accessibility-client-" + std::to_string(GetCurrentProcessId()) + ".out");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::wstring command = L"\"" + (TestFolder() / L"accessibility_client.exe").wstring() + L"\" hwnd=" +
                               std::to_wstring(reinterpret_cast<uintptr_t>(window));
        for (const std::string& argument : commands) command += L" \"" + msaa::Wide(argument) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                  &startup, &process_);
        CloseHandle(out);
    }
    ~Client() {
        if (started_) {
            if (Running()) TerminateProcess(process_.hProcess, 99);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        std::error_code ignored;
        std::filesystem::remove(output_, ignored);
    }
    bool Started() const { return started_; }
    bool Running() const { return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit code once it has ended (-1: still running after the time given).
    int Finish(double seconds = 60) {
        if (!started_ || !PumpUntil([&] { return !Running(); }, seconds)) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<int>(code);
    }
    std::string Output() const {
        std::ifstream in(output_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The output's lines of one kind ("press", "event", ...), split into their fields after the kind.
    std::vector<std::vector<std::string>> Lines(const std::string& kind) const {
        std::vector<std::vector<std::string>> lines;
        std::istringstream in(Output());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> fields = msaa::Fields(line);
            if (fields[0] == kind) lines.emplace_back(fields.begin() + 1, fields.end());
        }
        return lines;
    }

private:
    std::filesystem::path output_;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// A named event object that the client signals or waits for.
class Rendezvous {
public:
    explicit Rendezvous(const std::string& what)
        : name_("pelidrov-accessibility-" + what + "-" + std::to_string(GetCurrentProcessId())),
          event_(CreateEventW(nullptr, TRUE, FALSE, msaa::Wide(name_).c_str())) {}
    ~Rendezvous() { CloseHandle(event_); }
    const std::string& Name() const { return name_; }
    bool Reached() const { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
    void Set() { SetEvent(event_); }

private:
    std::string name_;
    HANDLE event_;
};

// The window's own state changes, heard in this process (out of context: delivered through this
// thread's message loop, as in another process).
struct THeardEvent {
    DWORD kind;
    LONG child;
};
std::vector<THeardEvent> gHeard;
HWND gHeardWindow = nullptr;
void CALLBACK Hear(HWINEVENTHOOK, DWORD kind, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
    if (hwnd == gHeardWindow && object == OBJID_CLIENT && kind == EVENT_OBJECT_STATECHANGE)
        gHeard.push_back({kind, child});
}

constexpr long kNoAction = DISP_E_MEMBERNOTFOUND;

// A window shaped like the list page: the list of builds (one chosen, one that does not suit the
// machine), the "ask to save" box, the download button, the gauge, a label, a password field and a
// hidden button.
class AccessibleWindow : public testing::Test {
protected:
    static constexpr int kWidth = 420, kHeight = 300;

    Fl_Window window{120, 140, kWidth, kHeight, "Accessibility test"};
    FakeNode root{window, TAccessibleRole::Window, "Pelidrov Downloader", 0, 0, kWidth, kHeight};
    FakeNode list{window, TAccessibleRole::List, "Builds", 10, 10, 400, 100};
    FakeNode chosen{window, TAccessibleRole::CheckItem, "Pelidrov DTF 9.0.3.21 x64", 12, 12, 396, 20};
    FakeNode unsuited{window, TAccessibleRole::CheckItem, "Pelidrov DTF 9.0.2.10 x86", 12, 32, 396, 20};
    FakeNode ask{window, TAccessibleRole::CheckBox, "Ask to save at the end of the download", 10, 120, 300, 20};
    FakeNode download{window, TAccessibleRole::PushButton, "Download And Install", 10, 150, 160, 30};
    FakeNode gauge{window, TAccessibleRole::ProgressBar, "Progress", 10, 190, 400, 20};
    FakeNode label{window, TAccessibleRole::StaticText, "Pelidrov Downloader", 10, 220, 200, 20};
    FakeNode password{window, TAccessibleRole::Text, "Password", 10, 250, 200, 20};
    FakeNode abort{window, TAccessibleRole::PushButton, "Abort", 200, 150, 100, 30};
    HWND hwnd = nullptr;

    void SetUp() override {
        gNodesGone = false;
        gCallsAfterGone = 0;
        root.SetChildren({&list, &ask, &download, &gauge, &label, &password, &abort});
        list.SetChildren({&chosen, &unsuited});
        chosen.states = States([](auto& s) { s.checked = s.focusable = s.selected = s.focused = true; });
        chosen.action = "Uncheck";
        unsuited.states = States([](auto& s) { s.unavailable = true; });
        unsuited.action = "Check";
        ask.states = States([](auto& s) { s.focusable = true; });
        ask.action = "Check";
        download.states = States([](auto& s) { s.focusable = s.isDefault = true; });
        download.action = "Press";
        gauge.value = "45% Downloading [Kb/s 12.34]";
        password.states = States([](auto& s) { s.focusable = s.protectedText = true; });
        password.value = "s3cret";
        abort.states = States([](auto& s) { s.invisible = true; });
        abort.action = "Press";

        window.end();
        window.show();
        ASSERT_TRUE(PumpUntil([&] { return window.shown() && fl_xid(&window) && IsWindowVisible(fl_xid(&window)); }))
            << "the window never showed";
        Fl::flush();
        hwnd = fl_xid(&window);
        platform::ExposeAccessible(&window, &root);
    }

    void TearDown() override {
        platform::WithdrawAccessible(&window);
        window.hide();
        Fl::check();
        EXPECT_EQ(gCallsAfterGone, 0) << "nodes were called after their tree was withdrawn";
        gNodesGone = false;
    }

    // The window's root object, as a screen reader in this process gets it.
    IAccessible* Root() {
        IAccessible* object = nullptr;
        const HRESULT result =
            AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&object));
        EXPECT_EQ(result, S_OK) << "AccessibleObjectFromWindow";
        return object;
    }

    // What the window must read as: written out here, not derived from the implementation's tables.
    std::vector<msaa::TRow> Expected() const {
        const long x = window.x(), y = window.y();
        const std::string none = "!" + msaa::Hex(kNoAction);
        return {
            {0, ROLE_SYSTEM_CLIENT, "Pelidrov Downloader", "", 0, 7, x, y, kWidth, kHeight, none},
            {1, ROLE_SYSTEM_LIST, "Builds", "", 0, 2, x + 10, y + 10, 400, 100, none},
            {2, ROLE_SYSTEM_CHECKBUTTON, "Pelidrov DTF 9.0.3.21 x64", "",
             STATE_SYSTEM_CHECKED | STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED | STATE_SYSTEM_SELECTED |
                 STATE_SYSTEM_SELECTABLE,
             0, x + 12, y + 12, 396, 20, "Uncheck"},
            {2, ROLE_SYSTEM_CHECKBUTTON, "Pelidrov DTF 9.0.2.10 x86", "",
             STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_SELECTABLE, 0, x + 12, y + 32, 396, 20, "Check"},
            {1, ROLE_SYSTEM_CHECKBUTTON, "Ask to save at the end of the download", "", STATE_SYSTEM_FOCUSABLE, 0,
             x + 10, y + 120, 300, 20, "Check"},
            {1, ROLE_SYSTEM_PUSHBUTTON, "Download And Install", "", STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_DEFAULT, 0,
             x + 10, y + 150, 160, 30, "Press"},
            {1, ROLE_SYSTEM_PROGRESSBAR, "Progress", "45% Downloading [Kb/s 12.34]", STATE_SYSTEM_READONLY, 0,
             x + 10, y + 190, 400, 20, none},
            {1, ROLE_SYSTEM_STATICTEXT, "Pelidrov Downloader", "", STATE_SYSTEM_READONLY, 0, x + 10, y + 220, 200, 20,
             none},
            // A password's text is refused, as Windows' own password fields refuse it.
            {1, ROLE_SYSTEM_TEXT, "Password", "!" + msaa::Hex(E_ACCESSDENIED),
             STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_PROTECTED, 0, x + 10, y + 250, 200, 20, none},
            {1, ROLE_SYSTEM_PUSHBUTTON, "Abort", "", STATE_SYSTEM_INVISIBLE, 0, x + 200, y + 150, 100, 30, "Press"},
        };
    }

    static std::string Show(const std::vector<msaa::TRow>& rows) {
        std::string text;
        for (const msaa::TRow& row : rows) text += msaa::FormatRow(row) + "\n";
        return text;
    }
};

VARIANT Child(long id) {
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    return child;
}

// The IAccessible behind a VARIANT answer (VT_DISPATCH), with a reference; nullptr for any other answer.
IAccessible* ObjectOf(VARIANT& answer) {
    IAccessible* object = nullptr;
    if (answer.vt == VT_DISPATCH && answer.pdispVal)
        answer.pdispVal->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&object));
    VariantClear(&answer);
    return object;
}

std::string NameOf(IAccessible* object) {
    if (object == nullptr) return "(none)";
    std::string name = msaa::Name(object);
    object->Release();
    return name;
}

TEST_F(AccessibleWindow, ReadsInThisProcessAsTheNodesDescribeIt) {
    IAccessible* rootObject = Root();
    ASSERT_NE(rootObject, nullptr);
    std::vector<msaa::TRow> rows;
    msaa::ReadTree(rootObject, rows);
    rootObject->Release();
    EXPECT_EQ(Show(rows), Show(Expected()));
    // The password itself is nowhere in what a screen reader can read.
    EXPECT_EQ(Show(rows).find("s3cret"), std::string::npos);
}

TEST_F(AccessibleWindow, ReadsFromAnotherProcessAsTheNodesDescribeIt) {
    Client client(hwnd, {"tree"});
    ASSERT_TRUE(client.Started()) << "accessibility_client.exe did not start";
    ASSERT_EQ(client.Finish(), 0) << client.Output();
    EXPECT_EQ(Show(msaa::ParseRows(client.Output())), Show(Expected()));
}

// How a screen reader moves about the tree: up to the window, across siblings, down to children, to
// the focus, the selection and the object under the mouse.
TEST_F(AccessibleWindow, LeadsUpDownAcrossToTheFocusAndToWhatIsUnderAPoint) {
    IAccessible* rootObject = Root();
    ASSERT_NE(rootObject, nullptr);
    IAccessible* listObject = msaa::ChildAt(rootObject, 1);
    ASSERT_NE(listObject, nullptr);

    // The root's parent is the window itself as the system describes it (Wine's object for a window
    // answers no role, but knows its window).
    IDispatch* up = nullptr;
    ASSERT_EQ(rootObject->get_accParent(&up), S_OK);
    IAccessible* windowObject = nullptr;
    ASSERT_EQ(up->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&windowObject)), S_OK);
    up->Release();
    HWND parentWindow = nullptr;
    EXPECT_EQ(WindowFromAccessibleObject(windowObject, &parentWindow), S_OK);
    EXPECT_EQ(parentWindow, hwnd);
    EXPECT_NE(NameOf(windowObject), "Pelidrov Downloader") << "the window's object, not the root again";
    // A node's parent is its parent node.
    ASSERT_EQ(listObject->get_accParent(&up), S_OK);
    IAccessible* parent = nullptr;
    up->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&parent));
    up->Release();
    EXPECT_EQ(NameOf(parent), "Pelidrov Downloader");

    struct {
        const char* what;
        IAccessible* from;
        long direction;
        HRESULT result;
        std::string found;
    } moves[] = {
        {"the list's next sibling", listObject, NAVDIR_NEXT, S_OK, "Ask to save at the end of the download"},
        {"before the list", listObject, NAVDIR_PREVIOUS, S_FALSE, "(none)"},
        {"the list's first child", listObject, NAVDIR_FIRSTCHILD, S_OK, "Pelidrov DTF 9.0.3.21 x64"},
        {"the list's last child", listObject, NAVDIR_LASTCHILD, S_OK, "Pelidrov DTF 9.0.2.10 x86"},
        {"the root's last child", rootObject, NAVDIR_LASTCHILD, S_OK, "Abort"},
        {"beside the root", rootObject, NAVDIR_NEXT, S_FALSE, "(none)"},
    };
    for (auto& move : moves) {
        SCOPED_TRACE(move.what);
        VARIANT end;
        VariantInit(&end);
        EXPECT_EQ(move.from->accNavigate(move.direction, msaa::Self(), &end), move.result);
        EXPECT_EQ(NameOf(ObjectOf(end)), move.found);
    }
    // From a child named by its position in its parent.
    VARIANT end;
    VariantInit(&end);
    EXPECT_EQ(listObject->accNavigate(NAVDIR_NEXT, Child(1), &end), S_OK);
    EXPECT_EQ(NameOf(ObjectOf(end)), "Pelidrov DTF 9.0.2.10 x86");

    // The focus is the chosen build, then the button once it has it.
    VARIANT focus;
    VariantInit(&focus);
    EXPECT_EQ(rootObject->get_accFocus(&focus), S_OK);
    EXPECT_EQ(NameOf(ObjectOf(focus)), "Pelidrov DTF 9.0.3.21 x64");
    chosen.states.focused = false;
    download.states.focused = true;
    EXPECT_EQ(rootObject->get_accFocus(&focus), S_OK);
    EXPECT_EQ(NameOf(ObjectOf(focus)), "Download And Install");
    download.states.focused = false;
    EXPECT_EQ(rootObject->get_accFocus(&focus), S_FALSE);
    EXPECT_EQ(focus.vt, VT_EMPTY);
    // The list's selection is its current item.
    VARIANT selection;
    VariantInit(&selection);
    EXPECT_EQ(listObject->get_accSelection(&selection), S_OK);
    EXPECT_EQ(NameOf(ObjectOf(selection)), "Pelidrov DTF 9.0.3.21 x64");

    // What is under a point: the innermost shown object; the hidden button under its place is skipped.
    const int x = window.x(), y = window.y();
    struct {
        const char* what;
        long px, py;
        HRESULT result;
        VARTYPE type;
        std::string found;
    } points[] = {
        {"the button's middle", x + 90, y + 165, S_OK, VT_DISPATCH, "Download And Install"},
        {"the second build", x + 50, y + 40, S_OK, VT_DISPATCH, "Pelidrov DTF 9.0.2.10 x86"},
        {"the list's empty part", x + 50, y + 90, S_OK, VT_DISPATCH, "Builds"},
        {"the hidden button's place", x + 250, y + 165, S_OK, VT_I4, ""},
        {"outside the window", x - 5, y - 5, S_FALSE, VT_EMPTY, ""},
    };
    for (auto& point : points) {
        SCOPED_TRACE(point.what);
        VARIANT hit;
        VariantInit(&hit);
        EXPECT_EQ(rootObject->accHitTest(point.px, point.py, &hit), point.result);
        EXPECT_EQ(hit.vt, point.type);
        if (point.type == VT_I4) {
            EXPECT_EQ(hit.lVal, CHILDID_SELF) << "the root itself";
        } else if (point.type == VT_DISPATCH) {
            EXPECT_EQ(NameOf(ObjectOf(hit)), point.found);
        }
        VariantClear(&hit);
    }

    // Taking the focus: the box and the button can, the label cannot.
    IAccessible* askObject = msaa::ChildAt(rootObject, 2);
    IAccessible* labelObject = msaa::ChildAt(rootObject, 5);
    ASSERT_TRUE(askObject && labelObject);
    EXPECT_EQ(askObject->accSelect(SELFLAG_TAKEFOCUS, msaa::Self()), S_OK);
    EXPECT_EQ(ask.focusTaken, 1);
    EXPECT_EQ(labelObject->accSelect(SELFLAG_TAKEFOCUS, msaa::Self()), kNoAction);
    EXPECT_EQ(rootObject->accSelect(SELFLAG_TAKEFOCUS, Child(3)), S_OK) << "the button by its position";
    EXPECT_EQ(download.focusTaken, 1);
    askObject->Release();
    labelObject->Release();
    listObject->Release();
    rootObject->Release();
}

// A press runs on the window's next turn of the event loop, after the request has been answered: the
// action may open a box with a loop of its own.
TEST_F(AccessibleWindow, DefaultActionsRunOnTheEventLoopAfterTheRequest) {
    IAccessible* rootObject = Root();
    ASSERT_NE(rootObject, nullptr);
    struct {
        const char* what;
        FakeNode& node;
        long position;  // in the root (the builds: in the list)
        bool inList;
        HRESULT result;
        int runs;
    } presses[] = {
        {"the button", download, 3, false, S_OK, 1},
        {"the chosen build", chosen, 1, true, S_OK, 1},
        {"a build that does not suit the machine", unsuited, 2, true, kNoAction, 0},
        {"a label", label, 5, false, kNoAction, 0},
    };
    IAccessible* listObject = msaa::ChildAt(rootObject, 1);
    ASSERT_NE(listObject, nullptr);
    for (auto& press : presses) {
        SCOPED_TRACE(press.what);
        IAccessible* parent = press.inList ? listObject : rootObject;
        EXPECT_EQ(parent->accDoDefaultAction(Child(press.position)), press.result);
        EXPECT_EQ(press.node.actions, 0) << "ran inside the request";
        const DWORD start = GetTickCount();
        PumpUntil([&] { return press.node.actions >= press.runs && GetTickCount() - start > 300; });
        EXPECT_EQ(press.node.actions, press.runs);
    }
    listObject->Release();
    rootObject->Release();
}

TEST_F(AccessibleWindow, APressFromAnotherProcessIsAnsweredBeforeTheActionsOwnLoopEnds) {
    // The button's action runs a loop of its own until the client has ended, as a message box would
    // until it is answered; meanwhile the client reads the window again.
    Rendezvous started("press-started");
    bool clientEndedInside = false;
    Client* running = nullptr;
    download.onAction = [&] {
        started.Set();
        clientEndedInside = PumpUntil([&] { return !running->Running(); }, 20);
    };
    Client client(hwnd, {"press=Download And Install", "wait=" + started.Name(), "tree"});
    running = &client;
    ASSERT_TRUE(client.Started());
    ASSERT_EQ(client.Finish(), 0) << client.Output();
    ASSERT_EQ(client.Lines("press").size(), 1u) << client.Output();
    EXPECT_EQ(client.Lines("press")[0][1], msaa::Hex(S_OK));
    EXPECT_EQ(download.actions, 1);
    EXPECT_TRUE(clientEndedInside) << "the client waited for the action to end: it ran inside the request";
    EXPECT_EQ(Show(msaa::ParseRows(client.Output())), Show(Expected())) << "read while the action's loop ran";
}

// Each change a screen reader hears of names its object by a child id that the root resolves back to
// that very node, and the same node always by the same id.
TEST_F(AccessibleWindow, EventsNameTheirNodesByIdsTheRootResolves) {
    Rendezvous hooked("hooked");
    const struct {
        const char* kind;
        FakeNode& node;
        TAccessibleEvent event;
        std::function<void()> change;
    } changes[] = {
        {"focus", download, TAccessibleEvent::Focus,
         [&] { chosen.states.focused = false; download.states.focused = true; }},
        {"state", chosen, TAccessibleEvent::StateChange, [&] { chosen.states.checked = false; }},
        {"value", gauge, TAccessibleEvent::ValueChange, [&] { gauge.value = "46% Downloading [Kb/s 12.50]"; }},
        {"name", label, TAccessibleEvent::NameChange, [&] { label.SetName("Pelidrov Downloader 2"); }},
        {"reorder", list, TAccessibleEvent::Reorder, [] {}},
        {"focus", ask, TAccessibleEvent::Focus, [&] { download.states.focused = false; ask.states.focused = true; }},
        {"focus", download, TAccessibleEvent::Focus,
         [&] { ask.states.focused = false; download.states.focused = true; }},
        {"alert", root, TAccessibleEvent::Alert, [] {}},
        {"dialogstart", root, TAccessibleEvent::DialogStart, [] {}},
    };
    const size_t count = std::size(changes);
    Client client(hwnd, {"hook", "signal=" + hooked.Name(), "events=" + std::to_string(count)});
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(PumpUntil([&] { return hooked.Reached() || !client.Running(); })) << client.Output();
    for (const auto& change : changes) {
        change.change();
        platform::NotifyAccessible(&window, &change.node, change.event);
    }
    ASSERT_EQ(client.Finish(), 0) << client.Output();
    // kind, child id, role, name, state, value
    const auto events = client.Lines("event");
    ASSERT_EQ(events.size(), count) << client.Output();
    std::map<std::string, std::string> idOfName;
    std::set<std::string> ids;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(client.Output());
        const auto& event = events[i];
        ASSERT_EQ(event.size(), 6u);
        EXPECT_EQ(event[0], changes[i].kind) << i;
        EXPECT_EQ(event[3], changes[i].node.Name()) << "event " << i << " resolves to its node";
        if (&changes[i].node == &root) {
            EXPECT_EQ(event[1], "0") << "the root is the client area itself (CHILDID_SELF)";
        } else {
            EXPECT_LT(std::stol(event[1]), 0) << "not to be taken for a child's position";
            if (auto [at, added] = idOfName.emplace(event[3], event[1]); !added) {
                EXPECT_EQ(at->second, event[1]) << event[3] << " keeps its id";
            }
        }
        ids.insert(event[1]);
    }
    EXPECT_EQ(ids.size(), 7u) << "one id per node: button, build, gauge, label, list, box and root";
    // What the screen reader then read is the node as changed.
    EXPECT_EQ(events[1][4], msaa::Hex(STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_SELECTED | STATE_SYSTEM_SELECTABLE));
    EXPECT_EQ(events[2][5], "46% Downloading [Kb/s 12.50]");
    EXPECT_EQ(events[0][2], std::to_string(ROLE_SYSTEM_PUSHBUTTON));
    EXPECT_EQ(events[7][2], std::to_string(ROLE_SYSTEM_CLIENT));
}

// A node that left the tree is not found by its old id, and one that later comes to the same address
// does not take the old node's id.
TEST_F(AccessibleWindow, IdsOfNodesThatLeftTheTreeResolveToNothing) {
    std::optional<FakeNode> slot;
    slot.emplace(window, TAccessibleRole::CheckItem, "Pelidrov DTF 9.0.4.1 x64", 12, 52, 396, 20);
    FakeNode* const added = &*slot;
    list.SetChildren({&chosen, &unsuited, added});
    gHeardWindow = hwnd;
    gHeard.clear();
    HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, Hear, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    auto idOf = [&](FakeNode& node) {
        gHeard.clear();
        platform::NotifyAccessible(&window, &node, TAccessibleEvent::StateChange);
        EXPECT_TRUE(PumpUntil([&] { return !gHeard.empty(); }, 10)) << "the event was not heard";
        return gHeard.empty() ? 0L : gHeard.back().child;
    };
    IAccessible* rootObject = Root();
    ASSERT_NE(rootObject, nullptr);
    auto resolve = [&](LONG id) {
        IDispatch* object = nullptr;
        const HRESULT result = rootObject->get_accChild(Child(id), &object);
        if (result != S_OK) return "!" + msaa::Hex(result);
        IAccessible* accessible = nullptr;
        object->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&accessible));
        object->Release();
        return NameOf(accessible);
    };

    const LONG oldId = idOf(*added);
    EXPECT_EQ(resolve(oldId), "Pelidrov DTF 9.0.4.1 x64");
    EXPECT_EQ(idOf(*added), oldId) << "the same node, the same id";
    // The item leaves the list (and is destroyed), the list says so.
    list.SetChildren({&chosen, &unsuited});
    slot.reset();
    platform::NotifyAccessible(&window, &list, TAccessibleEvent::Reorder);
    EXPECT_EQ(resolve(oldId), "!" + msaa::Hex(E_INVALIDARG));
    // Another item is made in the same memory and joins the list.
    slot.emplace(window, TAccessibleRole::CheckItem, "Pelidrov DTF 9.0.5.2 x64", 12, 52, 396, 20);
    ASSERT_EQ(&*slot, added);
    list.SetChildren({&chosen, &unsuited, &*slot});
    platform::NotifyAccessible(&window, &list, TAccessibleEvent::Reorder);
    const LONG newId = idOf(*slot);
    EXPECT_NE(newId, oldId) << "the new item took the old one's id";
    EXPECT_EQ(resolve(newId), "Pelidrov DTF 9.0.5.2 x64");
    rootObject->Release();
    UnhookWinEvent(hook);
    list.SetChildren({&chosen, &unsuited});
}

// Once withdrawn, the window's objects answer that they are gone, in this process and in another, and
// none of their nodes is touched again: they may be destroyed already. A press asked for just before
// the withdrawal never runs either.
TEST_F(AccessibleWindow, AWithdrawnTreeAnswersGoneAndIsNeverTouched) {
    Rendezvous held("held"), withdrawn("withdrawn");
    Client client(hwnd, {"hold", "signal=" + held.Name(), "wait=" + withdrawn.Name(), "held"});
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(PumpUntil([&] { return held.Reached() || !client.Running(); })) << client.Output();
    ASSERT_TRUE(held.Reached()) << client.Output();

    IAccessible* rootObject = Root();
    ASSERT_NE(rootObject, nullptr);
    IAccessible* buttonObject = msaa::ChildAt(rootObject, 3);
    ASSERT_NE(buttonObject, nullptr);
    EXPECT_EQ(buttonObject->accDoDefaultAction(msaa::Self()), S_OK);  // to run on the loop's next turn

    platform::WithdrawAccessible(&window);
    gNodesGone = true;
    withdrawn.Set();
    ASSERT_EQ(client.Finish(), 0) << client.Output();

    for (IAccessible* object : {rootObject, buttonObject}) {
        BSTR name = nullptr;
        EXPECT_EQ(object->get_accName(msaa::Self(), &name), CO_E_OBJNOTCONNECTED);
        long count = 0, x, y, w, h;
        EXPECT_EQ(object->get_accChildCount(&count), CO_E_OBJNOTCONNECTED);
        EXPECT_EQ(object->accLocation(&x, &y, &w, &h, msaa::Self()), CO_E_OBJNOTCONNECTED);
        VARIANT role;
        VariantInit(&role);
        EXPECT_EQ(object->get_accRole(msaa::Self(), &role), CO_E_OBJNOTCONNECTED);
        IDispatch* parent = nullptr;
        EXPECT_EQ(object->get_accParent(&parent), CO_E_OBJNOTCONNECTED);
        EXPECT_EQ(object->accDoDefaultAction(msaa::Self()), CO_E_OBJNOTCONNECTED);
        object->Release();
    }
    const auto answers = client.Lines("held");  // which, method, result
    EXPECT_EQ(answers.size(), 10u) << client.Output();
    for (const auto& answer : answers) {
        ASSERT_EQ(answer.size(), 3u);
        EXPECT_TRUE(answer[2] == msaa::Hex(RPC_E_DISCONNECTED) || answer[2] == msaa::Hex(CO_E_OBJNOTCONNECTED))
            << answer[0] << " " << answer[1] << " answered " << answer[2];
    }
    const DWORD start = GetTickCount();
    PumpUntil([&] { return GetTickCount() - start > 500; });
    EXPECT_EQ(download.actions, 0) << "the press asked for before the withdrawal ran";
    EXPECT_EQ(gCallsAfterGone, 0) << "nodes were called after their tree was withdrawn";
    gNodesGone = false;
}

}  // namespace
