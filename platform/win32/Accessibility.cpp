// What a screen reader reads of the program's windows on Windows: MSAA. Each shown window answers the
// system's WM_GETOBJECT request for its client area with an IAccessible of our own for the root of the
// tree the widget layer describes; every node of the tree is an IAccessible object of its own, made on
// first request. Changes reach screen readers as WinEvents whose child ids the root resolves back to
// their nodes.
//
// Every request arrives on the user-interface thread: FLTK makes that thread a single-threaded COM
// apartment (OleInitialize when it opens the display), so COM hands requests from other processes to it
// through its message loop, and a caller on the same thread calls the objects directly. The tables
// below are therefore touched by that one thread only.
//
// The program's own windows.h wrapper (platform/win32/Windows.h) takes back S_OK and the other COM codes
// for the layer's own names; this file speaks COM and needs them, so it includes the system's headers
// itself.
#include "platform/Accessibility.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <oleacc.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/win32/Text.h"

namespace platform {

namespace {

class TNodeObject;

// One window's served tree, shared by the window's entry below and every object made for its nodes, so
// that an object a screen reader still holds after the window went answers "gone" instead of touching
// memory that is no more.
struct TServedTree {
    Fl_Window* window = nullptr;
    HWND hwnd = nullptr;
    TAccessibleNode* root = nullptr;  // nullptr once withdrawn: nothing of the tree is touched any more
    // The objects alive for nodes of this tree, not owned: an object leaves when its last reference goes.
    std::unordered_map<const TAccessibleNode*, TNodeObject*> objects;
    // The child ids of nodes named in events, by which the root's get_accChild finds a node again.
    // Negative, as browsers' MSAA does it: positive child ids of an object are its children's positions.
    std::unordered_map<LONG, TAccessibleNode*> nodeOfId;
    std::unordered_map<const TAccessibleNode*, LONG> idOfNode;
    LONG lastId = 0;
};

// The windows whose trees are served now (user-interface thread only).
std::map<Fl_Window*, std::shared_ptr<TServedTree>>& ServedWindows() {
    static std::map<Fl_Window*, std::shared_ptr<TServedTree>> windows;
    return windows;
}

// Where a node sits in its tree now: nodes come and go (another page, the list refilled), so a node is
// only used after a walk from the root has met it again. The walk touches only nodes the widget layer
// hands out now, never a remembered pointer.
struct TPlace {
    bool found = false;
    TAccessibleNode* parent = nullptr;
    int index = -1;  // among the parent's children
};

// A bound on the nodes walked, against a tree that leads back into itself.
constexpr int kMaxWalkedNodes = 100000;

bool Walk(TAccessibleNode* at, const TAccessibleNode* wanted, TPlace& place, int& budget) {
    if (--budget < 0) return false;
    const int count = at->ChildCount();
    for (int i = 0; i < count; ++i) {
        TAccessibleNode* child = at->Child(i);
        if (child == nullptr) continue;
        if (child == wanted) {
            place = {true, at, i};
            return true;
        }
        if (Walk(child, wanted, place, budget)) return true;
    }
    return false;
}

TPlace Locate(const TServedTree& tree, const TAccessibleNode* node) {
    TPlace place;
    if (tree.root == nullptr || node == nullptr) return place;
    if (node == tree.root) return {true, nullptr, -1};
    int budget = kMaxWalkedNodes;
    Walk(tree.root, node, place, budget);
    return place;
}

void CollectNodes(TAccessibleNode* at, std::unordered_set<const TAccessibleNode*>& nodes, int& budget) {
    if (--budget < 0 || !nodes.insert(at).second) return;
    const int count = at->ChildCount();
    for (int i = 0; i < count; ++i)
        if (TAccessibleNode* child = at->Child(i)) CollectNodes(child, nodes, budget);
}

// The id events carry for a node: the same for as long as the node is in the tree.
LONG IdOf(TServedTree& tree, TAccessibleNode* node) {
    if (node == tree.root) return CHILDID_SELF;
    if (auto known = tree.idOfNode.find(node); known != tree.idOfNode.end()) return known->second;
    // Ids count down from -1; after two thousand million of them they would wrap, which a program that
    // runs for minutes never meets.
    const LONG id = -(++tree.lastId);
    tree.idOfNode[node] = id;
    tree.nodeOfId[id] = node;
    return id;
}

// Forgets the ids of nodes that left the tree, so that a node made later at the same address does not
// inherit an old node's id.
void ForgetDepartedIds(TServedTree& tree) {
    std::unordered_set<const TAccessibleNode*> nodes;
    int budget = kMaxWalkedNodes;
    if (tree.root != nullptr) CollectNodes(tree.root, nodes, budget);
    for (auto it = tree.idOfNode.begin(); it != tree.idOfNode.end();) {
        if (nodes.count(it->first) == 0) {
            tree.nodeOfId.erase(it->second);
            it = tree.idOfNode.erase(it);
        } else {
            ++it;
        }
    }
}

LONG RoleCode(TAccessibleRole role) {
    switch (role) {
        case TAccessibleRole::Window: return ROLE_SYSTEM_CLIENT;
        case TAccessibleRole::Dialog: return ROLE_SYSTEM_DIALOG;
        case TAccessibleRole::List: return ROLE_SYSTEM_LIST;
        // A check button rather than a list item with a check mark: a screen reader then says "not
        // checked" of a build that is not chosen, which it cannot tell of a plain list item.
        case TAccessibleRole::CheckItem: return ROLE_SYSTEM_CHECKBUTTON;
        case TAccessibleRole::CheckBox: return ROLE_SYSTEM_CHECKBUTTON;
        case TAccessibleRole::PushButton: return ROLE_SYSTEM_PUSHBUTTON;
        case TAccessibleRole::StaticText: return ROLE_SYSTEM_STATICTEXT;
        case TAccessibleRole::ProgressBar: return ROLE_SYSTEM_PROGRESSBAR;
        case TAccessibleRole::Text: return ROLE_SYSTEM_TEXT;
    }
    return ROLE_SYSTEM_CLIENT;
}

LONG StateCode(const TAccessibleNode& node) {
    const TAccessibleStates states = node.States();
    LONG code = 0;
    if (states.checked) code |= STATE_SYSTEM_CHECKED;
    if (states.unavailable) code |= STATE_SYSTEM_UNAVAILABLE;
    if (states.focusable) code |= STATE_SYSTEM_FOCUSABLE;
    if (states.focused) code |= STATE_SYSTEM_FOCUSED;
    if (states.selected) code |= STATE_SYSTEM_SELECTED;
    if (states.isDefault) code |= STATE_SYSTEM_DEFAULT;
    if (states.invisible) code |= STATE_SYSTEM_INVISIBLE;
    if (states.protectedText) code |= STATE_SYSTEM_PROTECTED;
    switch (node.Role()) {
        // An item of the list can be made the list's current one.
        case TAccessibleRole::CheckItem: code |= STATE_SYSTEM_SELECTABLE; break;
        // What these show is not for the user to change, as Windows' own static texts and progress bars say.
        case TAccessibleRole::StaticText:
        case TAccessibleRole::ProgressBar: code |= STATE_SYSTEM_READONLY; break;
        default: break;
    }
    return code;
}

// A text for the caller, who frees it; S_FALSE and no text for an empty one.
HRESULT GiveText(const std::string& text, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (text.empty()) return S_FALSE;
    const std::wstring wide = win32::Widen(text);
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

bool Contains(const TAccessibleBounds& bounds, long x, long y) {
    return x >= bounds.x && y >= bounds.y && x < static_cast<long>(bounds.x) + bounds.w &&
           y < static_cast<long>(bounds.y) + bounds.h;
}

// The message that carries a default action from the request that asked for it to the window's own
// turn of the event loop.
UINT DefaultActionMessage() {
    static const UINT message = RegisterWindowMessageW(L"PelidrovAccessibleDefaultAction");
    return message;
}

class TNodeObject final : public IAccessible {
public:
    // A new reference to the object of node (made now if there is none).
    static TNodeObject* For(const std::shared_ptr<TServedTree>& tree, TAccessibleNode* node) {
        if (auto known = tree->objects.find(node); known != tree->objects.end()) {
            known->second->AddRef();
            return known->second;
        }
        auto* object = new TNodeObject(tree, node);
        tree->objects[node] = object;
        return object;
    }

    // IUnknown. The interfaces' identifiers come from the headers' declarations (__uuidof), not from a
    // library: mingw-w64's liboleacc.a supplies a wrong IID_IAccessible to a link that meets it first.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            if (auto entry = tree_->objects.find(node_); entry != tree_->objects.end() && entry->second == this)
                tree_->objects.erase(entry);
            delete this;
        }
        return left;
    }

