"""A screen reader's view of AccessibilityTest's window, through pyatspi (the library Orca is built on), from
a process of its own. It talks with the test over standard input and output: "change" asks the test to
change the window while this client listens; "extents NAME|..." reports where it found a widget; "done"
ends. Any failure is printed to standard error and ends the client with status 1.
"""

import sys
import time

import pyatspi
from gi.repository import GLib

APP_NAME = "PelidrovDownloader"
TIMEOUT = 20.0

S = pyatspi  # the state and role constants


def fail(message):
    print("atspi_client: FAIL: " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def say(line):
    print(line, flush=True)


def check(condition, message):
    if not condition:
        fail(message)


def wait_for(condition, what, timeout=TIMEOUT):
    """Runs the GLib loop (which delivers the events) until condition() gives a true value."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def children(accessible):
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def states(accessible):
    return set(accessible.getState().getStates())


STATE_NAMES = {value: name for name, value in vars(pyatspi).items()
               if name.startswith("STATE_") and isinstance(value, int)}
ROLE_NAMES = {value: name for name, value in vars(pyatspi).items()
              if name.startswith("ROLE_") and isinstance(value, int)}


def expect(accessible, role, name, present=(), absent=()):
    where = "%r" % name
    check(accessible.getRole() == role,
          "%s: role %s, expected %s" % (where, ROLE_NAMES.get(accessible.getRole()), ROLE_NAMES.get(role)))
    check(accessible.name == name, "name %r, expected %r" % (accessible.name, name))
    have = states(accessible)
    for state in present:
        check(state in have, "%s lacks %s (has %s)" % (where, STATE_NAMES[state], sorted(STATE_NAMES[s] for s in have)))
    for state in absent:
        check(state not in have, "%s has %s" % (where, STATE_NAMES[state]))


def find_application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == APP_NAME:
            return app
    return None


# --- listening, from the start: every later request to the program comes after its bridge has learnt
# that someone listens, so no event of the changes below is lost.
events = []


def on_event(event):
    try:
        source_name = event.source.name
        source_role = event.source.getRole()
    except Exception:  # a source that is gone by now
        source_name, source_role = None, None
    events.append((event.type, source_name, source_role, event.detail1, event.any_data))


pyatspi.Registry.registerEventListener(
    on_event, "object:state-changed", "object:property-change:accessible-value", "object:children-changed",
    "object:active-descendant-changed", "window:activate", "window:deactivate", "focus:")


def event_seen(kind, name, detail1=None):
    for event_type, source_name, _, detail, _ in events:
        if event_type == kind and source_name == name and (detail1 is None or detail == detail1):
            return True
    return False


ENABLED = (S.STATE_ENABLED, S.STATE_SENSITIVE, S.STATE_VISIBLE, S.STATE_SHOWING)

app = wait_for(find_application, "the application on the accessibility bus")
check(app.getRole() == S.ROLE_APPLICATION, "the application's role is %s" % ROLE_NAMES.get(app.getRole()))
check(app.get_toolkit_name() == "FLTK", "toolkit %r" % app.get_toolkit_name())
check(app.childCount == 1, "the application has %d windows, expected 1" % app.childCount)

window = app.getChildAtIndex(0)
expect(window, S.ROLE_FRAME, "Pelidrov DTF", ENABLED + (S.STATE_ACTIVE,), (S.STATE_DEFUNCT,))
check(window.parent == app, "the window's parent is not the application")

# The window's objects, in reading order: role, name, states it has, states it has not.
PAGE = [
    (S.ROLE_LABEL, "Choose the build to install", ENABLED, (S.STATE_FOCUSABLE,)),
    (S.ROLE_LIST_BOX, "Builds", ENABLED, ()),
    # A stray byte in a name (of a build, from a broken catalogue) reads as a replacement character.
    (S.ROLE_CHECK_BOX, "Save a copy of the setup file \ufffd", ENABLED + (S.STATE_CHECKABLE, S.STATE_CHECKED, S.STATE_FOCUSABLE), ()),
    (S.ROLE_PROGRESS_BAR, "45% Downloading [Kb/s 12.34]", ENABLED, (S.STATE_FOCUSABLE,)),
    (S.ROLE_TEXT, "User name", ENABLED + (S.STATE_EDITABLE, S.STATE_SINGLE_LINE, S.STATE_FOCUSABLE), ()),
    (S.ROLE_PASSWORD_TEXT, "Password", ENABLED + (S.STATE_EDITABLE, S.STATE_FOCUSABLE), ()),
    (S.ROLE_PUSH_BUTTON, "Download And Install", ENABLED + (S.STATE_IS_DEFAULT, S.STATE_FOCUSABLE), ()),
    (S.ROLE_PUSH_BUTTON, "Cancel", (S.STATE_FOCUSABLE, S.STATE_SHOWING), (S.STATE_ENABLED, S.STATE_SENSITIVE, S.STATE_IS_DEFAULT)),
]
ITEMS = [
    ("Build 1 (x64)", ENABLED + (S.STATE_CHECKABLE, S.STATE_CHECKED, S.STATE_SELECTED, S.STATE_FOCUSED), ()),
    ("Build 2 (x86)", (S.STATE_CHECKABLE, S.STATE_FOCUSABLE), (S.STATE_CHECKED, S.STATE_ENABLED, S.STATE_SENSITIVE)),
    ("Build 3 (arm64)", ENABLED + (S.STATE_CHECKABLE,), (S.STATE_CHECKED, S.STATE_SELECTED, S.STATE_FOCUSED)),
]

page = children(window)
check(len(page) == len(PAGE), "the window has %d objects, expected %d" % (len(page), len(PAGE)))
for accessible, (role, name, present, absent) in zip(page, PAGE):
    expect(accessible, role, name, present, absent)
    check(accessible.parent == window, "%r: its parent is not the window" % name)
label, builds, save_copy, gauge, user_name, password, download, cancel = page

items = children(builds)
check(len(items) == len(ITEMS), "the list has %d items, expected %d" % (len(items), len(ITEMS)))
for index, (accessible, (name, present, absent)) in enumerate(zip(items, ITEMS)):
    expect(accessible, S.ROLE_LIST_ITEM, name, present, absent)
    check(accessible.getIndexInParent() == index, "%r is item %d of its list" % (name, accessible.getIndexInParent()))
    check(accessible.parent == builds, "%r: its parent is not the list" % name)

# Texts: a label's words, an entry's content, never a password.
check(label.queryText().getText(0, -1) == "Choose the build to install", "the label's text")
check(label.queryText().characterCount == len("Choose the build to install"), "the label's length")
word = tuple(label.queryText().getStringAtOffset(13, pyatspi.TEXT_GRANULARITY_WORD))
check(word == ("build ", 11, 17), "the word at offset 13 is %r" % (word,))
check(user_name.queryText().getText(0, -1) == "alice", "the user name field's text")
check(password.queryText().getText(0, -1) == "", "the password field gives out its text")

# The gauge: its number, its range and its text.
value = gauge.queryValue()
check(value.currentValue == 45 and value.minimumValue == 0 and value.maximumValue == 100,
      "the gauge's value %s in [%s, %s]" % (value.currentValue, value.minimumValue, value.maximumValue))
check(gauge.description == "45% Downloading [Kb/s 12.34]", "the gauge's description %r" % gauge.description)

# Actions: their names, and a dimmed button that does nothing.
action = download.queryAction()
check(action.nActions == 1, "the button has %d actions" % action.nActions)
check(action.getName(0) == "click", "the button's action is %r" % action.getName(0))
check(action.getLocalizedName(0) == "Press", "the button's action says %r" % action.getLocalizedName(0))
check(items[0].queryAction().getName(0) == "toggle", "an item's action is %r" % items[0].queryAction().getName(0))
check(label.queryAction().nActions == 0, "a label has an action")
# (The bridge answers a press before it is carried out; the test sees whether it ran.)
cancel.queryAction().doAction(0)

# Where things are: on the screen and in the window.
for accessible in (download, items[1]):
    component = accessible.queryComponent()
    on_screen = component.getExtents(pyatspi.DESKTOP_COORDS)
    in_window = component.getExtents(pyatspi.WINDOW_COORDS)
    say("extents %s|%d %d %d %d %d %d %d %d" % (accessible.name, on_screen.x, on_screen.y, on_screen.width,
                                               on_screen.height, in_window.x, in_window.y, in_window.width,
                                               in_window.height))

# --- the window changes while the screen reader listens.
say("change")
wait_for(lambda: event_seen("object:state-changed:checked", "Build 3 (arm64)", 1), "the third build to be checked")
wait_for(lambda: event_seen("object:state-changed:focused", "Build 3 (arm64)", 1), "the third build to take the focus")
wait_for(lambda: event_seen("object:state-changed:enabled", "Build 2 (x86)", 1), "the second build to become available")
wait_for(lambda: event_seen("object:active-descendant-changed", "Builds"), "the list's current item to change")
wait_for(lambda: event_seen("object:property-change:accessible-value", "46% Downloading [Kb/s 12.50]"),
         "the gauge's value to change")
check(gauge.queryValue().currentValue == 46, "the gauge's value is %s, expected 46" % gauge.queryValue().currentValue)
check(gauge.description == "46% Downloading [Kb/s 12.50]", "the gauge says %r" % gauge.description)
check(S.STATE_CHECKED in states(items[2]) and S.STATE_FOCUSED in states(items[2]), "the third build's states")
wait_for(lambda: event_seen("object:children-changed:add", "Builds", 3), "a fourth build to appear")
check(builds.childCount == 4 and builds.getChildAtIndex(3).name == "Build 4 (x64)", "the list's fourth item")

# --- a press that opens an error box with a loop of its own, in which the program goes on answering.
download.queryAction().doAction(0)


def box_shown():
    for event_type, name, role, _, _ in events:
        if event_type == "window:activate" and name == "Error":
            return True
    return False


wait_for(box_shown, "the error box to be announced")
check(app.childCount == 2, "the application has %d windows while the box shows" % app.childCount)
box = app.getChildAtIndex(1)
expect(box, S.ROLE_ALERT, "Error", ENABLED + (S.STATE_MODAL, S.STATE_ACTIVE))
check(S.STATE_ACTIVE not in states(window), "the main window is still active under the box")
message, ok = children(box)
expect(message, S.ROLE_LABEL, "The download failed: host not found.")
check(message.queryText().getText(0, -1) == "The download failed: host not found.", "the box's message text")
expect(ok, S.ROLE_PUSH_BUTTON, "OK", ENABLED + (S.STATE_IS_DEFAULT,))
# The program answers while the box's own loop runs.
check(window.name == "Pelidrov DTF" and builds.childCount == 4, "the main window, read during the box's loop")

ok.queryAction().doAction(0)
wait_for(lambda: app.childCount == 1, "the box to go")
wait_for(lambda: event_seen("window:activate", "Pelidrov DTF"), "the main window to be active again")
# The box's objects are gone: they say so, and the program does not read its freed nodes for them.
wait_for(lambda: event_seen("object:state-changed:defunct", "OK", 1) or S.STATE_DEFUNCT in states(ok),
         "the box's button to be defunct")
check(S.STATE_DEFUNCT in states(ok), "the box's button is not defunct")
check(app.getChildAtIndex(0).name == "Pelidrov DTF", "the remaining window")
say("done")
