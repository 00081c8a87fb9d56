"""The real program as a screen reader meets it on Linux (AT-SPI2): on a desktop whose session runs an
accessibility bus, another process (atspi_reader.py, through pyatspi as Orca does) reads the list page,
presses "Download And Install" through the button's action, follows the gauge during a slow transfer,
reads and answers an error box, and answers the cancel question both ways through its buttons' actions,
hearing the question's box appear and its default button take the focus."""

import json
import os
import re
import select
import subprocess
import unittest

import harness
from harness import CONFIRM_TITLE, ERROR_TITLE, MAIN_TITLE, SETUP_TITLE

SYSTEM_PYTHON = os.environ.get("PELIDROV_E2E_SYSTEM_PYTHON", "/usr/bin/python3")
READER = os.path.join(harness.HERE, "atspi_reader.py")
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

CPU = "x64" if harness.machine_is_64bit() else "x86"
WORD = "x64" if harness.machine_is_64bit() else "x32"
SETUP_NAME = "PelidrovDTF-9.0.3.21-%s.exe" % CPU
SETUP_PATH = "/builds/" + SETUP_NAME
LABELS = ["Pelidrov %s V 9.0.3.21" % WORD, "Pelidrov %s V 9.0.2.15" % WORD, "Pelidrov %s V 8.5.0.3" % WORD]
GAUGE = re.compile(r"^(\d+)% Downloading \[(Kb|Mb)/s \d+[.,]\d\d\]$")
CONNECTION_ERROR = "Connection error or installation in progress"
CANCEL_QUESTION = "Are you sure you want to cancel the download?"
# What a screen reader hears when a box appears and when an object takes the focus.
BOX_EVENTS = ["window:create", "window:activate", "object:state-changed:active"]
FOCUS_EVENTS = ["object:state-changed:focused", "focus:"]



def launch_three_builds(case, session, faults=(), size=1536 * 1024):
    """Serves a catalogue with three builds of this machine's architecture, the first linking a setup file
    of size bytes, and starts the program on the accessibility session; waits for the list with the first
    build chosen (case.window is the main window). Returns the setup file's bytes."""
    link, setup_bytes = case.serve_setup(SETUP_NAME, size=size)
    other, _ = case.serve_setup("other.exe", data=b"never fetched")
    case.serve_catalogue(harness.catalogue_xml([
        ((9, 0, 3, 21), [("Full", CPU, link)]),
        ((9, 0, 2, 15), [("Full", CPU, other)]),
        ((8, 5, 0, 3), [("Full", CPU, other)]),
    ]))
    case.start_server(faults=faults)
    case.start_program(sample_seconds=1, extra_env=session.env)
    case.window = case.main_window()
    case.wait_state(case.window, lambda s: s.count == 3 and s.checked == [0], "the list with build 0 chosen")
    return setup_bytes

class AccessibilitySession:
    """A D-Bus session of the desktop's own with an accessibility bus on it, as a screen reader's desktop
    has: at-spi2-core's launcher starts the bus (and, on demand, its registry) and names it on the session
    bus and on the X root window. Everything runs in process groups of its own, ended by stop()."""

    def __init__(self, desktop, workdir):
        self.desktop = desktop
        self.workdir = workdir
        self.daemon = None
        self.launcher = None
        self.env = None

    def start(self):
        runtime = os.path.join(self.workdir, "runtime")
        os.makedirs(runtime, mode=0o700)
        address = "unix:path=" + os.path.join(runtime, "bus")
        self.env = dict(self.desktop.env, XDG_RUNTIME_DIR=runtime, DBUS_SESSION_BUS_ADDRESS=address)
        for name in ("AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"):
            self.env.pop(name, None)
        log = open(os.path.join(self.workdir, "a11y-bus.log"), "wb")
        try:
            self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + address],
                                           env=self.env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                           start_new_session=True)
            harness.wait_until(lambda: self.name_owned("org.freedesktop.DBus"), harness.START_TIMEOUT,
                               "the session bus")
            self.launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], env=self.env, stdout=log,
                                             stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
        finally:
            log.close()
        harness.wait_until(lambda: self.name_owned("org.a11y.Bus"), harness.START_TIMEOUT, "the accessibility bus")
        return self

    def name_owned(self, name):
        result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                timeout=harness.EVENT_TIMEOUT)
        return b"boolean true" in result.stdout

    def stop(self):
        harness.stop_process(self.launcher, group=True)
        harness.stop_process(self.daemon, group=True)