    // IDispatch: screen readers call IAccessible's methods themselves; none goes through Invoke.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (parent == nullptr) return E_POINTER;
        *parent = nullptr;
        if (tree_->root == nullptr) return CO_E_OBJNOTCONNECTED;
        const TPlace place = Locate(*tree_, node_);
        if (!place.found) return CO_E_OBJNOTCONNECTED;
        if (place.parent == nullptr)  // the root: its parent is the window itself, as the system describes it
            return CreateStdAccessibleObject(tree_->hwnd, OBJID_WINDOW, __uuidof(IDispatch),
                                             reinterpret_cast<void**>(parent));
        *parent = For(tree_, place.parent);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        TAccessibleNode* self = nullptr;
        if (const HRESULT result = Self(self); result != S_OK) return result;
        *count = self->ChildCount();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        *object = For(tree_, target);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = nullptr;
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        return GiveText(target->Name(), name);
    }

    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        if (value == nullptr) return E_POINTER;
        *value = nullptr;
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        // A password is never given out, as Windows' own password fields answer.
        if (target->States().protectedText) return E_ACCESSDENIED;
        return GiveText(target->Value(), value);
    }

    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        return NoText(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return NoText(child, help); }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return NoText(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        if (file != nullptr) *file = nullptr;
        if (topic != nullptr) *topic = 0;
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (role == nullptr) return E_POINTER;
        VariantInit(role);
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        role->vt = VT_I4;
        role->lVal = RoleCode(target->Role());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (state == nullptr) return E_POINTER;
        VariantInit(state);
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        state->vt = VT_I4;
        state->lVal = StateCode(*target);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focused) override {
        if (focused == nullptr) return E_POINTER;
        VariantInit(focused);
        TAccessibleNode* self = nullptr;
        if (const HRESULT result = Self(self); result != S_OK) return result;
        TAccessibleNode* found = FirstInside(self, [](const TAccessibleNode& node) {
            const TAccessibleStates states = node.States();
            return states.focused && !states.invisible;
        });
        return Answer(found, focused);
    }

    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selected) override {
        if (selected == nullptr) return E_POINTER;
        VariantInit(selected);
        TAccessibleNode* self = nullptr;
        if (const HRESULT result = Self(self); result != S_OK) return result;
        // The list has at most one current item.
        TAccessibleNode* found = nullptr;
        const int count = self->ChildCount();
        for (int i = 0; i < count && found == nullptr; ++i)
            if (TAccessibleNode* child = self->Child(i); child != nullptr && child->States().selected) found = child;
        return Answer(found, selected);
    }

    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (action == nullptr) return E_POINTER;
        *action = nullptr;
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        const std::string name = target->DefaultActionName();
        if (name.empty()) return DISP_E_MEMBERNOTFOUND;
        return GiveText(name, action);
    }

    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        // Taking the focus is all a node can do of selection; the list's current item follows its focus.
        if ((flags & SELFLAG_TAKEFOCUS) == 0) return DISP_E_MEMBERNOTFOUND;
        return target->TakeFocus() ? S_OK : DISP_E_MEMBERNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
        *left = *top = *width = *height = 0;
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        const TAccessibleBounds bounds = target->Bounds();
        *left = bounds.x;
        *top = bounds.y;
        *width = bounds.w;
        *height = bounds.h;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        if (end == nullptr) return E_POINTER;
        VariantInit(end);
        TAccessibleNode* from = nullptr;
        if (const HRESULT result = Target(start, from); result != S_OK) return result;
        TAccessibleNode* found = nullptr;
        switch (direction) {
            case NAVDIR_FIRSTCHILD:
            case NAVDIR_LASTCHILD: {
                const int count = from->ChildCount();
                if (count > 0) found = from->Child(direction == NAVDIR_FIRSTCHILD ? 0 : count - 1);
                break;
            }
            case NAVDIR_NEXT:
            case NAVDIR_PREVIOUS: {
                const TPlace place = Locate(*tree_, from);
                if (place.parent == nullptr) break;  // the root has no siblings in the tree
                const int index = place.index + (direction == NAVDIR_NEXT ? 1 : -1);
                if (index >= 0 && index < place.parent->ChildCount()) found = place.parent->Child(index);
                break;
            }
            default:
                // Up, down, left and right across the window: screen readers walk the tree instead.
                return DISP_E_MEMBERNOTFOUND;
        }
        if (found == nullptr) return S_FALSE;
        end->vt = VT_DISPATCH;
        end->pdispVal = For(tree_, found);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override {
        if (hit == nullptr) return E_POINTER;
        VariantInit(hit);
        TAccessibleNode* self = nullptr;
        if (const HRESULT result = Self(self); result != S_OK) return result;
        if (!Contains(self->Bounds(), x, y)) return S_FALSE;
        // The innermost shown node under the point.
        TAccessibleNode* at = self;
        for (int depth = 0; depth < kMaxWalkedNodes; ++depth) {
            TAccessibleNode* inner = nullptr;
            const int count = at->ChildCount();
            for (int i = 0; i < count && inner == nullptr; ++i) {
                TAccessibleNode* child = at->Child(i);
                if (child != nullptr && !child->States().invisible && Contains(child->Bounds(), x, y)) inner = child;
            }
            if (inner == nullptr) break;
            at = inner;
        }
        return Answer(at, hit);
    }

    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        if (target->DefaultActionName().empty() || target->States().unavailable) return DISP_E_MEMBERNOTFOUND;
        // The action runs on the window's next turn of the event loop, after this request has been
        // answered: a press may open a box with a loop of its own, and the screen reader that asked
        // would otherwise wait for the box to close.
        if (!PostMessageW(tree_->hwnd, DefaultActionMessage(), 0, IdOf(*tree_, target)))
            return HRESULT_FROM_WIN32(::GetLastError());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return DISP_E_MEMBERNOTFOUND; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return DISP_E_MEMBERNOTFOUND; }

