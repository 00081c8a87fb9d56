#pragma once
// What assistive technology (a screen reader) reads of the program's windows: a tree of accessible
// objects, each with a role, a name, a value, states, a place on screen and a default action, and the
// events that tell a screen reader what changed. The widget layer describes its windows through
// TAccessibleNode (widgets/Accessible.h, one adapter per widget kind); the system's own accessibility
// interface serves that description: MSAA's IAccessible on Windows, AT-SPI2 through ATK elsewhere.
#include <string>

class Fl_Window;

namespace platform {

enum class TAccessibleRole {
    Window,       // the main window's client area
    Dialog,       // a message box or the proxy login box
    List,         // the list of builds
    CheckItem,    // one build of the list: an item with a check box of its own
    CheckBox,
    PushButton,
    StaticText,
    ProgressBar,  // the gauge; its value is its text ("45% Downloading [Kb/s 12.34]")
    Text,         // an entry field (the proxy box's user name and password)
};

struct TAccessibleStates {
    bool checked = false;
    bool unavailable = false;  // dimmed: shown but not to be taken
    bool focusable = false;
    bool focused = false;
    bool selected = false;     // the list's current item
    bool isDefault = false;    // the button Enter presses
    bool invisible = false;
    bool protectedText = false;  // a password field: its text is never given out
};

// A rectangle in screen coordinates.
struct TAccessibleBounds {
    int x = 0, y = 0, w = 0, h = 0;
};

// One object of the tree. Nodes are owned by the widget layer and live as long as their window; a
// node's children are numbered 0 .. ChildCount() - 1 in reading order and may change between calls
// (the page shown, the list's items).
class TAccessibleNode {
public:
    virtual ~TAccessibleNode() = default;
    virtual TAccessibleRole Role() const = 0;
    virtual std::string Name() const = 0;  // UTF-8, as the user reads it ("&" markers removed)
    virtual std::string Value() const { return {}; }
    // A progress bar's value as a number from 0 to 100; -1 for other nodes.
    virtual double NumericValue() const { return -1; }
    virtual TAccessibleStates States() const = 0;
    virtual TAccessibleBounds Bounds() const = 0;
    virtual int ChildCount() const { return 0; }
    virtual TAccessibleNode* Child(int) const { return nullptr; }
    virtual TAccessibleNode* Parent() const = 0;  // nullptr for a window's root
    // The default action's name as a screen reader says it ("Press", "Check", "Uncheck"); empty when
    // the node has none.
    virtual std::string DefaultActionName() const { return {}; }
    // Does what a click on the node does. Runs on the user-interface thread, from the event loop (never
    // inside the caller's request: a press may open a box with a loop of its own). False when the node
    // has no action or is unavailable.
    virtual bool DoDefaultAction() { return false; }
    // Gives the node the keyboard focus; false when it cannot take it.
    virtual bool TakeFocus() { return false; }
};

enum class TAccessibleEvent {
    Focus,        // the node took the keyboard focus
    StateChange,  // checked, unavailable or selected changed
    ValueChange,  // a progress bar's value (at most once a second)
    NameChange,
    Reorder,      // the node's children changed (another page, the list filled)
    DialogStart,  // a box appeared (root node of its window)
    Alert,        // a box that reports an error appeared (root node of its window)
};

// Makes root the accessible object of a shown window, for as long as the window is shown or until
// WithdrawAccessible. The system's screen readers find it from then on.
void ExposeAccessible(Fl_Window* window, TAccessibleNode* root);
// The window's tree is no longer served (the window is about to be hidden or destroyed); requests that
// arrive later get an answer that the object is gone.
void WithdrawAccessible(Fl_Window* window);
// Tells the system that something changed on node, which belongs to window's tree.
void NotifyAccessible(Fl_Window* window, TAccessibleNode* node, TAccessibleEvent event);

}  // namespace platform
