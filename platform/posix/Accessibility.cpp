// What screen readers on Linux read of the program: the widget layer's trees of TAccessibleNode, served
// through ATK and the AT-SPI2 bridge (atk-bridge) on the accessibility bus.
//
// Three parts:
// - ATK objects: one application object ("PelidrovDownloader") whose children are the exposed windows,
//   and one object per node, made when a screen reader first asks for it. An object never holds on to a
//   node past its window: once the window is withdrawn, its objects answer that they are gone (defunct).
// - The bridge starts once, just after the first window is shown, and only when an accessibility bus
//   is already running. Without one the program opens no connection, starts no service, prints nothing
//   and makes no ATK object at all.
// - The bridge talks D-Bus through GLib's main context, which nothing iterates in an FLTK program. The
//   context's file descriptors are handed to FLTK's own wait (Fl::add_fd) and its next deadline to an FLTK
//   timeout, so a screen reader's request is answered as soon as it arrives, from whatever FLTK loop runs
//   (the main one or a message box's), and an idle program wakes up for nothing.
//
// Everything here runs on the user-interface thread: the widget layer calls in from it, and the bridge's
// requests are dispatched from FLTK's loop on it.
#include "platform/Accessibility.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atk-bridge.h>
#include <atk/atk.h>
#include <dbus/dbus.h>
#include <glib-object.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

constexpr const char* kApplicationName = "PelidrovDownloader";
constexpr const char* kToolkitName = "FLTK";

// ----------------------------------------------------------------------------------------------------
// The exposed windows and the ATK objects made for their nodes.

struct ExposedWindow;

// The C++ side of one node's ATK object.
struct NodeData {
    TAccessibleNode* node = nullptr;  // nullptr once the window is withdrawn: the object is defunct
    ExposedWindow* window = nullptr;
    AtkRole role = ATK_ROLE_UNKNOWN;  // the last role given, kept for a defunct object
    // Strings handed out by pointer stay here until the next request replaces them.
    std::string name, description, actionName, localActionName;
    // What screen readers were last told, so that a change is announced as a change.
    TAccessibleStates reported{};
    bool reportedKnown = false;  // a screen reader has read or been told the states
    std::string reportedValue;
    std::vector<TAccessibleNode*> children;
    bool childrenKnown = false;
};

struct NodeAccessible {
    AtkObject parent;
    NodeData* data;
};
struct NodeAccessibleClass {
    AtkObjectClass parent;
};

struct ApplicationAccessible {
    AtkObject parent;
};
struct ApplicationAccessibleClass {
    AtkObjectClass parent;
};

struct ExposedWindow {
    Fl_Window* window = nullptr;
    TAccessibleNode* root = nullptr;
    bool alert = false;
    // One reference each; released when the window is withdrawn.
    std::unordered_map<TAccessibleNode*, NodeAccessible*> objects;
};

enum class BridgeState { NotStarted, Starting, On, Off };

struct Registry {
    std::vector<std::unique_ptr<ExposedWindow>> windows;  // in the order they were shown
    ExposedWindow* active = nullptr;
    NodeAccessible* focused = nullptr;  // belongs to an exposed window, or nullptr
    ApplicationAccessible* application = nullptr;
    BridgeState bridge = BridgeState::NotStarted;
};

// Never destroyed: the bridge may hold our objects until the process ends.
Registry& State() {
    static Registry* registry = new Registry;
    return *registry;
}

ExposedWindow* FindWindow(const Fl_Window* window) {
    for (auto& exposed : State().windows)
        if (exposed->window == window) return exposed.get();
    return nullptr;
}

int WindowIndex(const ExposedWindow* window) {
    auto& windows = State().windows;
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i].get() == window) return static_cast<int>(i);
    return -1;
}

bool BridgeOn() { return State().bridge == BridgeState::On; }

GType NodeType();
GType WindowNodeType();
GType GaugeNodeType();
GType TextNodeType();
GType ApplicationType();

NodeData* Data(gpointer object) { return reinterpret_cast<NodeAccessible*>(object)->data; }

GType TypeForRole(TAccessibleRole role) {
    switch (role) {
        case TAccessibleRole::Window:
        case TAccessibleRole::Dialog: return WindowNodeType();
        case TAccessibleRole::ProgressBar: return GaugeNodeType();
        case TAccessibleRole::StaticText:
        case TAccessibleRole::Text: return TextNodeType();
        default: return NodeType();
    }
}

// The node's ATK object, made on first use; the window keeps the reference.
NodeAccessible* Wrap(ExposedWindow& window, TAccessibleNode* node) {
    auto found = window.objects.find(node);
    if (found != window.objects.end()) return found->second;
    auto* object = static_cast<NodeAccessible*>(g_object_new(TypeForRole(node->Role()), nullptr));
    object->data->node = node;
    object->data->window = &window;
    window.objects.emplace(node, object);
    return object;
}

ApplicationAccessible* Application() {
    auto& state = State();
    if (!state.application)
        state.application = static_cast<ApplicationAccessible*>(g_object_new(ApplicationType(), nullptr));
    return state.application;
}

// ----------------------------------------------------------------------------------------------------
// What a node says.

