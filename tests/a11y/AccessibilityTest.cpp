// The accessibility layer on Linux, read the way a screen reader reads it: a tree of our own nodes on a
// real FLTK window, served through ATK and the AT-SPI2 bridge, and a pyatspi client in another process
// (atspi_client.py) that reads roles, names, states, texts and the gauge's value, receives the events,
// and presses buttons through their actions. Without an accessibility bus the layer must open nothing,
// start nothing and print nothing.
//
// Each test runs under the environment its CTest entry builds (see CMakeLists.txt beside this file).
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>
#include <atk/atk.h>
#include <dbus/dbus.h>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Accessibility.h"

extern char** environ;

using platform::TAccessibleBounds;
using platform::TAccessibleEvent;
using platform::TAccessibleNode;
using platform::TAccessibleRole;
using platform::TAccessibleStates;
using Clock = std::chrono::steady_clock;

namespace {

// A node that describes one FLTK widget (for its place on screen) with whatever the test says of it.
// Once its window is withdrawn, the layer must not ask it anything: such asks are counted.
class FakeNode : public TAccessibleNode {
public:
    FakeNode(TAccessibleRole role, std::string name, Fl_Widget& widget)
        : role(role), name(std::move(name)), widget(widget) {}

    FakeNode* Add(std::unique_ptr<FakeNode> child) {
        child->parent = this;
        children.push_back(std::move(child));
        return children.back().get();
    }
    void Withdrawn() {
        withdrawn = true;
        for (auto& child : children) child->Withdrawn();
    }
    static inline int asksAfterWithdrawal = 0;

    TAccessibleRole Role() const override { return Ask(), role; }
    std::string Name() const override { return Ask(), name; }
    std::string Value() const override { return Ask(), value; }
    double NumericValue() const override { return Ask(), number; }
    TAccessibleStates States() const override { return Ask(), states; }
    TAccessibleBounds Bounds() const override {
        Ask();
        Fl_Window* top = widget.as_window() ? widget.as_window() : widget.window();
        const bool isWindow = &widget == top;
        return {top->x_root() + (isWindow ? 0 : widget.x()), top->y_root() + (isWindow ? 0 : widget.y()), widget.w(),
                widget.h()};
    }
    int ChildCount() const override { return Ask(), static_cast<int>(children.size()); }
    TAccessibleNode* Child(int index) const override {
        return index >= 0 && index < ChildCount() ? children[index].get() : nullptr;
    }
    TAccessibleNode* Parent() const override { return Ask(), parent; }
    std::string DefaultActionName() const override { return Ask(), action ? actionName : std::string(); }
    // Runs whatever is asked: refusing a dimmed node's press is the layer's part.
    bool DoDefaultAction() override {
        Ask();
        if (!action) return false;
        action();
        return true;
    }

    TAccessibleRole role;
    std::string name;
    std::string value;
    double number = -1;
    TAccessibleStates states;
    Fl_Widget& widget;
    FakeNode* parent = nullptr;
    std::vector<std::unique_ptr<FakeNode>> children;
    std::string actionName = "Press";
    std::function<void()> action;
    bool withdrawn = false;

private:
    void Ask() const {
        if (withdrawn) ++asksAfterWithdrawal;
    }
};

// The list page of the program, as our nodes describe it.
struct MainScene {
    Fl_Window window{60, 80, 480, 400, "Pelidrov DTF"};
    Fl_Box intro{20, 10, 440, 24};
    Fl_Box list{20, 40, 440, 120};
    Fl_Box items[4] = {{22, 42, 436, 24}, {22, 68, 436, 24}, {22, 94, 436, 24}, {22, 120, 436, 24}};
    Fl_Box saveCopy{20, 170, 300, 24};
    Fl_Box gauge{20, 200, 440, 20};
    Fl_Box userName{20, 230, 200, 24};
    Fl_Box password{240, 230, 200, 24};
    Fl_Box download{200, 350, 160, 30};
    Fl_Box cancel{370, 350, 90, 30};