private:
    TNodeObject(std::shared_ptr<TServedTree> tree, TAccessibleNode* node) : tree_(std::move(tree)), node_(node) {}
    ~TNodeObject() = default;

    // This object's node, when it is still in its window's served tree.
    HRESULT Self(TAccessibleNode*& self) const {
        self = nullptr;
        if (tree_->root == nullptr || !Locate(*tree_, node_).found) return CO_E_OBJNOTCONNECTED;
        self = node_;
        return S_OK;
    }

    // The node a request names: this one (CHILDID_SELF), its child at a position from 1, or any node of
    // the tree by the id an event carried.
    HRESULT Target(const VARIANT& child, TAccessibleNode*& target) const {
        target = nullptr;
        TAccessibleNode* self = nullptr;
        if (const HRESULT result = Self(self); result != S_OK) return result;
        if (child.vt != VT_I4) return E_INVALIDARG;
        const LONG id = child.lVal;
        if (id == CHILDID_SELF) {
            target = self;
        } else if (id > 0) {
            if (id <= self->ChildCount()) target = self->Child(id - 1);
        } else if (auto known = tree_->nodeOfId.find(id); known != tree_->nodeOfId.end()) {
            if (Locate(*tree_, known->second).found) target = known->second;
        }
        return target != nullptr ? S_OK : E_INVALIDARG;
    }

    HRESULT NoText(const VARIANT& child, BSTR* text) const {
        if (text == nullptr) return E_POINTER;
        *text = nullptr;
        TAccessibleNode* target = nullptr;
        if (const HRESULT result = Target(child, target); result != S_OK) return result;
        return S_FALSE;
    }

    // The first node of this one's subtree (itself included) that matches, in reading order.
    template <typename Predicate>
    static TAccessibleNode* FirstInside(TAccessibleNode* at, const Predicate& matches, int depth = 0) {
        if (depth > kMaxWalkedNodes) return nullptr;
        if (matches(*at)) return at;
        const int count = at->ChildCount();
        for (int i = 0; i < count; ++i)
            if (TAccessibleNode* child = at->Child(i))
                if (TAccessibleNode* found = FirstInside(child, matches, depth + 1)) return found;
        return nullptr;
    }

    // A node found for the caller: nothing (S_FALSE), this object itself, or another node's object.
    HRESULT Answer(TAccessibleNode* found, VARIANT* out) const {
        if (found == nullptr) return S_FALSE;
        if (found == node_) {
            out->vt = VT_I4;
            out->lVal = CHILDID_SELF;
        } else {
            out->vt = VT_DISPATCH;
            out->pdispVal = For(tree_, found);
        }
        return S_OK;
    }

    std::atomic<ULONG> references_{1};
    const std::shared_ptr<TServedTree> tree_;
    TAccessibleNode* const node_;
};