AtkRole RoleOf(const NodeData& data) {
    const TAccessibleNode& node = *data.node;
    switch (node.Role()) {
        case TAccessibleRole::Window: return ATK_ROLE_FRAME;
        case TAccessibleRole::Dialog: return data.window && data.window->alert ? ATK_ROLE_ALERT : ATK_ROLE_DIALOG;
        case TAccessibleRole::List: return ATK_ROLE_LIST_BOX;
        // An item of a list box with a check box of its own: screen readers say its place in the list
        // ("2 of 3") and whether it is checked.
        case TAccessibleRole::CheckItem: return ATK_ROLE_LIST_ITEM;
        case TAccessibleRole::CheckBox: return ATK_ROLE_CHECK_BOX;
        case TAccessibleRole::PushButton: return ATK_ROLE_PUSH_BUTTON;
        case TAccessibleRole::StaticText: return ATK_ROLE_LABEL;
        case TAccessibleRole::ProgressBar: return ATK_ROLE_PROGRESS_BAR;
        case TAccessibleRole::Text: return node.States().protectedText ? ATK_ROLE_PASSWORD_TEXT : ATK_ROLE_TEXT;
    }
    return ATK_ROLE_UNKNOWN;
}

// Texts go out in D-Bus messages, which take valid UTF-8 only: a stray byte (a build's name from a
// broken catalogue) becomes a replacement character rather than a message that cannot be sent.
std::string Utf8(std::string text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
    return text;
}

// A gauge has no label of its own: its text ("45% Downloading [Kb/s 12.34]") is what it says.
std::string NameOf(const TAccessibleNode& node) {
    std::string name = node.Name();
    if (name.empty() && node.Role() == TAccessibleRole::ProgressBar) name = node.Value();
    return Utf8(std::move(name));
}

std::string DescriptionOf(const TAccessibleNode& node) {
    switch (node.Role()) {
        case TAccessibleRole::ProgressBar: return Utf8(node.Value());
        case TAccessibleRole::Text: return {};  // the field's text is its content, never its description
        default: {
            std::string value = node.Value();
            return value == node.Name() ? std::string() : Utf8(std::move(value));
        }
    }
}

// The text of a label or an entry field; never a password field's.
std::string TextOf(const TAccessibleNode& node) {
    if (node.Role() == TAccessibleRole::StaticText) return Utf8(node.Name());
    if (node.States().protectedText) return {};
    return Utf8(node.Value());
}

// The gauge's percentage.
double GaugeValue(const NodeData& data) { return data.node ? std::clamp(data.node->NumericValue(), 0.0, 100.0) : 0; }

bool IsCheckable(TAccessibleRole role) {
    return role == TAccessibleRole::CheckItem || role == TAccessibleRole::CheckBox;
}

bool IsRoot(const NodeData& data) { return data.node && data.window && data.node == data.window->root; }

TAccessibleBounds ScreenBounds(const NodeData& data) { return data.node ? data.node->Bounds() : TAccessibleBounds{}; }

// ----------------------------------------------------------------------------------------------------
// Events.

void NotifyState(gpointer object, AtkStateType state, bool on) {
    atk_object_notify_state_change(ATK_OBJECT(object), state, on ? TRUE : FALSE);
}

void SetActiveWindow(ExposedWindow* window) {
    auto& state = State();
    if (state.active == window) return;
    if (ExposedWindow* previous = state.active) {
        state.active = nullptr;
        NodeAccessible* root = Wrap(*previous, previous->root);
        NotifyState(root, ATK_STATE_ACTIVE, false);
        g_signal_emit_by_name(root, "deactivate");
    }
    state.active = window;
    if (window) {
        NodeAccessible* root = Wrap(*window, window->root);
        NotifyState(root, ATK_STATE_ACTIVE, true);
        g_signal_emit_by_name(root, "activate");
    }
}

// Announces each state that differs from what screen readers were last told; all of them when no
// screen reader has seen the node yet.
void AnnounceStates(NodeAccessible* object) {
    NodeData& data = *object->data;
    const TAccessibleStates now = data.node->States();
    const TAccessibleStates& before = data.reported;
    const bool all = !data.reportedKnown;
    if (all || now.checked != before.checked) {
        if (IsCheckable(data.node->Role())) NotifyState(object, ATK_STATE_CHECKED, now.checked);
    }
    if (all || now.unavailable != before.unavailable) {
        NotifyState(object, ATK_STATE_ENABLED, !now.unavailable);
        NotifyState(object, ATK_STATE_SENSITIVE, !now.unavailable);
    }
    if (all || now.selected != before.selected) NotifyState(object, ATK_STATE_SELECTED, now.selected);
    if (now.invisible != before.invisible && !all) {
        NotifyState(object, ATK_STATE_VISIBLE, !now.invisible);
        NotifyState(object, ATK_STATE_SHOWING, !now.invisible);
    }
    if (now.isDefault != before.isDefault && !all) NotifyState(object, ATK_STATE_DEFAULT, now.isDefault);
    data.reported = now;
    data.reportedKnown = true;
}

