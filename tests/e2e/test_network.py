"""Hostile and flaky networks end to end: a setup file of unannounced size, connections that drop mid-way
and are taken up again, a server that is away for a while and is waited for with a countdown, and a
disk without room for the setup file."""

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
# While the next try waits: what has arrived (a percentage, or megabytes without a size) and a countdown.
WAITING_GAUGE = re.compile(r"^(\d+%|\d+[.,]\d MB) Waiting for the server, next try in (\d+) s$")
TOO_LARGE = "Pelidrov Connection Error\n\nThe server sent more than this program accepts for this file."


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

    def gauges_until_the_installer(self):
        """The distinct gauge texts, in order, from now until the installer's window shows."""
        seen = []

        def installer_or_note():
            state = self.state(self.window)
            if state is not None and state.gauge and (not seen or seen[-1] != state.gauge):
                seen.append(state.gauge)
            if not self.program.alive():
                raise AssertionError("the program ended before its installer ran; gauges seen: %r" % seen)
            return self.desktop.find(SETUP_TITLE)

        harness.wait_until(installer_or_note, harness.END_TIMEOUT, "the installer", interval=0.05)
        return seen

    def setup_answers(self):
        """The server's answers for the setup file: (status, bytes sent, complete)."""
        return [(r[2], r[3], r[4]) for r in self.server.requests() if r[1] == SETUP_PATH]

    def resumed_from(self, size):
        """Where the last, completing answer took up the file: the bytes the program held before it."""
        status, sent, complete = self.setup_answers()[-1]
        self.assertEqual((status, complete), (206, True), "the rest came with a range")
        return size - sent

    def test_a_dropped_connection_is_taken_up_after_a_second_and_the_install_goes_on(self):
        size = 2 * 1024 * 1024
        # The server breaks off after 700000 bytes of an answer: once, or on every try (the file grows
        # with each try, so the waits never get longer than the first).
        for name, fault in (("once", "reset-after=700000,times=1"), ("on every try", "reset-after=700000")):
            with self.run_case(drop=name):
                self.launch(size=size, rate=800000, faults=[SETUP_PATH + ":" + fault])
                gauges = self.gauges_until_the_installer()
                self.installed_file_is_the_servers()
                self.assertInstalledOnceAndClean()
                answers = [(status, complete) for status, _, complete in self.setup_answers()]
                broken = len(answers) - 1
                if name == "once":
                    self.assertEqual(answers, [(200, False), (206, True)], "broken off once, then the rest")
                else:
                    # A reset throws away what was still on its way, so the count of tries may vary.
                    self.assertGreaterEqual(broken, 2)
                    self.assertEqual(answers, [(200, False)] + [(206, False)] * (broken - 1) + [(206, True)])
                waits = [WAITING_GAUGE.match(g).groups() for g in gauges if WAITING_GAUGE.match(g)]
                self.assertEqual([seconds for _, seconds in waits], ["1"] * broken,
                                 "one wait of 1 s after each break: %r" % gauges)
                # While it waits, the gauge shows all that has arrived: what the next try took up from.
                held = self.resumed_from(size)
                self.assertEqual(waits[-1][0], "%d%%" % round(100 * held / size),
                                 "the gauge while waiting, with %d of %d bytes held: %r" % (held, size, gauges))

    def test_a_server_that_goes_away_is_waited_for_with_a_countdown_and_the_install_completes(self):
        size = 2 * 1024 * 1024

        def arrived(gauge):
            """About how many bytes a downloading gauge shows (0 for any other reading)."""
            match = re.match(r"^(\d+)% Downloading", gauge or "")
            if match:
                return int(match.group(1)) * size / 100
            match = re.match(r"^(\d+)[.,](\d) MB Downloading", gauge or "")
            return (int(match.group(1)) + int(match.group(2)) / 10) * 1000000 if match else 0

        def megabytes(held):
            tenths = (held + 50000) // 100000
            return "%d.%d MB" % (tenths // 10, tenths % 10)

        # (the answer, the fault, how the gauge shows what has arrived)
        cases = [
            ("size announced", (), lambda held: "%d%%" % round(100 * held / size)),
            ("no size", (SETUP_PATH + ":chunked",), megabytes),
        ]
        for name, faults, amount in cases:
            with self.run_case(answer=name):
                self.launch(size=size, rate=500000, faults=faults)
                self.wait_state(self.window, lambda s: arrived(s.gauge) >= size / 5, "a fifth of the file to arrive")
                # The server stops mid-transfer (the connection breaks off) and stays away: each try
                # finds nothing listening, and the waits between tries grow: 1 s, then 2 s, ...
                self.server.stop()
                readings = []

                def counting_down():
                    gauge = self.state(self.window).gauge or ""
                    match = WAITING_GAUGE.match(gauge)
                    if not match and "Downloading" not in gauge:
                        raise AssertionError("the gauge reads %r while the server is away" % gauge)
                    if match and (not readings or readings[-1] != match.groups()):
                        readings.append(match.groups())
                    # Two readings of one wait longer than the first, a second apart.
                    return len(readings) >= 2 and int(readings[-2][1]) >= 2 and \
                        int(readings[-1][1]) == int(readings[-2][1]) - 1

                harness.wait_until(counting_down, harness.EVENT_TIMEOUT, "a longer wait to count down")
                if not faults:
                    self.desktop.screenshot(self.shot_name("waiting"))
                self.server.rate = 0  # back again, on a fast line: the next try takes up the rest
                self.server.start()
                self.installed_file_is_the_servers()
                self.assertInstalledOnceAndClean()
                # The stopped server may have ended before it noted its broken-off answer.
                answers = [(status, complete) for status, _, complete in self.setup_answers()]
                self.assertIn(answers, ([(200, False), (206, True)], [(206, True)]))
                self.assertEqual(readings[-1][0], amount(self.resumed_from(size)),
                                 "the gauge shows what had arrived while it waits: %r" % readings)

    def test_the_catalogue_may_come_in_chunks_but_not_beyond_eight_mebibytes(self):
        catalogue = harness.catalogue_xml([((9, 0, 3, 21), [("Full", CPU, "http://127.0.0.1/setup.exe")])])
        # Padding in a comment: still a catalogue the program would read, were it not too large.
        oversized = catalogue.replace("<SorvanticUpdater>", "<!--%s--><SorvanticUpdater>" % ("x" * (8 * 1024 * 1024)))
        cases = [
            ("chunked", catalogue, "chunked", None),
            ("too large, announced", oversized, None, TOO_LARGE),
            ("too large, chunked", oversized, "chunked", TOO_LARGE),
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