    std::unique_ptr<FakeNode> root;
    FakeNode* listNode = nullptr;
    FakeNode* itemNodes[4] = {};
    FakeNode* saveCopyNode = nullptr;
    FakeNode* gaugeNode = nullptr;
    FakeNode* downloadNode = nullptr;
    FakeNode* cancelNode = nullptr;
    std::unique_ptr<FakeNode> lateItem;  // added to the list while a screen reader watches

    MainScene() {
        window.end();
        root = std::make_unique<FakeNode>(TAccessibleRole::Window, "Pelidrov DTF", window);
        root->Add(std::make_unique<FakeNode>(TAccessibleRole::StaticText, "Choose the build to install", intro));
        listNode = root->Add(std::make_unique<FakeNode>(TAccessibleRole::List, "Builds", list));
        const char* labels[] = {"Build 1 (x64)", "Build 2 (x86)", "Build 3 (arm64)"};
        for (int i = 0; i < 3; ++i) {
            itemNodes[i] = listNode->Add(std::make_unique<FakeNode>(TAccessibleRole::CheckItem, labels[i], items[i]));
            itemNodes[i]->states.focusable = true;
            itemNodes[i]->actionName = "Check";
            itemNodes[i]->action = [] {};
        }
        itemNodes[0]->states.checked = itemNodes[0]->states.selected = itemNodes[0]->states.focused = true;
        itemNodes[1]->states.unavailable = true;
        lateItem = std::make_unique<FakeNode>(TAccessibleRole::CheckItem, "Build 4 (x64)", items[3]);
        lateItem->parent = listNode;
        saveCopyNode = root->Add(
            std::make_unique<FakeNode>(TAccessibleRole::CheckBox, "Save a copy of the setup file \xff", saveCopy));
        saveCopyNode->states.checked = saveCopyNode->states.focusable = true;
        gaugeNode = root->Add(std::make_unique<FakeNode>(TAccessibleRole::ProgressBar, "", gauge));
        gaugeNode->value = "45% Downloading [Kb/s 12.34]";
        gaugeNode->number = 45;
        FakeNode* user = root->Add(std::make_unique<FakeNode>(TAccessibleRole::Text, "User name", userName));
        user->value = "alice";
        user->states.focusable = true;
        FakeNode* secret = root->Add(std::make_unique<FakeNode>(TAccessibleRole::Text, "Password", password));
        secret->value = "secret";
        secret->states.focusable = secret->states.protectedText = true;
        downloadNode = root->Add(std::make_unique<FakeNode>(TAccessibleRole::PushButton, "Download And Install", download));
        downloadNode->states.focusable = downloadNode->states.isDefault = true;
        cancelNode = root->Add(std::make_unique<FakeNode>(TAccessibleRole::PushButton, "Cancel", cancel));
        cancelNode->states.focusable = cancelNode->states.unavailable = true;
    }
};

// An error box: a dialog with its message and an OK button.
struct ErrorBox {
    Fl_Window window{700, 300, 360, 140, "Error"};
    Fl_Box message{20, 20, 320, 60};
    Fl_Box ok{130, 95, 100, 30};
    std::unique_ptr<FakeNode> root;
    FakeNode* okNode = nullptr;

    ErrorBox() {
        window.end();
        window.set_modal();
        root = std::make_unique<FakeNode>(TAccessibleRole::Dialog, "Error", window);
        root->Add(std::make_unique<FakeNode>(TAccessibleRole::StaticText, "The download failed: host not found.", message));
        okNode = root->Add(std::make_unique<FakeNode>(TAccessibleRole::PushButton, "OK", ok));
        okNode->states.focusable = okNode->states.isDefault = true;
    }
};

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs FLTK's loop until done() or the time is up.
bool LoopUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        Fl::wait(0.05);
    }
    return true;
}

void ShowAndWait(Fl_Window& window) {
    window.show();
    LoopUntil([&] { return window.visible() != 0; }, 10);
    Fl::check();
}