void AnnounceFocus(NodeAccessible* object) {
    auto& state = State();
    NodeData& data = *object->data;
    SetActiveWindow(data.window);
    if (state.focused && state.focused != object) NotifyState(state.focused, ATK_STATE_FOCUSED, false);
    state.focused = object;
    NotifyState(object, ATK_STATE_FOCUSED, true);
    data.reported.focused = true;
    g_signal_emit_by_name(object, "focus-event", TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The bridge's "focus:" event comes from ATK's focus tracker.
    atk_focus_tracker_notify(ATK_OBJECT(object));
    G_GNUC_END_IGNORE_DEPRECATIONS
    // A list's current item: screen readers follow the list's active descendant too.
    if (TAccessibleNode* parent = data.node->Parent(); parent && parent->Role() == TAccessibleRole::List)
        g_signal_emit_by_name(Wrap(*data.window, parent), "active-descendant-changed", object);
}

void AnnounceValue(NodeAccessible* object) {
    NodeData& data = *object->data;
    const std::string value = data.node->Value();
    g_object_notify(G_OBJECT(object), "accessible-value");
    if (ATK_IS_VALUE(object))
        g_signal_emit_by_name(object, "value-changed", GaugeValue(data), Utf8(value).c_str());
    if (value != data.reportedValue) {
        data.reportedValue = value;
        g_object_notify(G_OBJECT(object), "accessible-description");
        if (data.node->Name().empty()) g_object_notify(G_OBJECT(object), "accessible-name");
    }
    g_signal_emit_by_name(object, "visible-data-changed");
}

std::vector<TAccessibleNode*> CurrentChildren(const TAccessibleNode& node) {
    std::vector<TAccessibleNode*> children;
    const int count = node.ChildCount();
    for (int i = 0; i < count; ++i)
        if (TAccessibleNode* child = node.Child(i)) children.push_back(child);
    return children;
}

// Tells screen readers which children went and which came, against what they were last told: removals
// from the end backwards, then additions in order, so that every index is right when it arrives.
void AnnounceChildren(NodeAccessible* object) {
    NodeData& data = *object->data;
    std::vector<TAccessibleNode*> now = CurrentChildren(*data.node);
    if (data.childrenKnown) {
        const std::vector<TAccessibleNode*>& before = data.children;
        auto holds = [](const std::vector<TAccessibleNode*>& list, TAccessibleNode* node) {
            return std::find(list.begin(), list.end(), node) != list.end();
        };
        for (size_t i = before.size(); i-- > 0;)
            if (!holds(now, before[i]))
                g_signal_emit_by_name(object, "children-changed::remove", static_cast<guint>(i),
                                      Wrap(*data.window, before[i]));
        for (size_t i = 0; i < now.size(); ++i)
            if (!holds(before, now[i]))
                g_signal_emit_by_name(object, "children-changed::add", static_cast<guint>(i),
                                      Wrap(*data.window, now[i]));
    }
    data.children = std::move(now);
    data.childrenKnown = true;
    g_signal_emit_by_name(object, "visible-data-changed");
}

void AnnounceBox(NodeAccessible* root, bool alert) {
    NodeData& data = *root->data;
    if (alert && !data.window->alert) {
        data.window->alert = true;
        data.role = ATK_ROLE_ALERT;
        g_object_notify(G_OBJECT(root), "accessible-role");
    }
    SetActiveWindow(data.window);
    // Screen readers read an alert out whole when it starts showing.
    if (alert) NotifyState(root, ATK_STATE_SHOWING, true);
}

void AnnounceWindow(ExposedWindow& window) {
    NodeAccessible* root = Wrap(window, window.root);
    g_signal_emit_by_name(Application(), "children-changed::add", static_cast<guint>(WindowIndex(&window)), root);
    g_signal_emit_by_name(root, "create");
    SetActiveWindow(&window);
}

// The objects of a window that goes: screen readers are told, then every object answers defunct and
// lets go of its node.
void RetireWindow(ExposedWindow& window, int index) {
    auto& state = State();
    NodeAccessible* root = Wrap(window, window.root);
    if (state.active == &window) {
        state.active = nullptr;
        NotifyState(root, ATK_STATE_ACTIVE, false);
        g_signal_emit_by_name(root, "deactivate");
    }
    g_signal_emit_by_name(root, "destroy");
    g_signal_emit_by_name(Application(), "children-changed::remove", static_cast<guint>(index), root);
    if (state.focused && state.focused->data->window == &window) state.focused = nullptr;
    // All let go of their nodes first, so that nothing a listener asks of one reaches a node.
    std::vector<NodeAccessible*> objects;
    for (auto& [node, object] : window.objects) {
        object->data->node = nullptr;
        object->data->window = nullptr;
        objects.push_back(object);
    }
    for (NodeAccessible* object : objects) NotifyState(object, ATK_STATE_DEFUNCT, true);
}

void ReleaseObjects(ExposedWindow& window) {
    for (auto& [node, object] : window.objects) {
        object->data->node = nullptr;
        object->data->window = nullptr;
        g_object_unref(object);
    }
    window.objects.clear();
}

// ----------------------------------------------------------------------------------------------------
// The default action, run from FLTK's loop: a press may open a message box with a loop of its own,
// which must not run inside the screen reader's request.

void PumpSoon();

void RunQueuedAction(void* pointer) {
    auto* object = static_cast<NodeAccessible*>(pointer);
    if (TAccessibleNode* node = object->data->node) node->DoDefaultAction();
    g_object_unref(object);
    PumpSoon();
}

// ----------------------------------------------------------------------------------------------------
// AtkObject for a node.

GObjectClass* nodeParentClass = nullptr;

void NodeInit(GTypeInstance* instance, gpointer) { reinterpret_cast<NodeAccessible*>(instance)->data = new NodeData; }

void NodeFinalize(GObject* object) {
    auto* node = reinterpret_cast<NodeAccessible*>(object);
    delete node->data;
    node->data = nullptr;
    nodeParentClass->finalize(object);
}

const gchar* NodeGetName(AtkObject* object) {
    NodeData& data = *Data(object);
    if (data.node) data.name = NameOf(*data.node);
    return data.name.c_str();
}

const gchar* NodeGetDescription(AtkObject* object) {
    NodeData& data = *Data(object);
    if (data.node) data.description = DescriptionOf(*data.node);
    return data.description.c_str();
}

AtkObject* NodeGetParent(AtkObject* object) {
    NodeData& data = *Data(object);
    if (!data.node) return nullptr;
    TAccessibleNode* parent = data.node->Parent();
    if (!parent) return ATK_OBJECT(Application());
    return ATK_OBJECT(Wrap(*data.window, parent));
}

gint NodeGetNChildren(AtkObject* object) {
    NodeData& data = *Data(object);
    if (!data.node) return 0;
    if (!data.childrenKnown) {
        data.children = CurrentChildren(*data.node);
        data.childrenKnown = true;
    }
    return data.node->ChildCount();
}

AtkObject* NodeRefChild(AtkObject* object, gint index) {
    NodeData& data = *Data(object);
    if (!data.node || index < 0 || index >= data.node->ChildCount()) return nullptr;
    TAccessibleNode* child = data.node->Child(index);
    if (!child) return nullptr;
    return ATK_OBJECT(g_object_ref(Wrap(*data.window, child)));
}

gint NodeGetIndexInParent(AtkObject* object) {
    NodeData& data = *Data(object);
    if (!data.node) return -1;
    TAccessibleNode* parent = data.node->Parent();
    if (!parent) return WindowIndex(data.window);
    const int count = parent->ChildCount();
    for (int i = 0; i < count; ++i)
        if (parent->Child(i) == data.node) return i;
    return -1;
}

AtkRole NodeGetRole(AtkObject* object) {
    NodeData& data = *Data(object);
    if (data.node) data.role = RoleOf(data);
    return data.role;
}

AtkStateSet* NodeRefStateSet(AtkObject* object) {
    NodeData& data = *Data(object);
    AtkStateSet* set = atk_state_set_new();
    if (!data.node) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    const TAccessibleRole role = data.node->Role();
    const TAccessibleStates states = data.node->States();
    if (!data.reportedKnown) {
        data.reported = states;
        data.reportedKnown = true;
    }
    auto add = [set](AtkStateType state, bool on) {
        if (on) atk_state_set_add_state(set, state);
    };
    add(ATK_STATE_ENABLED, !states.unavailable);
    add(ATK_STATE_SENSITIVE, !states.unavailable);
    add(ATK_STATE_VISIBLE, !states.invisible);
    add(ATK_STATE_SHOWING, !states.invisible);
    add(ATK_STATE_FOCUSABLE, states.focusable);
    add(ATK_STATE_FOCUSED, states.focused);
    add(ATK_STATE_SELECTABLE, role == TAccessibleRole::CheckItem);
    add(ATK_STATE_SELECTED, states.selected);
    add(ATK_STATE_DEFAULT, states.isDefault);
    add(ATK_STATE_CHECKABLE, IsCheckable(role));
    add(ATK_STATE_CHECKED, IsCheckable(role) && states.checked);
    add(ATK_STATE_EDITABLE, role == TAccessibleRole::Text && !states.unavailable);
    add(ATK_STATE_SINGLE_LINE, role == TAccessibleRole::Text);
    add(ATK_STATE_HORIZONTAL, role == TAccessibleRole::ProgressBar);
    add(ATK_STATE_MODAL, role == TAccessibleRole::Dialog);
    add(ATK_STATE_ACTIVE, IsRoot(data) && State().active == data.window);
    return set;
}

void NodeClassInit(gpointer klass, gpointer) {
    nodeParentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = NodeFinalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = NodeGetName;
    atk->get_description = NodeGetDescription;
    atk->get_parent = NodeGetParent;
    atk->get_n_children = NodeGetNChildren;
    atk->ref_child = NodeRefChild;
    atk->get_index_in_parent = NodeGetIndexInParent;
    atk->get_role = NodeGetRole;
    atk->ref_state_set = NodeRefStateSet;
}

// AtkComponent: where the node is. Nodes give screen coordinates; a window's are its root's.
void ComponentGetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
    NodeData& data = *Data(component);
    TAccessibleBounds bounds = ScreenBounds(data);
    if (data.node && type != ATK_XY_SCREEN) {
        TAccessibleBounds origin{};
        if (type == ATK_XY_WINDOW) {
            origin = data.window->root->Bounds();
        } else if (TAccessibleNode* parent = data.node->Parent()) {  // ATK_XY_PARENT
            origin = parent->Bounds();
        }
        bounds.x -= origin.x;
        bounds.y -= origin.y;
    }
    if (x) *x = bounds.x;
    if (y) *y = bounds.y;
    if (width) *width = bounds.w;
    if (height) *height = bounds.h;
}

