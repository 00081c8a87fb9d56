"""The main window end to end: start-up against the loopback catalogue server, the build list and its
one-choice rule, and closing."""

import os
import time
import unittest

import harness
from harness import APP_BOX_TITLE, CONFIRM_TITLE, ERROR_TITLE, MAIN_TITLE

LINK = "http://127.0.0.1:%d/builds/%%s" % harness.PORT

# A catalogue with builds of both architectures, a demo, an edition spelt in lower case and a version
# with no x64 build, so that the list shows exactly the x64 (or x86) full builds in catalogue order.
MIXED = harness.catalogue_xml([
    ((9, 0, 3, 21), [("Full", "x64", LINK % "a64.exe"), ("Full", "x86", LINK % "a32.exe"),
                     ("Demo", "x64", LINK % "demo.exe")]),
    ((9, 0, 2, 15), [("Full", "x86", LINK % "b32.exe")]),
    ((9, 0, 1, 7), [("Full", "X64", LINK % "c64.exe"), ("Full", "x86", LINK % "c32.exe")]),
    ((8, 5, 0, 3), [("full", "x64", LINK % "d64.exe")]),
])
if harness.machine_is_64bit():
    MIXED_LABELS = ["Pelidrov x64 V 9.0.3.21", "Pelidrov x64 V 9.0.1.7", "Pelidrov x64 V 8.5.0.3"]
else:
    MIXED_LABELS = ["Pelidrov x32 V 9.0.3.21", "Pelidrov x32 V 9.0.2.15", "Pelidrov x32 V 9.0.1.7"]

BOX_TITLES = [ERROR_TITLE, CONFIRM_TITLE, APP_BOX_TITLE]

CLIENT_W, CLIENT_H = 517, 312


class WindowTestCase(harness.E2ETestCase):
    """The main window with the MIXED catalogue."""

    def open_list(self):
        """Serves MIXED, starts the server and the program, and waits for the list with build 0 chosen."""
        self.serve_catalogue(MIXED)
        self.start_server()
        self.start_program()
        window = self.main_window()
        self.wait_state(window, lambda s: s.count == len(MIXED_LABELS) and s.checked == [0],
                        "the preselected list")
        return window

    def assertClientSize(self, window, factor):
        """The window's client area is the layout's size at 96 DPI times factor, to a pixel."""
        x, y, w, h = self.desktop.geometry(window)
        dpi = self.xft_dpi or self.dpi
        self.assertLessEqual(abs(w - CLIENT_W * factor), 1, "width %d at %d DPI" % (w, dpi))
        self.assertLessEqual(abs(h - CLIENT_H * factor), 1, "height %d at %d DPI" % (h, dpi))


    def assertFrameCentred(self, window):
        """The whole window, frame included, is in the middle of the screen (the only, so primary, one)."""
        x, y, w, h = self.desktop.geometry(window)
        left, right, top, bottom = self.desktop.frame_extents(window)
        screen_w, screen_h = self.desktop.size
        self.assertLessEqual(abs((x - left) + (left + w + right) / 2 - screen_w / 2), 1, "centred across")
        self.assertLessEqual(abs((y - top) + (top + h + bottom) / 2 - screen_h / 2), 1, "centred top to bottom")