// The screen reader's side: atspi_client.py in a process of its own, talking to this one over its
// standard input and output, line by line.
class Client {
public:
    Client() {
        int toClient[2], fromClient[2];
        if (pipe2(toClient, O_CLOEXEC) != 0 || pipe2(fromClient, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toClient[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromClient[1], STDOUT_FILENO);
        const std::string python = Env("A11Y_PYTHON"), script = Env("A11Y_CLIENT");
        std::vector<char*> argv = {const_cast<char*>(python.c_str()), const_cast<char*>("-B"),
                                   const_cast<char*>(script.c_str()), nullptr};
        if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toClient[0]);
        close(fromClient[1]);
        in_ = toClient[1];
        out_ = fromClient[0];
        Fl::add_fd(out_, FL_READ, OnReadable, this);
    }
    ~Client() {
        Fl::remove_fd(out_);
        close(in_);
        close(out_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool Started() const { return pid_ > 0; }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The client's lines as they arrive; each is handed to onLine.
    std::function<void(const std::string&)> onLine;
    std::vector<std::string> lines;

    bool Exited() {
        if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return exited_;
    }
    int ExitCode() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

private:
    static void OnReadable(int fd, void* self) {
        auto* client = static_cast<Client*>(self);
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            Fl::remove_fd(fd);
            return;
        }
        client->pending_.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = client->pending_.find('\n')) != std::string::npos;) {
            const std::string line = client->pending_.substr(0, end);
            client->pending_.erase(0, end + 1);
            client->lines.push_back(line);
            if (client->onLine) client->onLine(line);
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string pending_;
};

// What ran when a screen reader pressed something.
struct ActionRecord {
    int runs = 0;
    int dispatchDepth = -1;  // GLib's dispatch depth: 0 when run from FLTK's loop, not inside a request
};

TEST(AccessibilityOverAtSpi, AScreenReaderReadsTheTreeReceivesItsEventsAndPressesButtons) {
    ASSERT_FALSE(Env("A11Y_PYTHON").empty()) << "the test runs through CTest, which names the client";
    MainScene scene;
    ActionRecord download, ok, cancel;
    std::unique_ptr<ErrorBox> box;
    bool boxLoopRan = false;
    bool okInsideBoxLoop = false;
    std::unique_ptr<Client> client;

    // The button opens an error box that runs a loop of its own until its OK is pressed, as a message
    // box of the program does.
    scene.downloadNode->action = [&] {
        ++download.runs;
        download.dispatchDepth = g_main_depth();
        box = std::make_unique<ErrorBox>();
        bool closed = false;
        box->okNode->action = [&] {
            ++ok.runs;
            ok.dispatchDepth = g_main_depth();
            okInsideBoxLoop = boxLoopRan;
            closed = true;
        };
        ShowAndWait(box->window);
        platform::ExposeAccessible(&box->window, box->root.get());
        platform::NotifyAccessible(&box->window, box->root.get(), TAccessibleEvent::Alert);
        boxLoopRan = true;
        LoopUntil([&] { return closed || client->Exited(); }, 60);
        boxLoopRan = false;
        platform::WithdrawAccessible(&box->window);
        box->root->Withdrawn();
        box->window.hide();
    };
    scene.cancelNode->action = [&] { ++cancel.runs; };

    ShowAndWait(scene.window);
    platform::ExposeAccessible(&scene.window, scene.root.get());

    client = std::make_unique<Client>();
    ASSERT_TRUE(client->Started());
    client->onLine = [&](const std::string& line) {
        if (line != "change") return;
        // What the user does while the screen reader listens: checks the third build, which takes the
        // focus, the second build becomes available, the download goes on, and a fourth build appears.
        FakeNode* third = scene.itemNodes[2];
        third->states.checked = third->states.selected = third->states.focused = true;
        scene.itemNodes[0]->states.selected = scene.itemNodes[0]->states.focused = false;
        platform::NotifyAccessible(&scene.window, third, TAccessibleEvent::StateChange);
        platform::NotifyAccessible(&scene.window, third, TAccessibleEvent::Focus);
        scene.itemNodes[1]->states.unavailable = false;
        platform::NotifyAccessible(&scene.window, scene.itemNodes[1], TAccessibleEvent::StateChange);
        scene.gaugeNode->number = 46;
        scene.gaugeNode->value = "46% Downloading [Kb/s 12.50]";
        platform::NotifyAccessible(&scene.window, scene.gaugeNode, TAccessibleEvent::ValueChange);
        scene.listNode->children.push_back(std::move(scene.lateItem));
        scene.itemNodes[3] = scene.listNode->children.back().get();
        platform::NotifyAccessible(&scene.window, scene.listNode, TAccessibleEvent::Reorder);
    };
    const bool ended = LoopUntil([&] { return client->Exited(); }, 120);
    std::string transcript;
    for (const auto& line : client->lines) transcript += "  " + line + "\n";
    ASSERT_TRUE(ended) << "the client did not finish; it said:\n" << transcript;
    EXPECT_EQ(client->ExitCode(), 0) << "the client failed (its reasons are on standard error); it said:\n"
                                    << transcript;

    // The presses ran, once each, from FLTK's loop: never inside the screen reader's request, and the
    // box's OK from within the box's own loop.
    EXPECT_EQ(download.runs, 1);
    EXPECT_EQ(download.dispatchDepth, 0);
    EXPECT_EQ(ok.runs, 1);
    EXPECT_EQ(ok.dispatchDepth, 0);
    EXPECT_TRUE(okInsideBoxLoop);
    // A dimmed button does nothing, whoever asks.
    EXPECT_EQ(cancel.runs, 0);

    // Where the client found the button and an item: the widgets' places on screen and in the window.
    std::map<std::string, std::string> extents;
    for (const auto& line : client->lines) {
        std::istringstream words(line);
        std::string word, name;
        if (!(words >> word) || word != "extents") continue;
        std::getline(words >> std::ws, name, '|');
        std::string rest;
        std::getline(words >> std::ws, rest);
        extents[name] = rest;
    }
    auto expected = [&](Fl_Widget& widget) {
        std::ostringstream text;
        text << scene.window.x_root() + widget.x() << ' ' << scene.window.y_root() + widget.y() << ' ' << widget.w()
             << ' ' << widget.h() << ' ' << widget.x() << ' ' << widget.y() << ' ' << widget.w() << ' ' << widget.h();
        return text.str();
    };
    EXPECT_EQ(extents["Download And Install"], expected(scene.download));
    EXPECT_EQ(extents["Build 2 (x86)"], expected(scene.items[1]));

    // The box's objects, read by the client after the box went, answered without their nodes; and so
    // do the window's once it is withdrawn too.
    platform::WithdrawAccessible(&scene.window);
    scene.root->Withdrawn();
    LoopUntil([] { return false; }, 0.3);
    EXPECT_EQ(FakeNode::asksAfterWithdrawal, 0);
}

// Through ATK itself, in this process: a window withdrawn while a screen reader holds its objects and
// has just pressed one of its buttons. The objects say they are gone, the press never runs, and no node
// is asked anything from then on (the widget layer may free them).
TEST(AccessibilityOverAtSpi, AWithdrawnWindowsObjectsAnswerGoneAndLeaveTheirNodesAlone) {
    MainScene scene;
    ShowAndWait(scene.window);
    platform::ExposeAccessible(&scene.window, scene.root.get());
    ErrorBox box;
    int presses = 0;
    box.okNode->action = [&] { ++presses; };
    ShowAndWait(box.window);
    platform::ExposeAccessible(&box.window, box.root.get());
    // The bridge runs from the first test on; without it ATK has no root.
    LoopUntil([] { return atk_get_root() != nullptr; }, 5);
    AtkObject* application = atk_get_root();
    ASSERT_NE(application, nullptr);
    AtkObject* boxObject = nullptr;
    for (int i = 0; i < atk_object_get_n_accessible_children(application) && !boxObject; ++i) {
        AtkObject* window = atk_object_ref_accessible_child(application, i);
        if (std::string(atk_object_get_name(window)) == "Error") boxObject = window;
        else g_object_unref(window);
    }
    ASSERT_NE(boxObject, nullptr);
    ASSERT_EQ(atk_object_get_n_accessible_children(boxObject), 2);
    AtkObject* ok = atk_object_ref_accessible_child(boxObject, 1);
    ASSERT_STREQ(atk_object_get_name(ok), "OK");
    ASSERT_EQ(atk_object_get_role(boxObject), ATK_ROLE_DIALOG);

    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(ok), 0));  // taken now, carried out on the loop's next turn
    platform::WithdrawAccessible(&box.window);
    box.root->Withdrawn();
    LoopUntil([] { return false; }, 0.3);
    EXPECT_EQ(presses, 0) << "a press of a withdrawn window ran";

