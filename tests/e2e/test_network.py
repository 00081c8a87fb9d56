"""Hostile and flaky networks end to end: a setup file of unannounced size, a connection that drops
mid-way and is taken up again, and a disk without room for the setup file."""

import os
import re
import subprocess
import unittest

import harness
from harness import APP_BOX_TITLE, CONFIRM_TITLE, ERROR_TITLE, SETUP_TITLE

CPU = "x64" if harness.machine_is_64bit() else "x86"
SETUP_NAME = "PelidrovDTF-9.0.3.21-%s.exe" % CPU
SETUP_PATH = "/builds/" + SETUP_NAME
BOX_TITLES = [ERROR_TITLE, CONFIRM_TITLE, APP_BOX_TITLE]
UNKNOWN_SIZE_GAUGE = re.compile(r"^\d+[.,]\d MB Downloading \[(Kb|Mb)/s \d+[.,]\d\d\]$")


class FlakyNetwork(harness.E2ETestCase):

    def launch(self, size, rate=0, faults=()):
        self.link, self.setup_bytes = self.serve_setup(SETUP_NAME, size=size)
        self.serve_catalogue(harness.catalogue_xml([((9, 0, 3, 21), [("Full", CPU, self.link)])]))
        self.start_server(faults=faults, rate=rate)
        self.watch(BOX_TITLES + [SETUP_TITLE])
        self.start_program()
        self.window = self.main_window()
        self.wait_state(self.window, lambda s: s.count == 1 and s.checked == [0], "the list with the build chosen")
        self.desktop.click(self.window, *self.download_button())
        return self.wait_state(self.window, lambda s: s.page == "progress", "the progress page")

    def installed_file_is_the_servers(self):
        """Waits for the installer and checks that the file it was started from is the served one."""
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        folder = os.path.join(self.tmpdir, "pelidrov-%d" % os.getuid())
        files = [name for name in os.listdir(folder) if name.startswith("tmp") and name.endswith(".exe")]
        self.assertEqual(len(files), 1, "one setup file while the installer runs: %r" % os.listdir(folder))
        with open(os.path.join(folder, files[0]), "rb") as f:
            self.assertTrue(f.read() == self.setup_bytes, "the installer started is the server's file, byte for byte")

    def assertInstalledOnceAndClean(self):
        self.assertEndsCleanly()
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1, "the installer ran once")
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(ERROR_TITLE), "no error was shown")

    def test_a_setup_file_of_unannounced_size_installs_with_a_megabyte_count(self):
        for fault in ("chunked", "no-length"):
            with self.run_case(answer=fault):
                self.launch(size=3 * 1024 * 1024, rate=700000, faults=[SETUP_PATH + ":" + fault])
                state = self.wait_state(self.window, lambda s: UNKNOWN_SIZE_GAUGE.match(s.gauge or "")
                                        and not s.gauge.startswith("0.0 "), "the gauge to count megabytes")
                self.desktop.screenshot(self.shot_name(fault))
                self.assertNotIn("%", state.gauge)
                self.installed_file_is_the_servers()
                self.assertInstalledOnceAndClean()
                answers = [(r[2], r[4]) for r in self.server.requests() if r[1] == SETUP_PATH]
                self.assertEqual(answers, [(200, True)])

    def test_a_dropped_connection_is_taken_up_and_the_install_goes_on(self):
        self.launch(size=2 * 1024 * 1024, rate=800000, faults=[SETUP_PATH + ":reset-after=700000,times=1"])
        self.installed_file_is_the_servers()
        self.assertInstalledOnceAndClean()
        answers = [(r[2], r[4]) for r in self.server.requests() if r[1] == SETUP_PATH]
        self.assertEqual(answers, [(200, False), (206, True)], "broken off once, then the rest with a range")

    def test_the_catalogue_may_come_in_chunks_but_not_beyond_eight_mebibytes(self):
        catalogue = harness.catalogue_xml([((9, 0, 3, 21), [("Full", CPU, "http://127.0.0.1/setup.exe")])])
        # Padding in a comment: still a catalogue the program would read, were it not too large.
        oversized = catalogue.replace("<SorvanticUpdater>", "<!--%s--><SorvanticUpdater>" % ("x" * (8 * 1024 * 1024)))
        cases = [
            ("chunked", catalogue, "chunked", None),
            ("too large, announced", oversized, None, "Pelidrov Connection Error"),
            ("too large, chunked", oversized, "chunked", "Pelidrov Connection Error"),
        ]
        for name, content, fault, error in cases:
            with self.run_case(case=name):
                self.serve_catalogue(content)
                self.start_server(faults=[harness.CATALOGUE_PATH + ":" + fault] if fault else [])
                self.watch(BOX_TITLES)
                self.start_program()
                if error is None:
                    window = self.main_window()
                    self.wait_state(window, lambda s: s.count == 1 and s.checked == [0], "the list from the catalogue")
                    self.desktop.key(window, "alt+F4")
                else:
                    self.assertEqual(self.answer(ERROR_TITLE, "Return", harness.START_TIMEOUT), error)
                    sent = [r[3] for r in self.server.requests() if r[1] == harness.CATALOGUE_PATH]
                    self.assertTrue(all(n <= 8 * 1024 * 1024 + 1024 * 1024 for n in sent),
                                    "the program stopped reading near its limit: %r" % sent)
                self.assertEndsCleanly()
                self.assertNotIn("Update.xml", self.leftovers() if error else [])

    def test_no_room_for_the_setup_file_says_what_is_needed_and_ends(self):
        # The program's temporary folder on a file system of 4 MiB; the setup file announces 8 MiB.
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", self.tmpdir],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        if not mounted:
            self.skipTest("cannot mount a small tmpfs here (needs root): the full-disk case is not run")
        self.addCleanup(subprocess.run, ["umount", "-l", self.tmpdir])
        self.launch(size=8 * 1024 * 1024)
        text = self.answer(ERROR_TITLE, "Return", harness.END_TIMEOUT)
        # 8 MiB and the 64 MiB kept free: 75,497,472 bytes, 76 MB rounded up; under 4 MiB free.
        self.assertRegex(text, r"^Not enough free disk space for the setup file: 76 MB needed, [0-4] MB free\.$")
        self.assertEndsCleanly()
        self.assertEqual(harness.read_sample_log(self.sample_log), [])
        self.assertOnlyCatalogueLeft()
        sent = [r[3] for r in self.server.requests() if r[1] == SETUP_PATH]
        self.assertTrue(all(n < 1024 * 1024 for n in sent), "nothing like the whole file was fetched: %r" % sent)


if __name__ == "__main__":
    unittest.main()