class StartUp(WindowTestCase):

    def test_a_catalogue_that_cannot_be_had_is_reported_with_its_cause_and_ends(self):
        # Failures that do not pass by waiting: the program says at once what went wrong, asks once and ends.
        cases = [
            ("no catalogue on the server", True, "The server answered 404 (Not Found)."),
            ("no server", False, "The server could not be reached: connection refused."),
        ]
        for name, serving, cause in cases:
            with self.run_case(case=name):
                if serving:
                    self.start_server()  # the served folder holds no catalogue
                elif not harness.port_is_free(harness.PORT):
                    self.fail("something listens on 127.0.0.1:%d" % harness.PORT)
                watcher = self.watch([MAIN_TITLE] + BOX_TITLES)
                self.start_program()
                self.wait_box(ERROR_TITLE, timeout=harness.START_TIMEOUT)
                self.assertEqual(self.desktop.find(MAIN_TITLE), [], "the main window is on screen behind the error")
                self.assertFalse(watcher.seen(MAIN_TITLE), "the main window was on screen before the error")
                self.assertEqual(self.answer(ERROR_TITLE, "Return"), "Pelidrov Connection Error\n\n" + cause)
                self.assertEndsCleanly()
                watcher.stop()
                self.assertEqual(watcher.appearances(ERROR_TITLE), 1)
                self.assertFalse(watcher.seen(APP_BOX_TITLE))
                self.assertOnlyCatalogueLeft()
                if serving:
                    self.assertEqual([r[:3] for r in self.server.requests()],
                                     [("GET", harness.CATALOGUE_PATH, 404)], "asked once, not again")

    def test_a_catalogue_server_that_fails_for_a_while_is_waited_for(self):
        # Two answers of 503 (Service Unavailable), then the catalogue: tried again after 1 s, then after
        # 2 s, and the list comes with no message at all.
        self.serve_catalogue(MIXED)
        self.start_server(faults=[harness.CATALOGUE_PATH + ":status=503,times=2"])
        watcher = self.watch([MAIN_TITLE] + BOX_TITLES)
        started = time.monotonic()
        self.start_program()
        window = self.main_window()
        waited = time.monotonic() - started
        state = self.wait_state(window, lambda s: s.count >= 0, "the window's state")
        self.assertEqual((state.labels, state.checked), (MIXED_LABELS, [0]))
        self.assertEqual([r[2] for r in self.server.requests()], [503, 503, 200])
        self.assertGreaterEqual(waited, 1 + 2 - 0.2, "the tries were spaced out by the waits")
        watcher.stop()
        self.assertEqual([t for t in BOX_TITLES if watcher.seen(t)], [], "no message for a failure that passed")
        self.desktop.key(window, "alt+F4")
        self.assertEndsCleanly()

    def test_window_lists_full_builds_of_this_architecture_in_catalogue_order(self):
        self.serve_catalogue(MIXED)
        self.start_server()
        watcher = self.watch(BOX_TITLES)
        self.start_program()
        window = self.main_window()
        state = self.wait_state(window, lambda s: s.count >= 0, "the window's state")
        self.assertEqual(state.page, "list")
        self.assertEqual(state.labels, MIXED_LABELS)
        self.assertEqual(state.count, len(MIXED_LABELS))
        self.assertEqual(state.checked, [0], "item 0 is preselected, nothing else")
        self.assertEqual(state.enabled, [0], "every other item is disabled")
        self.assertFalse(state.saveask)
        self.assertClientSize(window, 1)
        self.assertFrameCentred(window)
        self.assertEqual(self.leftovers(), ["Update.xml"], "the catalogue stays in the temporary directory")
        watcher.stop()
        self.assertEqual([t for t in BOX_TITLES if watcher.seen(t)], [], "no message box at start-up")
        self.desktop.screenshot(os.path.join(harness.shots_dir(), "list-page-96dpi.png"))

    def test_no_matching_build_gives_an_empty_list_and_no_message(self):
        other = "x86" if harness.machine_is_64bit() else "x64"
        self.serve_catalogue(harness.catalogue_xml([
            ((9, 0, 3, 21), [("Full", other, LINK % "a.exe"), ("Demo", "x64", LINK % "d64.exe"),
                             ("Demo", "x86", LINK % "d32.exe")]),
        ]))
        self.start_server()
        watcher = self.watch(BOX_TITLES)
        self.start_program()
        window = self.main_window()
        state = self.wait_state(window, lambda s: s.count >= 0, "the window's state")
        self.assertEqual((state.page, state.count, state.items), ("list", 0, []))
        # "Download And Install" with nothing to download changes nothing: the saveask toggle after it
        # is the marker that the click has been handled.
        self.desktop.click(window, *self.download_button())
        self.desktop.click(window, *self.saveask_box())
        state = self.wait_state(window, lambda s: s.saveask, "the check box to be checked")
        self.assertEqual((state.page, state.count), ("list", 0))
        self.assertTrue(self.program.alive())
        watcher.stop()
        self.assertEqual([t for t in BOX_TITLES if watcher.seen(t)], [])
        self.assertEqual([r[1] for r in self.server.requests()], [harness.CATALOGUE_PATH])

    def test_catalogue_that_is_not_utf8_reports_the_error_then_shows_an_empty_list(self):
        self.serve_catalogue(MIXED.encode("utf-16"))
        self.start_server()
        watcher = self.watch([MAIN_TITLE] + BOX_TITLES)
        self.start_program()
        self.wait_box(APP_BOX_TITLE, timeout=harness.START_TIMEOUT)
        self.assertFalse(watcher.seen(MAIN_TITLE), "the main window was on screen before the error")
        self.assertEqual(self.answer(APP_BOX_TITLE, "Return"),
                         "No mapping for the Unicode character exists in the target multi-byte code page.")
        window = self.main_window()
        state = self.wait_state(window, lambda s: s.count >= 0, "the window's state")
        self.assertEqual((state.page, state.count, state.checked), ("list", 0, []))
        self.assertTrue(self.program.alive())
        watcher.stop()
        self.assertFalse(watcher.seen(ERROR_TITLE), "no connection error for a catalogue that arrived")
        self.assertEqual(watcher.appearances(APP_BOX_TITLE), 1)
        self.assertIn("Update.xml", self.leftovers())