gboolean ComponentGrabFocus(AtkComponent* component) {
    NodeData& data = *Data(component);
    return data.node && data.node->TakeFocus() ? TRUE : FALSE;
}

AtkLayer ComponentGetLayer(AtkComponent* component) {
    return IsRoot(*Data(component)) ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

void ComponentInit(gpointer iface, gpointer) {
    auto* component = static_cast<AtkComponentIface*>(iface);
    component->get_extents = ComponentGetExtents;
    component->grab_focus = ComponentGrabFocus;
    component->get_layer = ComponentGetLayer;
}

// AtkAction: the node's default action, if it has one.
bool HasAction(const NodeData& data) { return data.node && !data.node->DefaultActionName().empty(); }

gboolean ActionDo(AtkAction* action, gint index) {
    NodeData& data = *Data(action);
    if (index != 0 || !HasAction(data) || data.node->States().unavailable) return FALSE;
    g_object_ref(action);
    Fl::add_timeout(0.0, RunQueuedAction, action);
    return TRUE;
}

gint ActionGetNActions(AtkAction* action) { return HasAction(*Data(action)) ? 1 : 0; }

// The action's name as screen readers know it from other toolkits; the node's own words are its
// localized name and its description.
const gchar* ActionGetName(AtkAction* action, gint index) {
    NodeData& data = *Data(action);
    if (index != 0 || !HasAction(data)) return nullptr;
    switch (data.node->Role()) {
        case TAccessibleRole::PushButton: data.actionName = "click"; break;
        case TAccessibleRole::CheckBox:
        case TAccessibleRole::CheckItem: data.actionName = "toggle"; break;
        default: data.actionName = "activate"; break;
    }
    return data.actionName.c_str();
}

const gchar* ActionGetLocalizedName(AtkAction* action, gint index) {
    NodeData& data = *Data(action);
    if (index != 0 || !HasAction(data)) return nullptr;
    data.localActionName = Utf8(data.node->DefaultActionName());
    return data.localActionName.c_str();
}

void ActionInit(gpointer iface, gpointer) {
    auto* action = static_cast<AtkActionIface*>(iface);
    action->do_action = ActionDo;
    action->get_n_actions = ActionGetNActions;
    action->get_name = ActionGetName;
    action->get_localized_name = ActionGetLocalizedName;
    action->get_description = ActionGetLocalizedName;
}

// AtkValue: the gauge's percentage, with its text.

void ValueGetCurrent(AtkValue* value, GValue* out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, GaugeValue(*Data(value)));
}