class Reader:
    """atspi_reader.py, asked one question at a time."""

    def __init__(self, env):
        self.process = subprocess.Popen([SYSTEM_PYTHON, "-B", READER], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def ask(self, **request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], harness.EVENT_TIMEOUT)
        if not ready:
            raise AssertionError("the screen reader's side did not answer %r" % request)
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the screen reader's side ended (status %s)" % self.process.poll())
        return json.loads(line)

    def tree(self):
        return self.ask(do="tree")

    def press(self, path):
        reply = self.ask(do="press", path=path)
        if reply.get("error"):
            raise AssertionError("pressing %r: %s" % (path, reply["error"]))
        return reply

    def listen(self, *types):
        reply = self.ask(do="listen", events=list(types))
        if "error" in reply:
            raise AssertionError("listening for %r: %s" % (types, reply["error"]))

    def events(self):
        """The program's events heard since the last call (see atspi_reader.py)."""
        reply = self.ask(do="events")
        if isinstance(reply, dict):
            raise AssertionError("reading the events: %s" % reply.get("error"))
        return reply

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
        harness.stop_process(self.process)
        self.process.stdout.close()


def find(node, role, name=None, path=()):
    """The first object with this role (and name) under node, depth first: (path, object), or None."""
    if node is None:
        return None
    if node["role"] == role and (name is None or node["name"] == name):
        return list(path), node
    for index, child in enumerate(node["children"]):
        found = find(child, role, name, path + (index,))
        if found:
            return found
    return None


def gauge_under_way(tree):
    """The gauge when it reads a transfer on its way ("45% Downloading [Kb/s 12.34]"), or None."""
    found = find(tree, "progress bar")
    if not found:
        return None
    gauge = found[1]
    match = GAUGE.match(gauge["description"])
    return gauge if match and 1 <= int(match.group(1)) < 100 else None


