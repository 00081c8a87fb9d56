/*
 * Builds the tree of objects a screen reader sees for one FLTK window: a root node for the window,
 * a node for each widget that has a role, and a node for each item of a check list. Nodes are made
 * on first request by NodeOf and ItemOf and kept in maps, so a widget or item is always handed out
 * as the same pointer. Publish hands the root to the platform layer and starts a poll every 0.1 s
 * that walks the tree and compares children, focus, states, name and value with what was last
 * told, sending an event for each difference. Actions a screen reader asks for run later from the
 * event loop through Later, and the destructor stops the poll and withdraws the window.
 */
#include "widgets/Accessible.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Window.H>

#include <functional>
#include <optional>

#include "lang/Translate.h"
#include "widgets/Application.h"
#include "widgets/Caption.h"
#include "widgets/SkinButton.h"
#include "widgets/SkinCheckBox.h"
#include "widgets/SkinCheckListBox.h"
#include "widgets/SkinGauge.h"
#include "widgets/SkinLabel.h"

using platform::TAccessibleBounds;
using platform::TAccessibleEvent;
using platform::TAccessibleNode;
using platform::TAccessibleRole;
using platform::TAccessibleStates;

namespace {

// What a widget is to a screen reader, by its kind; nullopt for one that says nothing (a picture, a
// page that only groups others, a frame without a caption).
std::optional<TAccessibleRole> RoleOf(const Fl_Widget& constWidget) {
    // FLTK's kind queries are not const.
    Fl_Widget& widget = const_cast<Fl_Widget&>(constWidget);
    // The first test that matches decides the role, so a widget that is more than one of these
    // kinds takes the role of the earliest one.
    if (dynamic_cast<const TSkinCheckListBox*>(&widget)) return TAccessibleRole::List;
    if (dynamic_cast<const TSkinCheckBox*>(&widget)) return TAccessibleRole::CheckBox;
    if (dynamic_cast<const TSkinGauge*>(&widget)) return TAccessibleRole::ProgressBar;
    if (dynamic_cast<const TSkinButton*>(&widget)) return TAccessibleRole::PushButton;
    if (dynamic_cast<const Fl_Input_*>(&widget)) return TAccessibleRole::Text;
    // A skinned label with an empty caption says nothing, whatever FLTK label it carries.
    if (const auto* label = dynamic_cast<const TSkinLabel*>(&widget))
        return label->Caption().empty() ? std::nullopt : std::optional(TAccessibleRole::StaticText);
    // A group that matched none of the kinds above is silent even with a label; Collect looks
    // through it to its children instead.
    if (widget.as_group() != nullptr) return std::nullopt;
    if (widget.label() != nullptr && *widget.label() != '\0') return TAccessibleRole::StaticText;
    return std::nullopt;
}

// x and y are relative to the widget's window and are moved by that window's place on screen: with
// the window at 100,50 and the widget at 10,20 the result starts at 110,70. A window uses its own
// place, and a widget without a window gets the numbers back unchanged.
TAccessibleBounds ScreenBounds(const Fl_Widget& constWidget, int x, int y, int w, int h) {
    Fl_Widget& widget = const_cast<Fl_Widget&>(constWidget);
    const Fl_Window* window = widget.as_window() ? widget.as_window() : widget.window();
    if (window == nullptr) return {x, y, w, h};
    if (widget.as_window()) return {window->x_root(), window->y_root(), w, h};
    return {window->x_root() + x, window->y_root() + y, w, h};
}

// Runs an action from the event loop, after the request that asked for it has been answered: a press
// may open a box that runs a loop of its own. Nothing happens when the widget is gone meanwhile.
void Later(Fl_Widget* widget, std::function<void(Fl_Widget&)> action) {
    struct TPending {
        Fl_Widget_Tracker tracker;
        std::function<void(Fl_Widget&)> action;
    };
    // The pending action lives on the heap until the zero-length timeout runs; the callback takes
    // it into a unique_ptr, so it is freed whether or not the widget is still there.
    auto* pending = new TPending{Fl_Widget_Tracker(widget), std::move(action)};
    Fl::add_timeout(0.0, [](void* data) {
        std::unique_ptr<TPending> p(static_cast<TPending*>(data));
        if (p->tracker.deleted()) return;
        Fl_Widget* target = p->tracker.widget();
        Application().Guard([&] { p->action(*target); });
    }, pending);
}

}  // namespace

// One object of the tree: the window itself, a widget, or an item of a list.
class TAccessibleTree::TNode : public TAccessibleNode {
public:
    // The kind decides the parent: none for the window, the list for an item, the window for any
    // widget.
    enum class TKind { Window, Widget, Item };
    TNode(TAccessibleTree& tree, TKind kind, Fl_Widget& widget, TAccessibleRole role, int item = -1)
        : tree_(tree), kind_(kind), widget_(widget), role_(role), item_(item) {}