void ValueGetMinimum(AtkValue*, GValue* out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, 0);
}

void ValueGetMaximum(AtkValue*, GValue* out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, 100);
}

void ValueGetIncrement(AtkValue*, GValue* out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, 0);
}

// The number only: the bridge asks for the text too when it reads the number, and never frees it. The
// text is the gauge's name and description.
void ValueGetValueAndText(AtkValue* value, gdouble* number, gchar** text) {
    if (number) *number = GaugeValue(*Data(value));
    if (text) *text = nullptr;
}

AtkRange* ValueGetRange(AtkValue*) { return atk_range_new(0, 100, nullptr); }

gdouble ValueGetIncrementNumber(AtkValue*) { return 0; }

void ValueInit(gpointer iface, gpointer) {
    auto* value = static_cast<AtkValueIface*>(iface);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    value->get_current_value = ValueGetCurrent;
    value->get_minimum_value = ValueGetMinimum;
    value->get_maximum_value = ValueGetMaximum;
    value->get_minimum_increment = ValueGetIncrement;
    G_GNUC_END_IGNORE_DEPRECATIONS
    value->get_value_and_text = ValueGetValueAndText;
    value->get_range = ValueGetRange;
    value->get_increment = ValueGetIncrementNumber;
}

// AtkText: a label's words or an entry field's content, by character offsets.
std::string Text(AtkText* text) {
    NodeData& data = *Data(text);
    return data.node ? TextOf(*data.node) : std::string();
}

glong Length(const std::string& text) { return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())); }

// The characters [start, end) of text; end -1 for the rest.
gchar* Substring(const std::string& text, gint start, gint end) {
    const glong length = Length(text);
    if (end < 0 || end > length) end = static_cast<gint>(length);
    if (start < 0) start = 0;
    if (start >= end) return g_strdup("");
    return g_utf8_substring(text.c_str(), start, end);
}

gchar* TextGetText(AtkText* text, gint start, gint end) { return Substring(Text(text), start, end); }

gint TextGetCharacterCount(AtkText* text) { return static_cast<gint>(Length(Text(text))); }

gunichar TextGetCharacterAtOffset(AtkText* text, gint offset) {
    const std::string content = Text(text);
    if (offset < 0 || offset >= Length(content)) return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(content.c_str(), offset));
}

gint TextGetCaretOffset(AtkText*) { return 0; }

// The word, line or whole text (a label is one sentence or paragraph) around offset.
gchar* Segment(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
    const std::string content = Text(text);
    std::vector<gunichar> chars;
    for (const gchar* p = content.c_str(); *p; p = g_utf8_next_char(p)) chars.push_back(g_utf8_get_char(p));
    const gint length = static_cast<gint>(chars.size());
    offset = std::clamp(offset, 0, length);
    gint from = offset, to = offset;
    switch (granularity) {
        case ATK_TEXT_GRANULARITY_CHAR:
            to = std::min(offset + 1, length);
            break;
        case ATK_TEXT_GRANULARITY_WORD: {
            auto space = [&](gint i) { return g_unichar_isspace(chars[i]); };
            while (from > 0 && !space(from - 1)) --from;
            while (to < length && !space(to)) ++to;
            while (to < length && space(to)) ++to;  // a word takes the spaces after it
            break;
        }
        case ATK_TEXT_GRANULARITY_LINE:
            while (from > 0 && chars[from - 1] != '\n') --from;
            while (to < length && chars[to] != '\n') ++to;
            if (to < length) ++to;
            break;
        default:  // sentence, paragraph
            from = 0;
            to = length;
            break;
    }
    if (start) *start = from;
    if (end) *end = to;
    return Substring(content, from, to);
}

gchar* TextGetStringAtOffset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
    return Segment(text, offset, granularity, start, end);
}