    AtkStateSet* states = atk_object_ref_state_set(ok);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
    EXPECT_FALSE(atk_state_set_contains_state(states, ATK_STATE_ENABLED));
    g_object_unref(states);
    EXPECT_EQ(atk_object_get_parent(ok), nullptr);
    EXPECT_EQ(atk_object_get_n_accessible_children(boxObject), 0);
    EXPECT_EQ(atk_object_ref_accessible_child(boxObject, 0), nullptr);
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(ok), 0));
    EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(ok)), 0);
    int x = -1, y = -1, w = -1, h = -1;
    atk_component_get_extents(ATK_COMPONENT(ok), &x, &y, &w, &h, ATK_XY_WINDOW);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(FakeNode::asksAfterWithdrawal, 0);
    // The application goes on with the main window alone.
    EXPECT_EQ(atk_object_get_n_accessible_children(application), 1);
    g_object_unref(ok);
    g_object_unref(boxObject);
    platform::WithdrawAccessible(&scene.window);
}

// The number of descriptors this process has open.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// Whether a name has an owner on the session bus; false without a session bus.
bool SessionNameOwned(const char* name) {
    if (Env("DBUS_SESSION_BUS_ADDRESS").empty()) return false;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(Env("DBUS_SESSION_BUS_ADDRESS").c_str(), &error);
    bool owned = false;
    if (bus && dbus_bus_register(bus, &error)) owned = dbus_bus_name_has_owner(bus, name, &error);
    if (bus) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
    dbus_error_free(&error);
    return owned;
}