    TAccessibleRole Role() const override { return role_; }

    // The name is chosen by role; an item whose list has shrunk is nameless.
    std::string Name() const override {
        switch (role_) {
            case TAccessibleRole::Window:
            case TAccessibleRole::Dialog:
                return widget_.label() ? widget_.label() : "";
            case TAccessibleRole::CheckItem:
                return ItemGone() ? std::string() : List().ItemText(item_);
            case TAccessibleRole::CheckBox:
                return ShownCaption(static_cast<const TSkinCheckBox&>(widget_).Caption());
            case TAccessibleRole::List:
            case TAccessibleRole::ProgressBar:
                return {};
            case TAccessibleRole::StaticText:
                if (const auto* label = dynamic_cast<const TSkinLabel*>(&widget_)) return label->Caption();
                return widget_.label() ? widget_.label() : "";
            case TAccessibleRole::PushButton:
            case TAccessibleRole::Text:
                return ShownCaption(widget_.label() ? widget_.label() : "");
        }
        return {};
    }

    std::string Value() const override {
        if (role_ == TAccessibleRole::ProgressBar) return static_cast<const TSkinGauge&>(widget_).Text();
        // A secret input never gives its text away; its role stays Text, and States marks it
        // protected.
        if (role_ == TAccessibleRole::Text && !dynamic_cast<const Fl_Secret_Input*>(&widget_))
            return static_cast<const Fl_Input_&>(widget_).value();
        return {};
    }

    double NumericValue() const override {
        // -1 for anything that is not a progress bar, which has no number to give.
        if (role_ != TAccessibleRole::ProgressBar) return -1;
        return static_cast<const TSkinGauge&>(widget_).PercentDone();
    }

    TAccessibleStates States() const override {
        TAccessibleStates states;
        // Visibility and availability come from the widget and all its parents; the role's own
        // checks below can only narrow them.
        states.invisible = !widget_.visible_r();
        states.unavailable = !widget_.active_r();
        switch (role_) {
            case TAccessibleRole::CheckItem: {
                if (ItemGone()) {
                    states.invisible = states.unavailable = true;
                    break;
                }
                const TSkinCheckListBox& list = List();
                states.checked = list.Checked(item_);
                states.unavailable = states.unavailable || !list.ItemEnabled(item_);
                states.selected = list.ItemIndex() == item_;
                states.focusable = true;
                // An item is focused only when its list has the keyboard focus and the item is the
                // list's current one.
                states.focused = Fl::focus() == &widget_ && states.selected;
                break;
            }
            case TAccessibleRole::CheckBox:
                states.checked = static_cast<const TSkinCheckBox&>(widget_).Checked();
                // A check box also takes the focus states of the plain controls below.
                [[fallthrough]];
            case TAccessibleRole::List:
            case TAccessibleRole::PushButton:
            case TAccessibleRole::Text:
                states.focusable = widget_.visible_focus() != 0;
                // A list with a current item (index 0 or more) does not claim the focus itself, so
                // the item can hold it instead.
                states.focused = Fl::focus() == &widget_ &&
                                 !(role_ == TAccessibleRole::List && List().ItemIndex() >= 0);
                // Only a skinned button can be the default one, and only a secret input has
                // protected text.
                if (const auto* button = dynamic_cast<const TSkinButton*>(&widget_)) states.isDefault = button->Default();
                states.protectedText = dynamic_cast<const Fl_Secret_Input*>(&widget_) != nullptr;
                break;
            default:
                break;
        }
        return states;
    }

    TAccessibleBounds Bounds() const override {
        if (role_ == TAccessibleRole::CheckItem) {
            if (ItemGone()) return {};
            int x = 0, y = 0, w = 0, h = 0;
            // The item's rectangle is taken like a widget's own coordinates and moved to the
            // screen the same way.
            List().ItemRect(item_, x, y, w, h);
            return ScreenBounds(widget_, x, y, w, h);
        }
        return ScreenBounds(widget_, widget_.x(), widget_.y(), widget_.w(), widget_.h());
    }

    // The children are worked out afresh on each call, so ChildCount and Child each go through the
    // window's widgets again.
    int ChildCount() const override { return static_cast<int>(tree_.Children(this).size()); }
    TAccessibleNode* Child(int index) const override {
        const auto children = tree_.Children(this);
        return index >= 0 && index < static_cast<int>(children.size()) ? children[static_cast<size_t>(index)] : nullptr;
    }
    TAccessibleNode* Parent() const override {
        if (kind_ == TKind::Window) return nullptr;
        if (kind_ == TKind::Item) return tree_.NodeOf(&widget_);
        return tree_.Root();
    }