gchar* TextGetTextAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
    AtkTextGranularity granularity = ATK_TEXT_GRANULARITY_PARAGRAPH;
    switch (boundary) {
        case ATK_TEXT_BOUNDARY_CHAR: granularity = ATK_TEXT_GRANULARITY_CHAR; break;
        case ATK_TEXT_BOUNDARY_WORD_START:
        case ATK_TEXT_BOUNDARY_WORD_END: granularity = ATK_TEXT_GRANULARITY_WORD; break;
        case ATK_TEXT_BOUNDARY_LINE_START:
        case ATK_TEXT_BOUNDARY_LINE_END: granularity = ATK_TEXT_GRANULARITY_LINE; break;
        default: break;
    }
    return Segment(text, offset, granularity, start, end);
}

gint TextGetNSelections(AtkText*) { return 0; }

void TextInit(gpointer iface, gpointer) {
    auto* text = static_cast<AtkTextIface*>(iface);
    text->get_text = TextGetText;
    text->get_character_count = TextGetCharacterCount;
    text->get_character_at_offset = TextGetCharacterAtOffset;
    text->get_caret_offset = TextGetCaretOffset;
    text->get_string_at_offset = TextGetStringAtOffset;
    text->get_text_at_offset = TextGetTextAtOffset;
    text->get_n_selections = TextGetNSelections;
}

// AtkWindow has signals only (create, activate, deactivate, destroy): the bridge sends them as window
// events, by which screen readers learn which window is active.
void WindowInit(gpointer, gpointer) {}

GType RegisterType(GType parent, const char* name, GClassInitFunc classInit, GInstanceInitFunc instanceInit,
                   std::initializer_list<std::pair<GType, GInterfaceInitFunc>> interfaces) {
    GTypeInfo info{};
    info.class_size = sizeof(NodeAccessibleClass);
    info.class_init = classInit;
    info.instance_size = sizeof(NodeAccessible);
    info.instance_init = instanceInit;
    const GType type = g_type_register_static(parent, name, &info, GTypeFlags(0));
    for (const auto& [interfaceType, init] : interfaces) {
        GInterfaceInfo interfaceInfo{init, nullptr, nullptr};
        g_type_add_interface_static(type, interfaceType, &interfaceInfo);
    }
    return type;
}

GType NodeType() {
    static const GType type = RegisterType(ATK_TYPE_OBJECT, "PelidrovNodeAccessible", NodeClassInit, NodeInit,
                                           {{ATK_TYPE_COMPONENT, ComponentInit}, {ATK_TYPE_ACTION, ActionInit}});
    return type;
}

GType WindowNodeType() {
    static const GType type =
        RegisterType(NodeType(), "PelidrovWindowAccessible", nullptr, nullptr, {{ATK_TYPE_WINDOW, WindowInit}});
    return type;
}

GType GaugeNodeType() {
    static const GType type =
        RegisterType(NodeType(), "PelidrovGaugeAccessible", nullptr, nullptr, {{ATK_TYPE_VALUE, ValueInit}});
    return type;
}

GType TextNodeType() {
    static const GType type =
        RegisterType(NodeType(), "PelidrovTextAccessible", nullptr, nullptr, {{ATK_TYPE_TEXT, TextInit}});
    return type;
}

// ----------------------------------------------------------------------------------------------------
// The application object: the root the bridge serves, with the exposed windows as its children.

const gchar* ApplicationGetName(AtkObject*) { return kApplicationName; }

gint ApplicationGetNChildren(AtkObject*) { return static_cast<gint>(State().windows.size()); }

AtkObject* ApplicationRefChild(AtkObject*, gint index) {
    auto& windows = State().windows;
    if (index < 0 || index >= static_cast<gint>(windows.size())) return nullptr;
    ExposedWindow& window = *windows[index];
    return ATK_OBJECT(g_object_ref(Wrap(window, window.root)));
}

AtkObject* ApplicationGetParent(AtkObject*) { return nullptr; }

gint ApplicationGetIndexInParent(AtkObject*) { return -1; }

AtkRole ApplicationGetRole(AtkObject*) { return ATK_ROLE_APPLICATION; }

void ApplicationClassInit(gpointer klass, gpointer) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = ApplicationGetName;
    atk->get_n_children = ApplicationGetNChildren;
    atk->ref_child = ApplicationRefChild;
    atk->get_parent = ApplicationGetParent;
    atk->get_index_in_parent = ApplicationGetIndexInParent;
    atk->get_role = ApplicationGetRole;
}

GType ApplicationType() {
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(ApplicationAccessibleClass);
        info.class_init = ApplicationClassInit;
        info.instance_size = sizeof(ApplicationAccessible);
        return g_type_register_static(ATK_TYPE_OBJECT, "PelidrovApplicationAccessible", &info, GTypeFlags(0));
    }();
    return type;
}

// ATK asks its AtkUtil class for the root, the toolkit's name and its version.
AtkObject* UtilGetRoot() { return ATK_OBJECT(Application()); }

const gchar* UtilGetToolkitName() { return kToolkitName; }

const gchar* UtilGetToolkitVersion() {
    static const std::string version = std::to_string(FL_MAJOR_VERSION) + "." + std::to_string(FL_MINOR_VERSION) +
                                       "." + std::to_string(FL_PATCH_VERSION);
    return version.c_str();
}

void AnnounceActiveAgain(void*);

// ATK's own registration of event listeners, which the bridge calls once the registry has told it that
// a screen reader listens.
guint (*atkAddGlobalEventListener)(GSignalEmissionHook, const gchar*) = nullptr;