class ScreenReader(harness.E2ETestCase):

    def setUp(self):
        super().setUp()
        self.session = AccessibilitySession(self.desktop, self.workdir)
        self.addCleanup(self.session.stop)
        self.session.start()
        self.reader = Reader(self.session.env)
        self.addCleanup(self.reader.stop)

    def launch(self, faults=(), size=1536 * 1024):
        self.setup_bytes = launch_three_builds(self, self.session, faults, size)

    def read_until(self, condition, what, timeout=harness.EVENT_TIMEOUT):
        """Reads the tree until condition(tree) gives a true value, which is returned."""
        last = [None]

        def check():
            tree = self.reader.tree()
            last[0] = tree
            if tree is None or "error" in tree:
                return None
            return condition(tree)

        try:
            return harness.wait_until(check, timeout, what, interval=0.1)
        except AssertionError as error:
            raise AssertionError("%s; the screen reader last read:\n%s" % (error, json.dumps(last[0], indent=1)))

    def test_the_list_page_a_press_of_download_and_the_gauge(self):
        self.launch(faults=[SETUP_PATH + ":rate=250000"])
        app = self.read_until(lambda t: find(t, "list item") and t, "the list on the bus")
        self.assertEqual((app["role"], app["name"]), ("application", "PelidrovDownloader"))
        self.assertEqual([w["role"] for w in app["children"]], ["frame"], "one window")
        frame = app["children"][0]
        self.assertEqual(frame["name"], MAIN_TITLE)
        self.assertIn("active", frame["states"])

        # The builds, as check items of a list: the chosen one checked, the others dimmed by the
        # one-choice rule.
        _, builds = find(frame, "list box")
        self.assertEqual([item["name"] for item in builds["children"]], LABELS)
        for index, item in enumerate(builds["children"]):
            self.assertEqual(item["role"], "list item")
            self.assertIn("checkable", item["states"])
            self.assertEqual("checked" in item["states"], index == 0, item)
            self.assertEqual("enabled" in item["states"], index == 0, item)
            self.assertEqual(item["actions"], ["toggle"])

        # The check box and the button, where the window shows them.
        check_box = find(frame, "check box")
        self.assertIsNotNone(check_box, "the page's check box")
        self.assertIn("enabled", check_box[1]["states"])
        self.assertNotIn("checked", check_box[1]["states"])
        path, button = find(frame, "push button", "Download And Install")
        self.assertIn("enabled", button["states"])
        self.assertEqual(button["actions"], ["click"])
        x, y, _, _ = self.desktop.geometry(self.window)
        self.assertEqual(button["extents"], [x + self.s(355), y + self.s(263), self.s(121), self.s(34)],
                         "the button's place on the screen")

        # The press, through the button's action, as a screen reader's user does it.
        self.reader.press([0] + path)
        self.wait_state(self.window, lambda s: s.page == "progress", "the progress page")

        gauge = self.read_until(gauge_under_way, "the gauge to read a transfer under way")
        percent = int(GAUGE.match(gauge["description"]).group(1))
        # Its number, its text and its name (a gauge says its text) are read one after the other while
        # the transfer runs on.
        self.assertLessEqual(abs(gauge["value"] - percent), 2, gauge)
        self.assertRegex(gauge["name"], GAUGE, "a gauge says its text")
        tree = self.reader.tree()
        self.assertIsNone(find(tree, "list box"), "the list page has gone from the tree")
        self.assertIsNone(find(tree, "push button", "Download And Install"))

        self.desktop.wait_window(harness.SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1, "the installer ran")

    def test_an_error_box_is_read_as_an_alert_and_answered_through_its_button(self):
        self.launch(faults=[SETUP_PATH + ":status=404"])
        path, button = self.read_until(lambda t: find(t, "push button", "Download And Install"), "the button")
        self.reader.press(path)

        def alert(tree):
            found = find(tree, "alert", ERROR_TITLE)
            return found and found[1]["children"] and found

        path, box = self.read_until(alert, "the error box on the bus", timeout=harness.END_TIMEOUT)
        window = self.wait_box(ERROR_TITLE)
        shown = self.text_of(window)
        self.assertTrue(shown.startswith(CONNECTION_ERROR), shown)
        self.assertIn("active", box["states"])
        self.assertIn("modal", box["states"])
        # The message as the box shows it, to the letter.
        texts = [child["text"] for child in box["children"] if child["role"] == "label"]
        self.assertIn(shown, texts)
        self.assertNotIn("active", self.reader.tree()["children"][0]["states"], "the main window under the box")
        ok = find(box, "push button")
        self.assertIsNotNone(ok, "the box's button")
        self.reader.press(path + ok[0])
        self.assertEndsCleanly()
        self.assertEqual(harness.read_sample_log(self.sample_log), [], "no installer ran")

    # -- the cancel question ------------------------------------------------------------------------------

    def press_named(self, role, name, what):
        """Finds the object by role and name in the program's tree and presses it through its action."""
        path, _ = self.read_until(lambda t: find(t, role, name), what)
        self.reader.press(path)

    def read_question(self):
        """The cancel question's box once its objects are on the bus: (its path, its object)."""
        def question(tree):
            found = find(tree, "dialog", CONFIRM_TITLE)
            return found and len(found[1]["children"]) >= 3 and found

        return self.read_until(question, "the cancel question on the bus")

    def ask_to_cancel(self, times):
        """Presses "Abort" through its action and reads the question's box, asked for the times-th time,
        once the watcher has noted it: (its path, its object)."""
        self.press_named("push button", "Abort", "the abort button")
        harness.wait_until(lambda: self.watcher.appearances(CONFIRM_TITLE) == times, harness.EVENT_TIMEOUT,
                           "the watcher to note the question's box (%d)" % times)
        return self.read_question()

    def heard(self, kind, role, name, window, since):
        """Waits until an event of this kind is heard from the object (role, name) of the dialog titled
        window; returns it. since: the events heard before, looked through first and added to."""
        def listened():
            since.extend(self.reader.events())
            for event in since:
                # A state's event tells the state set (detail1 1), not cleared.
                turned_on = not event["type"].startswith("object:state-changed:") or event["detail1"] == 1
                if (event["type"] == kind and turned_on and (event.get("role"), event.get("name")) == (role, name)
                        and (event.get("window_role"), event.get("window")) == ("dialog", window)):
                    return event
            return None

        try:
            return harness.wait_until(listened, harness.EVENT_TIMEOUT, "%s from %s %r" % (kind, role, name),
                                      interval=0.1)
        except AssertionError as error:
            raise AssertionError("%s; heard:\n%s" % (error, json.dumps(since, indent=1))) from None

    def setup_transfers(self):
        return [r for r in self.server.requests() if r[1] == SETUP_PATH]

    def test_the_cancel_question_is_heard_read_and_answered_no_then_yes_through_its_buttons(self):
        self.launch(faults=[SETUP_PATH + ":rate=250000"], size=12 * 1024 * 1024)
        self.watch([CONFIRM_TITLE, ERROR_TITLE, SETUP_TITLE])
        self.read_until(lambda t: find(t, "list item"), "the list on the bus")
        # Listening from here on, as a screen reader does all the time; what the list page said is not
        # this test's concern.
        self.reader.listen(*(BOX_EVENTS + FOCUS_EVENTS))
        self.press_named("push button", "Download And Install", "the button")
        self.wait_state(self.window, lambda s: s.page == "progress", "the progress page")
        self.read_until(gauge_under_way, "the gauge to read a transfer under way")
        self.reader.events()

        # The question's box: heard as it appears, read as a dialog with its question and two buttons.
        self.ask_to_cancel(1)
        heard = []
        shown = self.text_of(self.wait_box(CONFIRM_TITLE))
        self.assertEqual(shown, CANCEL_QUESTION)
        # A screen reader hears the box come (its window made, then active) ...
        for kind in BOX_EVENTS:
            self.heard(kind, "dialog", CONFIRM_TITLE, CONFIRM_TITLE, heard)
        # ... and the focus go to its default button, which the box gives it as it opens.
        for kind in FOCUS_EVENTS:
            self.heard(kind, "push button", "Yes", CONFIRM_TITLE, heard)
        path, box = self.read_question()
        summary = json.dumps(box, indent=1)
        self.assertIn("active", box["states"], summary)
        self.assertIn("modal", box["states"], summary)
        texts = [child["text"] for child in box["children"] if child["role"] == "label"]
        self.assertEqual(texts, [CANCEL_QUESTION], summary)
        buttons = [child for child in box["children"] if child["role"] == "push button"]
        self.assertEqual([button["name"] for button in buttons], ["Yes", "No"], summary)
        for button in buttons:
            self.assertEqual(button["actions"], ["click"], summary)
            self.assertIn("enabled", button["states"], summary)
        self.assertEqual([("is default" in b["states"], "focused" in b["states"]) for b in buttons],
                         [(True, True), (False, False)], "Yes is the default and has the focus: " + summary)
        self.assertNotIn("active", self.reader.tree()["children"][0]["states"], "the main window under the box")

        # No: the box goes, and the transfer goes on on the progress page.
        self.reader.press(path + find(box, "push button", "No")[0])
        self.desktop.wait_no_window(CONFIRM_TITLE)
        self.read_until(lambda t: not find(t, "dialog", CONFIRM_TITLE) and t, "the question's box to leave the bus")
        first = self.read_until(gauge_under_way, "the gauge after No")["value"]
        later = self.read_until(lambda t: (gauge_under_way(t) or {}).get("value", -1) > first and t,
                                "the gauge to read more after No")
        self.assertEqual(self.state(self.window).page, "progress", "the progress page stays after No")
        self.assertEqual(self.setup_transfers(), [], "the one transfer runs on, neither dropped nor done")
        self.assertIsNotNone(find(later, "push button", "Abort"), "the progress page stays in the tree")
        self.assertIsNone(find(later, "list box"), "the list page stays away")
        self.assertTrue(self.program.alive())

        # Yes: the transfer is cancelled and the list comes back with the same build chosen.
        path, box = self.ask_to_cancel(2)
        self.reader.press(path + find(box, "push button", "Yes")[0])
        self.desktop.wait_no_window(CONFIRM_TITLE)

        def list_back(tree):
            found = find(tree, "list box")
            return found and len(found[1]["children"]) == len(LABELS) and not find(tree, "progress bar") and found[1]

        builds = self.read_until(list_back, "the list of builds back on the bus")
        summary = json.dumps(builds, indent=1)
        self.assertEqual([item["name"] for item in builds["children"]], LABELS, summary)
        self.assertEqual(["checked" in item["states"] for item in builds["children"]], [True, False, False], summary)
        self.assertIsNotNone(find(self.reader.tree(), "push button", "Download And Install"))
        state = self.wait_state(self.window, lambda s: s.page == "list", "the list page again")
        self.assertEqual(state.checked, [0], "the same build is still chosen")
        harness.wait_until(lambda: [r[4] for r in self.setup_transfers()] == [False], harness.EVENT_TIMEOUT,
                           "the server to see its one transfer dropped")
        self.assertTrue(self.program.alive(), "the program waits on its list")
        self.desktop.key(self.window, "alt+F4")
        self.assertEndsCleanly()
        self.assertEqual(harness.read_sample_log(self.sample_log), [], "no installer ran")
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertEqual(self.watcher.appearances(CONFIRM_TITLE), 2, "the question was asked twice")
        self.assertFalse(self.watcher.seen(ERROR_TITLE), "a cancel is no error")
        self.assertFalse(self.watcher.seen(SETUP_TITLE), "no installer ran")


if __name__ == "__main__":
    unittest.main()