    std::string DefaultActionName() const override {
        switch (role_) {
            case TAccessibleRole::PushButton:
                // TRANSLATORS: what a screen reader says a button's action is, and a check box's.
                return lang::Tr("Press");
            case TAccessibleRole::CheckBox:
            case TAccessibleRole::CheckItem:
                return States().checked ? lang::Tr("Uncheck") : lang::Tr("Check");
            default:
                return {};
        }
    }

    // True means the action was scheduled, not that it has run: Later runs it after this request
    // has been answered.
    bool DoDefaultAction() override {
        if (States().unavailable || States().invisible) return false;
        switch (role_) {
            case TAccessibleRole::PushButton:
                Later(&widget_, [](Fl_Widget& button) { button.do_callback(); });
                return true;
            case TAccessibleRole::CheckBox:
                Later(&widget_, [](Fl_Widget& box) { static_cast<TSkinCheckBox&>(box).ToggleByUser(); });
                return true;
            case TAccessibleRole::CheckItem: {
                const int item = item_;
                // The index is copied into the action and checked against Count when it runs,
                // since the list may have shrunk in the meantime.
                Later(&widget_, [item](Fl_Widget& list) {
                    auto& box = static_cast<TSkinCheckListBox&>(list);
                    if (item < box.Count()) box.ToggleByUser(item);
                });
                return true;
            }
            default:
                return false;
        }
    }

    bool TakeFocus() override {
        if (!States().focusable || States().unavailable || States().invisible) return false;
        // An item is focused by making it the list's current item and then focusing the list,
        // which is how States reports a focused item.
        if (role_ == TAccessibleRole::CheckItem) {
            List().SetItemIndex(item_);
            List().Invalidate();
        }
        return widget_.take_focus() != 0;
    }

    const Fl_Widget& Widget() const { return widget_; }
    TKind Kind() const { return kind_; }

private:
    // An item a screen reader still holds after the list was emptied or shortened: it says nothing and
    // does nothing (the list's accessors would throw).
    bool ItemGone() const { return item_ >= List().Count(); }
    // Valid only for nodes whose widget is a TSkinCheckListBox: the List role and its items.
    const TSkinCheckListBox& List() const { return static_cast<const TSkinCheckListBox&>(widget_); }
    TSkinCheckListBox& List() { return static_cast<TSkinCheckListBox&>(widget_); }

    TAccessibleTree& tree_;
    TKind kind_;
    Fl_Widget& widget_;
    TAccessibleRole role_;
    // The item's index within its list; -1 for a window or widget node.
    int item_;
};

TAccessibleTree::TAccessibleTree(Fl_Window& window, TAccessibleRole role, bool alert)
    : window_(window), role_(role), alert_(alert),
      root_(std::make_unique<TNode>(*this, TNode::TKind::Window, window, role)) {}

// The poll timer holds a pointer to this tree, so it is removed before the tree is gone.
TAccessibleTree::~TAccessibleTree() {
    Fl::remove_timeout(PollTimer, this);
    if (exposed_) platform::WithdrawAccessible(&window_);
}

void TAccessibleTree::Publish() {
    // Publishing happens once, and only for a shown window; a later call while not shown does
    // nothing.
    if (exposed_ || !window_.shown()) return;
    exposed_ = true;
    platform::ExposeAccessible(&window_, root_.get());
    // This first poll primes the snapshots and sets focus_ without telling anything.
    Poll();  // what is there now is what a screen reader finds: nothing to tell but the box itself
    if (role_ == TAccessibleRole::Dialog)
        Tell(root_.get(), alert_ ? TAccessibleEvent::Alert : TAccessibleEvent::DialogStart);
    // Tells the focus the priming poll found, after the dialog itself.
    if (focus_ != nullptr) Tell(focus_, TAccessibleEvent::Focus);
    Fl::add_timeout(0.1, PollTimer, this);
}

void TAccessibleTree::PollTimer(void* self) {
    auto* tree = static_cast<TAccessibleTree*>(self);
    tree->Poll();
    Fl::repeat_timeout(0.1, PollTimer, self);
}

TAccessibleNode* TAccessibleTree::Root() { return root_.get(); }

// Only widgets of this window get a node. A widget without a role leaves an empty entry in the
// map, so its role is looked up again on the next call.
TAccessibleNode* TAccessibleTree::NodeOf(Fl_Widget* widget) {
    if (widget == nullptr) return nullptr;
    if (widget == &window_) return root_.get();
    if (widget->window() != &window_) return nullptr;
    // Nodes are kept until the tree is destroyed, so a pointer a screen reader holds stays valid.
    auto& node = nodes_[widget];
    if (!node) {
        const auto role = RoleOf(*widget);
        if (!role) return nullptr;
        node = std::make_unique<TNode>(*this, TNode::TKind::Widget, *widget, *role);
    }
    return node.get();
}

