#pragma once
// The program's windows as a screen reader reads them: one adapter per widget kind turns what a
// window shows (its page's texts, the list of builds and their check marks, the check box, the buttons,
// the gauge, a box's message) into the accessible objects of platform/Accessibility.h, and tells the
// system what changed. The widgets draw as before; the adapters only read them and, for a screen
// reader's "press", do what a click does.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Accessibility.h"

class Fl_Widget;
class Fl_Window;

class TAccessibleTree {
public:
    // role: Window for the main window, Dialog for a box; alert: a box that reports an error.
    TAccessibleTree(Fl_Window& window, platform::TAccessibleRole role, bool alert = false);
    // Withdraws the tree: a screen reader that still holds one of its objects is told it is gone.
    ~TAccessibleTree();
    TAccessibleTree(const TAccessibleTree&) = delete;
    TAccessibleTree& operator=(const TAccessibleTree&) = delete;

    // Serves the window's tree from now on (the window is shown) and, for a box, tells that it appeared.
    // From then on the tree looks for changes ten times a second.
    void Publish();

    // Compares what the window shows with what was last told, and tells the changes: the focus, a check
    // mark, a dimmed item, a selection, a text, the page's controls, and the gauge's value (at most once
    // a second, so that a screen reader is not flooded while the rate changes ten times a second).
    void Poll();

    platform::TAccessibleNode* Root();
    // The object of a widget of this window (created on first use); nullptr for a widget of another.
    platform::TAccessibleNode* NodeOf(Fl_Widget* widget);
    // The object of a list's item.
    platform::TAccessibleNode* ItemOf(Fl_Widget* list, int index);
    // The objects a screen reader finds under node, in reading order.
    std::vector<platform::TAccessibleNode*> Children(const platform::TAccessibleNode* node);

    class TNode;

private:
    struct TSnapshot {
        platform::TAccessibleStates states;
        std::string name;
        std::string value;
    };
    static void PollTimer(void* self);
    void Tell(platform::TAccessibleNode* node, platform::TAccessibleEvent event);
    void Walk(platform::TAccessibleNode* node, std::vector<platform::TAccessibleNode*>& all);

    Fl_Window& window_;
    platform::TAccessibleRole role_;
    bool alert_;
    bool exposed_ = false;
    bool primed_ = false;
    std::unique_ptr<TNode> root_;
    std::map<const Fl_Widget*, std::unique_ptr<TNode>> nodes_;
    std::map<std::pair<const Fl_Widget*, int>, std::unique_ptr<TNode>> items_;
    // What was last told.
    platform::TAccessibleNode* focus_ = nullptr;
    std::map<const platform::TAccessibleNode*, TSnapshot> told_;
    std::map<const platform::TAccessibleNode*, std::vector<platform::TAccessibleNode*>> childrenTold_;
    std::chrono::steady_clock::time_point lastValueTold_{};
};
