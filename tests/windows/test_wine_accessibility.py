"""What a screen reader reads of the Windows program under Wine, end to end: the real
PelidrovDownloader.exe on Xvfb against demo/server.py, as in test_wine.py, read through MSAA from
another process by accessibility_client.exe (built with the Windows tests; see AccessibilityClient.cpp),
as a screen reader reads it: the list page (the builds as check items, the check box, the button), a
press of "Download And Install" through the button's default action, the gauge's value while the
transfer runs, an error box's message, answered through its button's default action too, and the cancel
question's box, read and answered "No" and then "Yes" through its buttons' default actions.

Environment as for test_wine.py, and PELIDROV_WINE_A11Y_CLIENT (accessibility_client.exe)."""

import collections
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import harness  # noqa: E402
import test_wine  # noqa: E402
from harness import CONFIRM_TITLE, ERROR_TITLE, MAIN_TITLE, SETUP_TITLE  # noqa: E402

# MSAA's roles and states (oleacc.h).
ROLE_CLIENT, ROLE_DIALOG, ROLE_STATICTEXT = 10, 18, 41
ROLE_LIST, ROLE_PUSHBUTTON, ROLE_CHECKBUTTON, ROLE_PROGRESSBAR = 33, 43, 44, 48
STATE_UNAVAILABLE, STATE_FOCUSED, STATE_CHECKED, STATE_DEFAULT, STATE_INVISIBLE = 0x1, 0x4, 0x10, 0x100, 0x8000

CONNECTION_ERROR = "Connection error or installation in progress"
CANCEL_QUESTION = "Are you sure you want to cancel the download?"
NOT_FOUND = "The server answered 404 (Not Found)."
# The builds of the catalogue below as the list labels them: the first is chosen when the list appears,
# and the one-choice rule dims the others.
LABELS = ["Pelidrov x64 V 9.0.3.21", "Pelidrov x64 V 9.0.1.7", "Pelidrov x64 V 8.5.0.3"]
# "45% Downloading [Kb/s 12.34]"
GAUGE = re.compile(r"^(\d+)% .*\[(Kb|Mb)/s \d+[.,]\d\d\]$")

Row = collections.namedtuple("Row", "depth role name value state children rect action")


def unescape(field):
    """A text field of the client's output (\\\\, \\t, \\n and \\r written out)."""
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), field)


def parse_rows(output):
    rows = []
    for line in output.splitlines():
        fields = line.rstrip("\r").split("\t")
        if len(fields) != 9 or fields[0] != "row":
            continue
        rect = tuple(int(v) for v in fields[7].split(","))
        rows.append(Row(int(fields[1]), int(fields[2]), unescape(fields[3]), unescape(fields[4]), int(fields[5], 16),
                        int(fields[6]), rect, unescape(fields[8])))
    return rows


def children(rows, parent):
    """The rows of the parent row's children, in order."""
    index = rows.index(parent)
    found = []
    for row in rows[index + 1:]:
        if row.depth <= parent.depth:
            break
        if row.depth == parent.depth + 1:
            found.append(row)
    return found


def words(text):
    """A text with its line breaks and runs of spaces as single spaces: a box wraps its message."""
    return " ".join(text.split())


def shown(rows, role):
    """The rows of this role that are not hidden."""
    return [row for row in rows if row.role == role and not row.state & STATE_INVISIBLE]


def gauge_percent(rows):
    """The percentage the one shown gauge reads while a transfer is on its way (0 < n < 100), or None."""
    bars = shown(rows, ROLE_PROGRESSBAR)
    match = GAUGE.match(bars[0].value) if len(bars) == 1 else None
    return int(match.group(1)) if match and 0 < int(match.group(1)) < 100 else None