// Events sent before the bridge listens are heard by nobody: the window's activation sent when the
// bridge started is one. Once the bridge listens for windows becoming active, the active window is
// announced again, so that a screen reader says its title.
guint UtilAddGlobalEventListener(GSignalEmissionHook listener, const gchar* eventType) {
    const guint id = atkAddGlobalEventListener ? atkAddGlobalEventListener(listener, eventType) : 0;
    if (id != 0 && eventType != nullptr && std::string_view(eventType) == "Atk:AtkWindow:activate")
        Fl::add_timeout(0.0, AnnounceActiveAgain);
    return id;
}

void InstallUtil() {
    // The class stays referenced for the life of the program, so that these stay in place.
    auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    if (util->add_global_event_listener != UtilAddGlobalEventListener) {
        atkAddGlobalEventListener = util->add_global_event_listener;
        util->add_global_event_listener = UtilAddGlobalEventListener;
    }
    util->get_root = UtilGetRoot;
    util->get_toolkit_name = UtilGetToolkitName;
    util->get_toolkit_version = UtilGetToolkitVersion;
}

// ----------------------------------------------------------------------------------------------------
// GLib's main context, iterated from FLTK's loop.

class GLibPump {
public:
    // Runs the context at FLTK's next turn.
    void Soon() {
        if (scheduled_) return;
        scheduled_ = true;
        Fl::add_timeout(0.0, OnTurn, this);
    }

private:
    static void OnTurn(void* self) {
        auto* pump = static_cast<GLibPump*>(self);
        pump->scheduled_ = false;
        pump->Run();
    }
    static void OnDeadline(void* self) { static_cast<GLibPump*>(self)->Run(); }
    // FLTK is in the middle of its own list of descriptors here; the list changes on the next turn.
    static void OnReady(int, void* self) { static_cast<GLibPump*>(self)->Soon(); }

    // Dispatches what is ready now, then hands the context's descriptors and next deadline to FLTK.
    void Run() {
        // Called again from a loop that runs inside one of the context's own callbacks: that callback's
        // source is blocked until it returns, so this waits for it rather than spin.
        if (running_) return SetDeadline(20);
        GMainContext* context = g_main_context_default();
        if (!g_main_context_acquire(context)) {  // another thread iterates it: try again shortly
            SetDeadline(50);
            return;
        }
        running_ = true;
        gint deadline = -1;
        int count = 0;
        // A source that is always ready must not keep FLTK from its own events: a bounded number of
        // rounds, and the rest on a later turn.
        constexpr int kRounds = 64;
        for (int round = 0;; ++round) {
            gint priority = 0;
            g_main_context_prepare(context, &priority);
            while ((count = g_main_context_query(context, priority, &deadline, fds_.data(),
                                                 static_cast<gint>(fds_.size()))) > static_cast<int>(fds_.size()))
                fds_.resize(count);
            if (count > 0) g_poll(fds_.data(), static_cast<guint>(count), 0);
            if (!g_main_context_check(context, priority, fds_.data(), count)) break;
            if (round == kRounds) {
                deadline = 0;
                break;
            }
            g_main_context_dispatch(context);
        }
        g_main_context_release(context);
        running_ = false;
        WatchDescriptors(count);
        SetDeadline(deadline);
    }

    void WatchDescriptors(int count) {
        std::map<int, int> wanted;
        for (int i = 0; i < count; ++i) {
            const GPollFD& fd = fds_[i];
            int when = 0;
            if (fd.events & (G_IO_IN | G_IO_HUP | G_IO_ERR)) when |= FL_READ;
            if (fd.events & G_IO_OUT) when |= FL_WRITE;
            if (fd.events & G_IO_PRI) when |= FL_EXCEPT;
            if (when) wanted[fd.fd] |= when;
        }
        for (const auto& [fd, when] : watched_) {
            auto found = wanted.find(fd);
            if (found == wanted.end() || found->second != when) Fl::remove_fd(fd);
        }
        for (const auto& [fd, when] : wanted) {
            auto found = watched_.find(fd);
            if (found == watched_.end() || found->second != when) Fl::add_fd(fd, when, OnReady, this);
        }
        watched_ = std::move(wanted);
    }

    void SetDeadline(gint milliseconds) {
        Fl::remove_timeout(OnDeadline, this);
        // At least a millisecond: a zero timeout added from an FLTK timeout runs again in the same turn.
        if (milliseconds >= 0) Fl::add_timeout(std::max(milliseconds, 1) / 1000.0, OnDeadline, this);
    }

    std::vector<GPollFD> fds_ = std::vector<GPollFD>(8);
    std::map<int, int> watched_;  // descriptor -> FL_READ | FL_WRITE | FL_EXCEPT
    bool scheduled_ = false;
    bool running_ = false;
};

GLibPump& Pump() {
    static GLibPump* pump = new GLibPump;
    return *pump;
}

void PumpSoon() {
    if (BridgeOn()) Pump().Soon();
}