constexpr UINT_PTR kSubclassId = 0x50414343;  // "PACC": this file's hook on a window's procedure

void Withdraw(const std::shared_ptr<TServedTree>& tree);

LRESULT CALLBACK ServedWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto* served = reinterpret_cast<TServedTree*>(data);
    if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lParam)) == OBJID_CLIENT &&
        served->root != nullptr) {
        auto found = ServedWindows().find(served->window);
        if (found != ServedWindows().end() && found->second.get() == served) {
            const std::shared_ptr<TServedTree> tree = found->second;
            TNodeObject* root = TNodeObject::For(tree, tree->root);
            const LRESULT answer = LresultFromObject(__uuidof(IAccessible), wParam, root);
            root->Release();
            // A failure is an HRESULT; the system then asks the window's default procedure instead.
            if (answer >= 0) return answer;
        }
    } else if (message == DefaultActionMessage() && served->root != nullptr) {
        // A default action asked for by a screen reader, now on the event loop's own turn. The action may
        // hide the window and withdraw its tree: the tree is held until the call has returned.
        auto found = ServedWindows().find(served->window);
        if (found == ServedWindows().end() || found->second.get() != served) return 0;
        const std::shared_ptr<TServedTree> tree = found->second;
        const auto known = tree->nodeOfId.find(static_cast<LONG>(lParam));
        if (known == tree->nodeOfId.end() || !Locate(*tree, known->second).found) return 0;
        known->second->DoDefaultAction();
        return 0;
    } else if (message == WM_NCDESTROY) {
        // The window goes without a withdrawal: its tree goes with it.
        auto found = ServedWindows().find(served->window);
        if (found != ServedWindows().end() && found->second.get() == served) Withdraw(found->second);
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

void Withdraw(const std::shared_ptr<TServedTree>& tree) {
    tree->root = nullptr;
    RemoveWindowSubclass(tree->hwnd, ServedWindowProc, kSubclassId);
    tree->nodeOfId.clear();
    tree->idOfNode.clear();
    // Screen readers in other processes that still hold objects of the tree are told they are gone on
    // their next request; the references their stubs held are dropped now.
    std::vector<TNodeObject*> objects;
    for (const auto& entry : tree->objects) {
        entry.second->AddRef();
        objects.push_back(entry.second);
    }
    for (TNodeObject* object : objects) {
        CoDisconnectObject(static_cast<IAccessible*>(object), 0);
        object->Release();
    }
    auto& served = ServedWindows();
    if (auto entry = served.find(tree->window); entry != served.end() && entry->second == tree) served.erase(entry);
}

DWORD WinEventOf(TAccessibleEvent event) {
    switch (event) {
        case TAccessibleEvent::Focus: return EVENT_OBJECT_FOCUS;
        case TAccessibleEvent::StateChange: return EVENT_OBJECT_STATECHANGE;
        case TAccessibleEvent::ValueChange: return EVENT_OBJECT_VALUECHANGE;
        case TAccessibleEvent::NameChange: return EVENT_OBJECT_NAMECHANGE;
        case TAccessibleEvent::Reorder: return EVENT_OBJECT_REORDER;
        case TAccessibleEvent::DialogStart: return EVENT_SYSTEM_DIALOGSTART;
        case TAccessibleEvent::Alert: return EVENT_SYSTEM_ALERT;
    }
    return 0;
}

}  // namespace