// Everything written to standard error between its making and Text().
class StandardErrorCapture {
public:
    StandardErrorCapture() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StandardErrorCapture() {
        Restore();
        if (file_) std::fclose(file_);
    }
    std::string Text() {
        Restore();
        std::rewind(file_);
        std::string text;
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        std::fclose(file_);
        file_ = nullptr;
        return text;
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

TEST(AccessibilityWithoutBus, ShowingAndChangingWindowsOpensStartsAndPrintsNothing) {
    ASSERT_TRUE(Env("AT_SPI_BUS_ADDRESS").empty());
    MainScene scene;
    ShowAndWait(scene.window);
    ASSERT_FALSE(SessionNameOwned("org.a11y.Bus")) << "this test needs a desktop without an accessibility bus";
    const int descriptors = OpenDescriptors();

    StandardErrorCapture errors;
    const auto start = Clock::now();
    platform::ExposeAccessible(&scene.window, scene.root.get());
    const auto exposed = Clock::now() - start;
    // Turns of the loop, in which the layer looks for a bus, and events that find no one to tell.
    LoopUntil([] { return false; }, 0.5);
    scene.itemNodes[2]->states.checked = true;
    platform::NotifyAccessible(&scene.window, scene.itemNodes[2], TAccessibleEvent::StateChange);
    platform::NotifyAccessible(&scene.window, scene.itemNodes[2], TAccessibleEvent::Focus);
    platform::NotifyAccessible(&scene.window, scene.gaugeNode, TAccessibleEvent::ValueChange);
    ErrorBox box;
    ShowAndWait(box.window);
    platform::ExposeAccessible(&box.window, box.root.get());
    platform::NotifyAccessible(&box.window, box.root.get(), TAccessibleEvent::Alert);
    LoopUntil([] { return false; }, 0.3);
    platform::WithdrawAccessible(&box.window);
    box.window.hide();
    platform::WithdrawAccessible(&scene.window);
    LoopUntil([] { return false; }, 0.3);

    EXPECT_EQ(errors.Text(), "");
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a connection was left open";
    // The session's accessibility bus service is started by whoever asks it for the bus's address.
    EXPECT_FALSE(SessionNameOwned("org.a11y.Bus")) << "the accessibility bus was started";
    const double exposeMs = std::chrono::duration<double, std::milli>(exposed).count();
    EXPECT_LT(exposeMs, 5.0);
}

}  // namespace
