"""What a screen reader reads of the program, for the end-to-end tests: a helper run with Debian's own
interpreter (pyatspi is Debian's python3-pyatspi) in the program's desktop session, which answers one
JSON request per line on standard input with one JSON line on standard output:

  {"do": "tree"}                      the application's tree (null while the program is not on the bus)
  {"do": "press", "path": [i, j...]}  the default action of the object at that path of child indices
  {"do": "listen", "events": [...]}   from now on notes the program's events of these AT-SPI types
                                      (e.g. "window:create", "object:state-changed:focused", "focus:")
  {"do": "events"}                    the events noted since the last time asked, oldest first

An object in the tree: role (AT-SPI's role name, e.g. "push button"), name, description, states (AT-SPI's
state names), value (a gauge's number) and text (a label's or entry field's), actions (names), extents
(x, y, width, height on the screen) and children.

A noted event: type (as AT-SPI names it, e.g. "object:state-changed:focused"), detail1, and its source's
role, name and states, with its window's role and name (the source's top object under the application),
read the moment the event is delivered: a box's objects are gone once the box closes.
"""

import json
import sys

import pyatspi
from gi.repository import GLib

APP_NAME = "PelidrovDownloader"


def pump():
    """Delivers what the bus sent meanwhile (the desktop's list of applications follows its events)."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP_NAME:
            return app
    return None


def describe(accessible):
    node = {
        "role": accessible.getRoleName(),
        "name": accessible.name,
        "description": accessible.description,
        "states": sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates()),
        "children": [],
    }
    interfaces = accessible.get_interfaces()
    if "Value" in interfaces:
        node["value"] = accessible.queryValue().currentValue
    if "Text" in interfaces:
        node["text"] = accessible.queryText().getText(0, -1)
    if "Action" in interfaces:
        action = accessible.queryAction()
        node["actions"] = [action.getName(i) for i in range(action.nActions)]
    if "Component" in interfaces:
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        node["extents"] = [box.x, box.y, box.width, box.height]
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            node["children"].append(describe(child))
    return node


noted = []


def note(event):
    """Notes an event of the program's as a screen reader hears it, with what its source is."""
    entry = {"type": event.type, "detail1": event.detail1}
    try:
        source = event.source
        if source is None or source.getApplication() is None or source.getApplication().name != APP_NAME:
            return
        entry.update(role=source.getRoleName(), name=source.name,
                     states=sorted(pyatspi.stateToString(s) for s in source.getState().getStates()))
        window = source
        while window.parent is not None and window.parent.getRoleName() != "application":
            window = window.parent
        entry.update(window_role=window.getRoleName(), window=window.name)
    except Exception as error:  # its source went meanwhile: noted as it is
        entry["error"] = "%s: %s" % (type(error).__name__, error)
    noted.append(entry)


def answer(request):
    pump()
    app = application()
    if request["do"] == "tree":
        return describe(app) if app is not None else None
    if request["do"] == "press":
        if app is None:
            return {"error": "the program is not on the bus"}
        target = app
        for index in request["path"]:
            target = target.getChildAtIndex(index)
        # Read before the press: a button that closes its box is gone right after.
        name = target.name
        target.queryAction().doAction(0)
        return {"pressed": name}
    if request["do"] == "listen":
        pyatspi.Registry.registerEventListener(note, *request["events"])
        pump()
        return {"listening": request["events"]}
    if request["do"] == "events":
        events = list(noted)
        del noted[:]
        return events
    return {"error": "unknown request %r" % request}


for line in sys.stdin:
    try:
        reply = answer(json.loads(line))
    except Exception as error:  # a window that went while it was read: the test asks again
        reply = {"error": "%s: %s" % (type(error).__name__, error)}
    print(json.dumps(reply), flush=True)