// ----------------------------------------------------------------------------------------------------
// Is an accessibility bus running? Asked the way the bridge finds the bus (its address in the
// environment, on the X root window, or from the bus service on the session bus), but without starting
// anything: the bridge itself would start the bus service on the session bus, or even a session bus.

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A private connection that is closed again: the bridge opens its own.
bool CanConnect(const std::string& address, const char* busName = nullptr) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    bool ok = false;
    if (connection) {
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        if (dbus_bus_register(connection, &error)) {
            if (!busName) {
                ok = true;
            } else {
                // NameHasOwner starts no service, where a call to the name would.
                DBusMessage* query = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                                  DBUS_INTERFACE_DBUS, "NameHasOwner");
                dbus_message_append_args(query, DBUS_TYPE_STRING, &busName, DBUS_TYPE_INVALID);
                if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, query, 1000, &error)) {
                    dbus_bool_t owned = FALSE;
                    if (dbus_message_get_args(reply, &error, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID))
                        ok = owned;
                    dbus_message_unref(reply);
                }
                dbus_message_unref(query);
            }
        }
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    dbus_error_free(&error);
    return ok;
}

// The address the accessibility bus launcher puts on the X root window; empty when there is none.
std::string RootWindowBusAddress() {
    if (!fl_display) return {};
    const Atom property = XInternAtom(fl_display, "AT_SPI_BUS", True);
    if (property == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    std::string address;
    if (XGetWindowProperty(fl_display, DefaultRootWindow(fl_display), property, 0, 1024, False, XA_STRING, &type,
                           &format, &items, &left, &data) == Success &&
        data && format == 8)
        address.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return address;
}

std::string SessionBusAddress() {
    std::string address = Environment("DBUS_SESSION_BUS_ADDRESS");
    if (!address.empty()) return address;
    // The per-user bus of systemd sessions, which libdbus also finds by itself.
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return {};
    const std::string socket = runtime + "/bus";
    struct stat info {};
    if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    char* escaped = dbus_address_escape_value(socket.c_str());
    address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

bool AccessibilityBusRunning() {
    const std::string disabled = Environment("NO_AT_BRIDGE");
    if (!disabled.empty() && std::atoi(disabled.c_str()) == 1) return false;
    if (std::string address = Environment("AT_SPI_BUS_ADDRESS"); !address.empty()) return CanConnect(address);
    if (!Environment("DISPLAY").empty() && Environment("WAYLAND_DISPLAY").empty()) {
        if (std::string address = RootWindowBusAddress(); !address.empty()) return CanConnect(address);
    }
    const std::string session = SessionBusAddress();
    return !session.empty() && CanConnect(session, "org.a11y.Bus");
}

// The active window's activation told again (see UtilAddGlobalEventListener).
void AnnounceActiveAgain(void*) {
    auto& state = State();
    if (!BridgeOn() || state.active == nullptr) return;
    ExposedWindow* active = state.active;
    SetActiveWindow(nullptr);
    SetActiveWindow(active);
    Pump().Soon();
}

void StartBridge(void*) {
    auto& state = State();
    if (state.bridge != BridgeState::Starting) return;
    if (!AccessibilityBusRunning()) {
        state.bridge = BridgeState::Off;
        return;
    }
    InstallUtil();
    if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
        state.bridge = BridgeState::Off;
        return;
    }
    state.bridge = BridgeState::On;
    if (!state.windows.empty()) SetActiveWindow(state.windows.back().get());
    Pump().Soon();
}

}  // namespace

void ExposeAccessible(Fl_Window* window, TAccessibleNode* root) {
    if (!window || !root) return;
    if (FindWindow(window)) WithdrawAccessible(window);
    auto& state = State();
    state.windows.push_back(std::make_unique<ExposedWindow>());
    ExposedWindow& exposed = *state.windows.back();
    exposed.window = window;
    exposed.root = root;
    if (state.bridge == BridgeState::NotStarted) {
        // After the window has had its turn to appear: finding the bus and registering with it take a
        // few round trips that the first paint need not wait for.
        state.bridge = BridgeState::Starting;
        Fl::add_timeout(0.0, StartBridge);
    } else if (BridgeOn()) {
        AnnounceWindow(exposed);
        Pump().Soon();
    }
}

void WithdrawAccessible(Fl_Window* window) {
    auto& state = State();
    ExposedWindow* exposed = FindWindow(window);
    if (!exposed) return;
    const int index = WindowIndex(exposed);
    if (BridgeOn()) RetireWindow(*exposed, index);
    ReleaseObjects(*exposed);
    if (state.active == exposed) state.active = nullptr;
    state.windows.erase(state.windows.begin() + index);
    if (BridgeOn()) {
        // The window below takes over, as the window manager gives it the focus.
        if (!state.active && !state.windows.empty()) SetActiveWindow(state.windows.back().get());
        Pump().Soon();
    }
}

void NotifyAccessible(Fl_Window* window, TAccessibleNode* node, TAccessibleEvent event) {
    // Without a screen reader's bus there is no one to tell, and no object is made.
    if (!BridgeOn() || !node) return;
    ExposedWindow* exposed = FindWindow(window);
    if (!exposed) return;
    NodeAccessible* object = Wrap(*exposed, node);
    switch (event) {
        case TAccessibleEvent::Focus: AnnounceFocus(object); break;
        case TAccessibleEvent::StateChange: AnnounceStates(object); break;
        case TAccessibleEvent::ValueChange: AnnounceValue(object); break;
        case TAccessibleEvent::NameChange:
            g_object_notify(G_OBJECT(object), "accessible-name");
            g_signal_emit_by_name(object, "visible-data-changed");
            break;
        case TAccessibleEvent::Reorder: AnnounceChildren(object); break;
        case TAccessibleEvent::DialogStart: AnnounceBox(Wrap(*exposed, exposed->root), false); break;
        case TAccessibleEvent::Alert: AnnounceBox(Wrap(*exposed, exposed->root), true); break;
    }
    Pump().Soon();
}

}  // namespace platform