void ExposeAccessible(Fl_Window* window, TAccessibleNode* root) {
    if (window == nullptr || root == nullptr || !window->shown()) return;
    HWND hwnd = fl_xid(window);
    if (hwnd == nullptr) return;
    if (auto previous = ServedWindows().find(window); previous != ServedWindows().end()) {
        const std::shared_ptr<TServedTree> old = previous->second;
        Withdraw(old);
    }
    auto tree = std::make_shared<TServedTree>();
    tree->window = window;
    tree->hwnd = hwnd;
    tree->root = root;
    // FLTK owns the window's procedure; the system's subclassing chains ours before it and keeps the
    // order right whoever else hooks the window.
    if (!SetWindowSubclass(hwnd, ServedWindowProc, kSubclassId, reinterpret_cast<DWORD_PTR>(tree.get()))) return;
    ServedWindows()[window] = std::move(tree);
}

void WithdrawAccessible(Fl_Window* window) {
    auto found = ServedWindows().find(window);
    if (found == ServedWindows().end()) return;
    const std::shared_ptr<TServedTree> tree = found->second;
    Withdraw(tree);
}

void NotifyAccessible(Fl_Window* window, TAccessibleNode* node, TAccessibleEvent event) {
    auto found = ServedWindows().find(window);
    if (found == ServedWindows().end() || node == nullptr) return;
    TServedTree& tree = *found->second;
    // A node's children changed: ids of nodes that left are dropped before new ones are handed out.
    if (event == TAccessibleEvent::Reorder) ForgetDepartedIds(tree);
    NotifyWinEvent(WinEventOf(event), tree.hwnd, OBJID_CLIENT, IdOf(tree, node));
}

}  // namespace platform