// Items are kept by list and index; after the list shrinks, a screen reader's old item node still
// exists and ItemGone makes it inert.
TAccessibleNode* TAccessibleTree::ItemOf(Fl_Widget* list, int index) {
    auto& node = items_[{list, index}];
    if (!node) node = std::make_unique<TNode>(*this, TNode::TKind::Item, *list, TAccessibleRole::CheckItem, index);
    return node.get();
}

namespace {

// The widgets of a group a screen reader reads, in drawing order: pages and other groups that only
// hold controls are looked through; what is hidden is left out.
void Collect(Fl_Group& group, std::vector<Fl_Widget*>& out) {
    for (int i = 0; i < group.children(); ++i) {
        Fl_Widget* child = group.child(i);
        // A hidden widget is skipped with all its contents; windows inside the window are not
        // entered.
        if (!child->visible()) continue;
        if (RoleOf(*child)) {
            out.push_back(child);
        } else if (Fl_Group* inner = child->as_group(); inner != nullptr && inner->as_window() == nullptr) {
            Collect(*inner, out);
        }
    }
}

}  // namespace

// The tree is flat: the window's children are every readable widget, however deeply grouped, a
// list's children are its items, and other nodes have none.
std::vector<TAccessibleNode*> TAccessibleTree::Children(const TAccessibleNode* node) {
    std::vector<TAccessibleNode*> children;
    if (node == root_.get()) {
        std::vector<Fl_Widget*> widgets;
        Collect(window_, widgets);
        for (Fl_Widget* widget : widgets)
            if (TAccessibleNode* child = NodeOf(widget)) children.push_back(child);
        return children;
    }
    const auto* own = static_cast<const TNode*>(node);
    if (own->Kind() == TNode::TKind::Widget && own->Role() == TAccessibleRole::List) {
        auto& list = const_cast<Fl_Widget&>(own->Widget());
        for (int i = 0; i < static_cast<TSkinCheckListBox&>(list).Count(); ++i) children.push_back(ItemOf(&list, i));
    }
    return children;
}

void TAccessibleTree::Tell(TAccessibleNode* node, TAccessibleEvent event) {
    // Before Publish nothing is sent, since no screen reader can see the window yet.
    if (exposed_) platform::NotifyAccessible(&window_, node, event);
}

void TAccessibleTree::Walk(TAccessibleNode* node, std::vector<TAccessibleNode*>& all) {
    all.push_back(node);
    // Depth first, each node before its children, so a list's items come right after the list.
    for (TAccessibleNode* child : Children(node)) Walk(child, all);
}

void TAccessibleTree::Poll() {
    if (!exposed_) return;
    // The first look only takes note: what is there when the window appears is what a screen reader
    // finds by itself.
    const bool priming = !primed_;
    primed_ = true;
    std::vector<TAccessibleNode*> all;
    Walk(root_.get(), all);
    // The page's controls, and a list's items.
    for (TAccessibleNode* node : all) {
        std::vector<TAccessibleNode*> children = Children(node);
        // The comparison is of pointers in order, so a moved control counts as a change even when
        // the set is the same.
        auto& told = childrenTold_[node];
        if (children != told) {
            told = std::move(children);
            if (!priming) Tell(node, TAccessibleEvent::Reorder);
        }
    }
    // The focus: the list's current item when the list has it.
    TAccessibleNode* focus = nullptr;
    // The last focused node in walk order wins.
    for (TAccessibleNode* node : all)
        if (node->States().focused) focus = node;
    if (focus != focus_) {
        focus_ = focus;
        if (focus != nullptr && !priming) Tell(focus, TAccessibleEvent::Focus);
    }
    const auto now = std::chrono::steady_clock::now();
    for (TAccessibleNode* node : all) {
        TSnapshot snapshot{node->States(), node->Name(), node->Value()};
        // A node seen for the first time only has its snapshot stored, with no event.
        auto [told, first] = told_.try_emplace(node, snapshot);
        if (first) continue;
        const TAccessibleStates& before = told->second.states;
        // Only these four states are compared; a change in focus is told by the check above.
        if (before.checked != snapshot.states.checked || before.unavailable != snapshot.states.unavailable ||
            before.selected != snapshot.states.selected || before.invisible != snapshot.states.invisible) {
            told->second.states = snapshot.states;
            Tell(node, TAccessibleEvent::StateChange);
        }
        if (told->second.name != snapshot.name) {
            told->second.name = snapshot.name;
            Tell(node, TAccessibleEvent::NameChange);
        }
        // A value waits until a second has passed since the last one was told; the newest is told then.
        if (told->second.value != snapshot.value && now - lastValueTold_ >= std::chrono::seconds(1)) {
            told->second.value = snapshot.value;
            lastValueTold_ = now;
            Tell(node, TAccessibleEvent::ValueChange);
        }
    }
}