class ListPage(WindowTestCase):
    """The list page with three builds."""

    def setUp(self):
        super().setUp()
        self.window = self.open_list()

    def mark(self, state_before):
        """Toggles the harmless check box and waits for it: everything sent before has been handled."""
        wanted = not state_before.saveask
        self.desktop.click(self.window, *self.saveask_box())
        return self.wait_state(self.window, lambda s: s.saveask == wanted, "the check box to toggle")

    def test_alt_f4_ends_the_program_at_once(self):
        self.desktop.key(self.window, "alt+F4")
        self.assertEndsCleanly(timeout=harness.EVENT_TIMEOUT)
        self.assertOnlyCatalogueLeft()

    def test_title_bar_close_button_ends_the_program(self):
        self.desktop.close_button(self.window)
        self.assertEndsCleanly(timeout=harness.EVENT_TIMEOUT)

    def test_escape_does_not_close(self):
        before = self.state(self.window)
        self.desktop.key(self.window, "Escape")
        after = self.mark(before)
        self.assertTrue(self.program.alive())
        self.assertEqual(self.desktop.find(MAIN_TITLE), [self.window])
        self.assertEqual(after.checked, [0])

    def test_disabled_item_cannot_be_checked(self):
        state = self.state(self.window)
        self.desktop.click(self.window, *self.item_checkbox(1))  # its check box
        state = self.mark(state)
        self.assertEqual((state.checked, state.enabled), ([0], [0]))
        self.desktop.click(self.window, *self.item_text(2), repeat=2)  # a double click on the text
        state = self.mark(state)
        self.assertEqual((state.checked, state.enabled), ([0], [0]))
        if state.selected == 2:
            # The click moved the selection onto the disabled item: Space must not toggle it either.
            # (A click on its text first gives the list the keyboard focus back from the check box.)
            self.desktop.click(self.window, *self.item_text(2))
            self.desktop.key(self.window, "space")
            state = self.mark(state)
            self.assertEqual((state.checked, state.enabled), ([0], [0]))
        self.assertTrue(self.program.alive())

    def test_unchecking_the_choice_enables_all_and_a_new_choice_disables_the_rest(self):
        self.desktop.click(self.window, *self.item_checkbox(0))
        state = self.wait_state(self.window, lambda s: s.checked == [], "item 0 to be unchecked")
        self.assertEqual(state.enabled, [0, 1, 2])
        # Nothing chosen: "Download And Install" does nothing.
        self.desktop.click(self.window, *self.download_button())
        state = self.mark(state)
        self.assertEqual((state.page, state.checked), ("list", []))
        self.desktop.click(self.window, *self.item_checkbox(2))
        state = self.wait_state(self.window, lambda s: s.checked == [2], "item 2 to be checked")
        self.assertEqual(state.enabled, [2])
        self.assertEqual(self.server.requests()[-1][1], harness.CATALOGUE_PATH, "no download started")

    def test_double_click_on_the_chosen_items_text_unchecks_it(self):
        self.desktop.click(self.window, *self.item_text(0), repeat=2)
        state = self.wait_state(self.window, lambda s: s.checked == [], "item 0 to be unchecked")
        self.assertEqual(state.enabled, [0, 1, 2])


class HighDpi(WindowTestCase):
    """The layout scales with the screen's resolution."""

    dpi = 192

    def test_window_and_layout_scale_with_the_screen(self):
        window = self.open_list()
        self.assertClientSize(window, self.dpi / 96)
        self.assertFrameCentred(window)
        self.desktop.screenshot(os.path.join(harness.shots_dir(), "list-page-%ddpi.png" % self.dpi))
        # The scaled check box strip of item 0 still hits it.
        self.desktop.click(window, *self.item_checkbox(0))
        state = self.wait_state(window, lambda s: s.checked == [], "item 0 to be unchecked")
        self.assertEqual(state.enabled, [0, 1, 2])
        self.desktop.click(window, *self.item_checkbox(1))
        self.wait_state(window, lambda s: s.checked == [1], "item 1 to be checked")


class LowDpi(HighDpi):
    """Below 96 DPI the layout shrinks with the screen's resolution too."""

    dpi = 72


class XftDpi(WindowTestCase):
    """Xft.dpi, when set, wins over the screen's resolution."""

    dpi = 96
    xft_dpi = 144

    def test_xft_dpi_resource_sets_the_scale(self):
        self.assertClientSize(self.open_list(), 1.5)


if __name__ == "__main__":
    unittest.main()