class WindowsAccessibility(test_wine.WindowsProgram):

    def setUp(self):
        super().setUp()
        self.client_exe = harness.env_path("PELIDROV_WINE_A11Y_CLIENT")
        if not (self.client_exe and os.path.exists(self.client_exe)):
            self.skipTest("PELIDROV_WINE_A11Y_CLIENT does not name the built accessibility_client.exe")

    # -- the screen reader's side ---------------------------------------------------------------------

    def client(self, title, *commands):
        """Runs accessibility_client.exe against the program's window titled title; returns its exit code
        and output."""
        result = subprocess.run([test_wine.wine_run(), self.client_exe, "title=" + title] + list(commands),
                                env=self.desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=harness.END_TIMEOUT)
        return result.returncode, result.stdout.decode("utf-8", errors="replace")

    def tree(self, title):
        code, output = self.client(title, "tree")
        self.assertEqual(code, 0, "the client could not read the window %r:\n%s" % (title, output))
        return parse_rows(output)

    def wait_tree(self, title, predicate, what, timeout=harness.EVENT_TIMEOUT):
        """Reads the window's tree until predicate(rows) holds; returns the rows."""
        last = [None]

        def check():
            last[0] = self.tree(title)
            return last[0] if predicate(last[0]) else None

        try:
            return harness.wait_until(check, timeout, what, interval=0.2)
        except AssertionError as error:
            raise AssertionError("%s; last read:\n%s" % (error, "\n".join(map(str, last[0] or [])))) from None

    def press(self, title, name):
        code, output = self.client(title, "press=" + name)
        self.assertEqual(code, 0, "the client found no %r in %r:\n%s" % (name, title, output))
        self.assertEqual(output.strip().split("\t"), ["press", name, "0x00000000"], "the press was refused")

    # -- the program ------------------------------------------------------------------------------------

    def open_list(self, size=1024 * 1024, rate=0, faults=()):
        """Serves three x64 builds (the newest one with the setup file), starts the server and the program,
        and waits for its window."""
        self.link, self.setup_bytes = self.serve_setup(test_wine.SETUP_NAME, size=size)
        older = "http://127.0.0.1:%d/builds/older.exe" % harness.PORT
        self.serve_catalogue(harness.catalogue_xml([
            ((9, 0, 3, 21), [("Full", "x64", self.link)]),
            ((9, 0, 1, 7), [("Full", "x64", older)]),
            ((8, 5, 0, 3), [("Full", "x64", older)]),
        ]))
        self.start_server(faults=faults, rate=rate)
        self.watch(test_wine.BOX_TITLES + [SETUP_TITLE, MAIN_TITLE])
        self.start_program()
        self.window = self.main_window()

    def list_page(self):
        """The list page once its three builds are read out: (rows, root, list, items, box, button)."""
        def ready(rows):
            lists = [row for row in rows if row.role == ROLE_LIST]
            return len(lists) == 1 and len(children(rows, lists[0])) == len(LABELS)

        rows = self.wait_tree(MAIN_TITLE, ready, "the list page's three builds")
        root = rows[0]
        page = children(rows, root)
        lists = [row for row in page if row.role == ROLE_LIST]
        boxes = [row for row in page if row.role == ROLE_CHECKBUTTON]
        buttons = [row for row in page if row.role == ROLE_PUSHBUTTON and not row.state & STATE_INVISIBLE]
        self.assertEqual(len(lists), 1, rows)
        self.assertEqual(len(boxes), 1, rows)
        return rows, root, lists[0], children(rows, lists[0]), boxes[0], buttons

    # -- the tests --------------------------------------------------------------------------------------

    def test_the_list_page_is_read_pressed_and_its_download_followed_through_msaa(self):
        self.open_list(size=8 * 1024 * 1024, rate=1000000)
        rows, root, build_list, items, box, buttons = self.list_page()
        summary = "\n".join(map(str, rows))

        # The window's client area, where the X server has it.
        self.assertEqual((root.role, root.name), (ROLE_CLIENT, MAIN_TITLE), summary)
        self.assertEqual(root.rect, self.desktop.geometry(self.window), "the window's place on screen")
        # The builds, as check items in the list's order: the newest chosen, the others dimmed by the
        # one-choice rule; each says what pressing it does.
        self.assertEqual([item.name for item in items], LABELS, summary)
        self.assertEqual([item.role for item in items], [ROLE_CHECKBUTTON] * 3)
        self.assertEqual([bool(item.state & STATE_CHECKED) for item in items], [True, False, False], summary)
        self.assertEqual([bool(item.state & STATE_UNAVAILABLE) for item in items], [False, True, True], summary)
        self.assertEqual([item.action for item in items], ["Uncheck", "Check", "Check"], summary)
        # The items lie inside the list, one below the other.
        for item in items:
            self.assertTrue(build_list.rect[0] <= item.rect[0] and build_list.rect[1] <= item.rect[1] and
                            item.rect[1] + item.rect[3] <= build_list.rect[1] + build_list.rect[3], (build_list, item))
        self.assertLess(items[0].rect[1], items[1].rect[1])
        # The box, not checked, and the button.
        self.assertEqual((box.name, bool(box.state & STATE_CHECKED), box.action),
                         ("Ask to save at the end of the download", False, "Check"), summary)
        download = [button for button in buttons if button.name == "Download And Install"]
        self.assertEqual(len(download), 1, summary)
        self.assertEqual(download[0].action, "Press")
        self.assertFalse(download[0].state & STATE_UNAVAILABLE)
        # The button is where a click on it lands (the window's own tests click there).
        x, y = self.download_button()
        left, top, width, height = download[0].rect
        self.assertTrue(left <= root.rect[0] + x < left + width and top <= root.rect[1] + y < top + height,
                        "the click point %r of the window at %r is outside the button at %r"
                        % ((x, y), root.rect, download[0].rect))

        # A screen reader presses the button: the transfer starts and the gauge reads out its progress.
        self.press(MAIN_TITLE, "Download And Install")

        rows = self.wait_tree(MAIN_TITLE, gauge_percent, "the gauge to read a percentage on its way",
                              timeout=harness.END_TIMEOUT)
        first = gauge_percent(rows)
        self.assertLess(self.received(), len(self.setup_bytes), "read while the transfer still ran")
        later = gauge_percent(self.wait_tree(MAIN_TITLE, lambda rows: (gauge_percent(rows) or 0) > first,
                                             "the gauge to read a higher percentage", timeout=harness.END_TIMEOUT))
        self.assertGreater(later, first)
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(ERROR_TITLE))

    def test_an_error_box_reads_as_a_dialog_with_its_message_and_is_answered_through_msaa(self):
        self.open_list(faults=[test_wine.SETUP_PATH + ":status=404"])
        self.list_page()
        self.press(MAIN_TITLE, "Download And Install")
        self.wait_box(ERROR_TITLE, timeout=harness.END_TIMEOUT)
        harness.wait_until(lambda: self.watcher.seen(ERROR_TITLE), harness.EVENT_TIMEOUT, "the watcher to note the box")
        rows = self.wait_tree(ERROR_TITLE, lambda rows: len(rows) > 1, "the box's objects")
        summary = "\n".join(map(str, rows))
        self.assertEqual((rows[0].role, rows[0].name), (ROLE_DIALOG, ERROR_TITLE), summary)
        texts = [words(row.name) for row in rows if row.role == ROLE_STATICTEXT]
        self.assertIn(words(CONNECTION_ERROR + "\n\n" + NOT_FOUND), texts, summary)
        buttons = [row for row in rows if row.role == ROLE_PUSHBUTTON]
        self.assertEqual(len(buttons), 1, summary)
        self.assertEqual(buttons[0].action, "Press")
        # Answered as a screen reader user would: the box goes, and the program ends after its one message.
        self.press(ERROR_TITLE, buttons[0].name)
        self.assertEndsAfterOneMessage()
        self.assertOnlyCatalogueLeft()

    def ask_to_cancel(self, times):
        """Presses "Abort" through its default action and reads the question's box, asked for the times-th
        time, once the watcher has noted it and its objects are read out: its rows."""
        self.press(MAIN_TITLE, "Abort")
        self.wait_box(CONFIRM_TITLE)
        harness.wait_until(lambda: self.watcher.appearances(CONFIRM_TITLE) == times, harness.EVENT_TIMEOUT,
                           "the watcher to note the question's box (%d)" % times)
        return self.wait_tree(CONFIRM_TITLE, lambda rows: len(shown(rows, ROLE_PUSHBUTTON)) == 2,
                              "the question's buttons")

    def test_the_cancel_question_reads_as_a_dialog_and_is_answered_no_then_yes_through_msaa(self):
        self.open_list(size=24 * 1024 * 1024, rate=600000)
        self.list_page()
        self.press(MAIN_TITLE, "Download And Install")
        self.wait_tree(MAIN_TITLE, gauge_percent, "the gauge to read a transfer on its way",
                       timeout=harness.END_TIMEOUT)

        # The question's box: a dialog with the question and two buttons, Yes the default with the focus.
        rows = self.ask_to_cancel(1)
        summary = "\n".join(map(str, rows))
        self.assertEqual((rows[0].role, rows[0].name), (ROLE_DIALOG, CONFIRM_TITLE), summary)
        self.assertEqual([words(row.name) for row in shown(rows, ROLE_STATICTEXT)], [CANCEL_QUESTION], summary)
        buttons = shown(rows, ROLE_PUSHBUTTON)
        self.assertEqual([button.name for button in buttons], ["Yes", "No"], summary)
        self.assertEqual([button.action for button in buttons], ["Press", "Press"], summary)
        self.assertEqual([bool(button.state & STATE_UNAVAILABLE) for button in buttons], [False, False], summary)
        self.assertEqual([bool(button.state & STATE_DEFAULT) for button in buttons], [True, False], summary)
        focused = self.wait_tree(CONFIRM_TITLE, lambda rows: any(row.state & STATE_FOCUSED for row in rows),
                                 "the box to give a button the focus")
        self.assertEqual([row.name for row in focused if row.state & STATE_FOCUSED], ["Yes"],
                         "the box gives its default button the focus")

        # No: the box goes, and the transfer goes on on the progress page.
        self.press(CONFIRM_TITLE, "No")
        self.desktop.wait_no_window(CONFIRM_TITLE)
        first = gauge_percent(self.wait_tree(MAIN_TITLE, gauge_percent, "the gauge after No"))
        rows = self.wait_tree(MAIN_TITLE, lambda rows: (gauge_percent(rows) or 0) > first,
                              "the gauge to read a higher percentage after No", timeout=harness.END_TIMEOUT)
        summary = "\n".join(map(str, rows))
        self.assertEqual([row.name for row in shown(rows, ROLE_PUSHBUTTON)], ["Abort"],
                         "the progress page stays: " + summary)
        self.assertEqual(shown(rows, ROLE_LIST), [], "the list page stays away: " + summary)
        self.assertEqual(self.setup_transfers(), [], "the one transfer runs on, neither dropped nor done")
        self.assertLess(self.received(), len(self.setup_bytes), "the transfer still runs")

        # Yes: the transfer is cancelled and the list comes back with the same build chosen.
        self.ask_to_cancel(2)
        self.press(CONFIRM_TITLE, "Yes")
        self.desktop.wait_no_window(CONFIRM_TITLE)
        rows, _, _, items, _, buttons = self.list_page()
        summary = "\n".join(map(str, rows))
        self.assertEqual([item.name for item in items], LABELS, summary)
        self.assertEqual([bool(item.state & STATE_CHECKED) for item in items], [True, False, False], summary)
        self.assertEqual([button.name for button in buttons], ["Download And Install"], summary)
        self.assertEqual(shown(rows, ROLE_PROGRESSBAR), [], "the progress page has gone: " + summary)
        harness.wait_until(lambda: [r[4] for r in self.setup_transfers()] == [False], harness.EVENT_TIMEOUT,
                           "the server to see its one transfer dropped")
        harness.wait_until(lambda: not self.transfer_is_under_way(), harness.EVENT_TIMEOUT, "the partial file to go")
        self.assertTrue(self.program.alive(), "the program waits on its list")
        self.desktop.key(self.window, "alt+F4")
        self.assertEndsCleanly()
        self.assertEqual(self.installer_runs(), [], "no installer ran")
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertEqual(self.watcher.appearances(CONFIRM_TITLE), 2, "the question was asked twice")
        self.assertFalse(self.watcher.seen(ERROR_TITLE), "a cancel is no error")
        self.assertFalse(self.watcher.seen(SETUP_TITLE), "no installer ran")


def load_tests(loader, tests, pattern):
    """This module's own tests only, not the ones WindowsAccessibility inherits from test_wine.py."""
    names = [name for name in loader.getTestCaseNames(WindowsAccessibility) if name in vars(WindowsAccessibility)]
    return unittest.TestSuite(WindowsAccessibility(name) for name in names)


if __name__ == "__main__":
    unittest.main()
