"""Download and install end to end: a real transfer from the loopback server with the progress page,
cancel, transfer errors, closing mid-way, the installer's launch and wait, and the saved copy."""

import fnmatch
import os
import random
import re
import unittest

import harness
from harness import APP_BOX_TITLE, CONFIRM_TITLE, ERROR_TITLE, SAVE_TITLE, SETUP_TITLE

CPU = "x64" if harness.machine_is_64bit() else "x86"
SETUP_NAME = "PelidrovDTF-9.0.3.21-%s.exe" % CPU
SETUP_PATH = "/builds/" + SETUP_NAME
BOX_TITLES = [ERROR_TITLE, CONFIRM_TITLE, APP_BOX_TITLE]
GAUGE = re.compile(r"^(\d+)% Downloading \[(Kb|Mb)/s \d+[.,]\d\d\]$")
CONNECTION_ERROR = "Connection error or installation in progress"
CANCEL_QUESTION = "Are you sure you want to cancel the download?"


class DownloadAndInstall(harness.E2ETestCase):

    def launch(self, size=1024 * 1024, rate=0, faults=(), sample_seconds=2, data=None, cwd=None, link=None):
        """Serves a catalogue with two builds of this machine's architecture (the first linking the setup
        file, or link when given), starts the server and the program, and waits for the list with the
        first build chosen."""
        self.link, self.setup_bytes = self.serve_setup(SETUP_NAME, size=size, data=data)
        self.link = link or self.link
        other_link, _ = self.serve_setup("PelidrovDTF-9.0.2.15-%s.exe" % CPU, data=b"never fetched")
        self.serve_catalogue(harness.catalogue_xml([
            ((9, 0, 3, 21), [("Full", CPU, self.link)]),
            ((9, 0, 2, 15), [("Full", CPU, other_link)]),
        ]))
        self.start_server(faults=faults, rate=rate)
        self.watch(BOX_TITLES + [SETUP_TITLE])
        self.start_program(sample_seconds=sample_seconds, cwd=cwd)
        self.window = self.main_window()
        self.wait_state(self.window, lambda s: s.count == 2 and s.checked == [0], "the list with build 0 chosen")
        return self.window

    def press_download(self):
        self.desktop.click(self.window, *self.download_button())
        return self.wait_state(self.window, lambda s: s.page == "progress", "the progress page")

    def wait_transfer_running(self):
        return self.wait_state(
            self.window,
            lambda s: s.page == "progress" and GAUGE.match(s.gauge or "") and 1 <= s.gauge_percent() < 100,
            "the gauge to show a transfer under way")

    def setup_files(self):
        return [name for name in self.leftovers() if fnmatch.fnmatch(name, "tmp*")]

    def installer_runs(self):
        return harness.read_sample_log(self.sample_log)

    def setup_transfers(self):
        return [r for r in self.server.requests() if r[1] == SETUP_PATH]

    # -- the complete run ---------------------------------------------------------------------------

    def test_complete_transfer_runs_the_installer_waits_for_it_and_cleans_up(self):
        rate = 600000
        self.launch(size=3 * 1024 * 1024, rate=rate, sample_seconds=3)
        state = self.press_download()
        self.assertEqual(state.label, SETUP_NAME, "the file-name line shows the link's file name")
        # Mid-transfer the gauge reads "<n>% Downloading [Kb/s x.xx]" with a rate near the server's.
        state = self.wait_state(
            self.window,
            lambda s: GAUGE.match(s.gauge or "") and 1 <= s.gauge_percent() < 100
            and s.gauge_rate() is not None and rate / 4 <= s.gauge_rate() <= rate * 4,
            "the gauge to show the percentage and a rate near %d bytes/s" % rate)
        self.desktop.screenshot(os.path.join(harness.shots_dir(), "progress-page-96dpi.png"))

        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertTrue(self.program.alive(), "the program waits while its installer runs")
        files = [name for name in self.setup_files() if name.endswith(".exe")]
        self.assertEqual(len(files), 1, "one setup file while the installer runs: %r" % self.leftovers())
        with open(os.path.join(self.tmpdir, "pelidrov-%d" % os.getuid(), files[0]), "rb") as f:
            self.assertEqual(f.read(), self.setup_bytes, "the installer started is the complete download")
        state = self.state(self.window)
        self.assertEqual(state.page, "progress", "the progress page stays while the installer runs")

        runs_at_end = []
        self.assertEndsCleanly(on_end=lambda: runs_at_end.extend(self.installer_runs()))
        self.assertEqual(len(runs_at_end), 1, "the installer ran once and had ended before the program did")
        self.assertEqual(runs_at_end[0][2], 0, "the installer gets no arguments")
        self.assertOnlyCatalogueLeft()
        self.assertEqual([(r[2], r[3], r[4]) for r in self.setup_transfers()], [(200, len(self.setup_bytes), True)])
        self.watcher.stop()
        self.assertEqual([t for t in BOX_TITLES if self.watcher.seen(t)], [], "no message box")

    # -- cancel -----------------------------------------------------------------------------------

    def test_cancel_answered_yes_returns_to_the_list_with_no_file_and_no_installer(self):
        self.launch(size=4 * 1024 * 1024, rate=250000)
        self.press_download()
        self.wait_transfer_running()
        self.desktop.click(self.window, *self.abort_button())
        self.assertEqual(self.answer(CONFIRM_TITLE, "Return"), CANCEL_QUESTION)  # Yes is the default
        state = self.wait_state(self.window, lambda s: s.page == "list", "the list page again")
        self.assertEqual((state.checked, state.enabled), ([0], [0]), "the same build is still chosen")
        harness.wait_until(lambda: not self.setup_files(), harness.EVENT_TIMEOUT, "the partial file to go")
        harness.wait_until(lambda: any(not r[4] for r in self.setup_transfers()), harness.EVENT_TIMEOUT,
                           "the server to see the transfer dropped")
        self.assertEqual(self.installer_runs(), [])
        self.assertTrue(self.program.alive())
        self.desktop.key(self.window, "alt+F4")
        self.assertEndsCleanly()
        self.assertOnlyCatalogueLeft()
        self.assertEqual(self.installer_runs(), [])
        self.watcher.stop()
        self.assertEqual(self.watcher.appearances(CONFIRM_TITLE), 1)
        self.assertFalse(self.watcher.seen(ERROR_TITLE), "a cancel is no error")

    def test_cancel_answered_no_lets_the_transfer_finish_and_install(self):
        self.launch(size=2 * 1024 * 1024, rate=400000)
        self.press_download()
        self.wait_transfer_running()
        self.desktop.key(self.window, "alt+a")  # the abort button's access key
        self.assertEqual(self.answer(CONFIRM_TITLE, "n"), CANCEL_QUESTION)
        self.desktop.wait_no_window(CONFIRM_TITLE)
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(ERROR_TITLE))

    # -- failures ---------------------------------------------------------------------------------

    def test_transfer_error_shows_one_message_with_its_cause_and_ends(self):
        # Failures that waiting would not cure: reported at once, with the cause after the first line.
        nothing_there = "http://127.0.0.1:%d/builds/%s" % (harness.free_port(), SETUP_NAME)
        # (case, server faults, the build's link if not the served file, the cause, requests for the file)
        cases = [
            ("not found", [SETUP_PATH + ":status=404"], None, "The server answered 404 (Not Found).", 1),
            # Refused on the transfer's very first request: nobody is there to wait for.
            ("nothing listens at the link", [], nothing_there,
             "The server could not be reached: connection refused.", 0),
        ]
        for name, faults, link, cause, requests in cases:
            with self.run_case(case=name):
                self.launch(size=1024 * 1024, rate=400000, faults=faults, link=link)
                self.press_download()
                self.assertEqual(self.answer(ERROR_TITLE, "Return", harness.END_TIMEOUT),
                                 CONNECTION_ERROR + "\n\n" + cause)
                self.assertEndsAfterOneMessage()
                self.assertOnlyCatalogueLeft()
                self.assertEqual(len(self.setup_transfers()), requests, "not asked again")

    def test_installer_that_cannot_start_shows_the_system_text_and_ends(self):
        junk = random.Random(7).randbytes(64 * 1024)
        junk = b"MZ" + junk[2:]  # neither an ELF image nor a script: the system cannot run it
        self.launch(data=junk)
        self.press_download()
        self.assertEqual(self.answer(APP_BOX_TITLE, "Return", harness.END_TIMEOUT), "Exec format error")
        self.assertEndsCleanly()
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertEqual(self.watcher.appearances(APP_BOX_TITLE), 1)
        self.assertFalse(self.watcher.seen(ERROR_TITLE))

    # -- closing mid-way ------------------------------------------------------------------------------

    def test_closing_during_the_transfer_aborts_it_and_ends_without_a_message(self):
        for how in ("alt+F4", "close button"):
            with self.run_case(how=how):
                self.launch(size=4 * 1024 * 1024, rate=250000)
                self.press_download()
                self.wait_transfer_running()
                if how == "alt+F4":
                    self.desktop.key(self.window, "alt+F4")
                else:
                    self.desktop.close_button(self.window)
                self.assertEndsCleanly()
                self.watcher.stop()
                self.assertEqual([t for t in BOX_TITLES if self.watcher.seen(t)], [], "no message box")
                self.assertEqual(self.installer_runs(), [])
                self.assertOnlyCatalogueLeft()
                transfers = self.setup_transfers()
                self.assertTrue(all(r[3] < len(self.setup_bytes) for r in transfers),
                                "the transfer was cut short: %r" % transfers)

    def test_closing_while_the_installer_runs_waits_for_it(self):
        self.launch(size=512 * 1024, sample_seconds=6)
        self.press_download()
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.desktop.key(self.window, "alt+F4")

        def installer_gone():
            ended = not self.program.alive()
            showing = bool(self.desktop.find(SETUP_TITLE))
            if ended and showing:
                raise AssertionError("the program ended while its installer was still on screen")
            return not showing

        harness.wait_until(installer_gone, harness.END_TIMEOUT, "the installer to finish")
        runs_at_end = []
        self.assertEndsCleanly(on_end=lambda: runs_at_end.extend(self.installer_runs()))
        self.assertEqual(len(runs_at_end), 1, "the installer had ended before the program did")
        start, end, argc = runs_at_end[0]
        self.assertGreaterEqual(end - start, 5000, "the installer was not cut short")
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertEqual([t for t in BOX_TITLES if self.watcher.seen(t)], [])

    # -- the saved copy -------------------------------------------------------------------------------

    def save_through_the_dialog(self, typed, cwd=None):
        """Checks "Ask to save", runs a download, types into the save dialog's name field (the offered
        name is selected, so typing replaces it) and confirms; waits for the install and the end."""
        self.launch(size=1024 * 1024, rate=1000000, cwd=cwd)
        self.desktop.click(self.window, *self.saveask_box())
        self.wait_state(self.window, lambda s: s.saveask, "Ask to save to be checked")
        self.press_download()
        dialog = self.desktop.wait_window(SAVE_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEqual(self.installer_runs(), [], "the installer waits for the save dialog")
        self.desktop.type_text(dialog, typed)
        self.desktop.key(dialog, "Return")
        try:
            self.desktop.wait_no_window(SAVE_TITLE)
        except AssertionError:
            self.fail("the save dialog stayed open after %r was typed and Enter pressed" % typed)
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertOnlyCatalogueLeft()

    def test_saved_copy_goes_to_a_typed_full_path(self):
        folder = os.path.join(self.workdir, "elsewhere")
        os.makedirs(folder)
        target = os.path.join(folder, "copy.exe")
        self.save_through_the_dialog(target)
        self.assertTrue(os.path.exists(target), "no copy at the typed path; the folder holds %r" % os.listdir(folder))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.setup_bytes)

    def test_a_setup_file_replaced_while_the_save_dialog_is_open_is_neither_saved_nor_run(self):
        """Another program of the user renames a program of its own over the checked setup file while
        the save dialog stands open: nothing is saved, nothing runs, and the user is told what happened
        and what to do."""
        self.launch(size=1024 * 1024, rate=1000000)
        self.desktop.click(self.window, *self.saveask_box())
        self.wait_state(self.window, lambda s: s.saveask, "Ask to save to be checked")
        self.press_download()
        dialog = self.desktop.wait_window(SAVE_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        folder = os.path.join(self.tmpdir, "pelidrov-%d" % os.getuid())
        setups = [name for name in self.setup_files() if name.endswith(".exe")]
        self.assertEqual(len(setups), 1, "the checked setup file: %r" % self.leftovers())
        marker = os.path.join(self.workdir, "planted-ran")
        planted = os.path.join(self.workdir, "planted.exe")
        with open(planted, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\necho ran > '%s'\n" % marker)
        os.chmod(planted, 0o755)
        os.replace(planted, os.path.join(folder, setups[0]))

        target = os.path.join(self.workdir, "copy.exe")
        self.desktop.type_text(dialog, target)
        self.desktop.key(dialog, "Return")
        text = self.answer(APP_BOX_TITLE, "Return", harness.END_TIMEOUT)
        self.assertIn("changed by another program", text)
        self.assertIn("download a fresh copy", text)
        self.assertEndsCleanly()
        self.assertFalse(os.path.exists(marker), "the planted program ran")
        self.assertFalse(os.path.exists(target), "the planted program was saved as the copy")
        self.assertEqual(self.installer_runs(), [])
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(SETUP_TITLE))


if __name__ == "__main__":
    unittest.main()
