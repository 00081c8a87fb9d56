"""Trusted installs end to end: a setup file is run only when it has the checksum its catalogue gives, and
a program built with a key reads only a catalogue signed with it (signed here by the real minisign tool)."""

import hashlib
import os
import unittest

import harness
from harness import APP_BOX_TITLE, CONFIRM_TITLE, ERROR_TITLE, MAIN_TITLE, SETUP_TITLE

CPU = "x64" if harness.machine_is_64bit() else "x86"
SETUP_NAME = "PelidrovDTF-9.0.3.21-%s.exe" % CPU
SETUP_PATH = "/builds/" + SETUP_NAME
BOX_TITLES = [ERROR_TITLE, CONFIRM_TITLE, APP_BOX_TITLE]
DAMAGED = "The downloaded setup file is damaged or has been altered."
UNVERIFIED = "The update catalogue could not be verified."


class TrustedInstall(harness.E2ETestCase):

    def serve_builds(self):
        """Serves two builds of this machine's architecture, each with its checksum in the catalogue.
        Returns the catalogue's path."""
        self.link, self.setup_bytes = self.serve_setup(SETUP_NAME, size=1024 * 1024)
        other_link, other_bytes = self.serve_setup("PelidrovDTF-9.0.2.15-%s.exe" % CPU, data=b"never fetched")
        return self.serve_catalogue(harness.catalogue_xml([
            ((9, 0, 3, 21), [("Full", CPU, self.link, hashlib.sha256(self.setup_bytes).hexdigest())]),
            ((9, 0, 2, 15), [("Full", CPU, other_link, hashlib.sha256(other_bytes).hexdigest())]),
        ]))

    def start(self, program=None, rate=0):
        self.start_server(rate=rate)
        self.watch(BOX_TITLES + [SETUP_TITLE, MAIN_TITLE])
        self.start_program(path=program)

    def signed_program(self):
        path = harness.signed_program_path()
        if not (path and os.path.exists(path)):
            self.skipTest("PELIDROV_E2E_SIGNED_PROGRAM does not name a built program")
        return path

    def press_download(self, window):
        self.desktop.click(window, *self.download_button())

    def assertNoFileOfTheRun(self):
        self.assertEqual(self.leftovers(), ["Update.xml"], "only the accepted catalogue stays")

    def test_a_setup_file_that_differs_from_its_checksum_is_refused_and_never_run(self):
        # The catalogue promises the bytes the server had; the server now sends other ones (a byte flipped
        # in the middle), as a compromised mirror or a tampering proxy would.
        self.serve_builds()
        altered = bytearray(self.setup_bytes)
        altered[len(altered) // 2] ^= 0x01
        with open(os.path.join(self.served, "builds", SETUP_NAME), "wb") as f:
            f.write(altered)

        self.start(rate=2000000)
        window = self.main_window()
        self.wait_state(window, lambda s: s.count == 2 and s.checked == [0], "the list with build 0 chosen")
        self.tick_ask_to_save(window)
        self.press_download(window)
        self.assertEqual(self.answer(ERROR_TITLE, "Return", harness.END_TIMEOUT), DAMAGED)
        self.assertEndsAfterOneMessage()  # the altered installer never ran
        self.assertFalse(self.watcher.seen(harness.SAVE_TITLE), "no copy of an altered file is offered")
        self.assertNoFileOfTheRun()

    def tick_ask_to_save(self, window):
        """Ticks "Ask to save at the end of the download", so that a copy would be offered if the file
        were taken."""
        self.desktop.click(window, *self.saveask_box())
        self.wait_state(window, lambda s: s.saveask, "the save question to be ticked")

    def test_a_signed_catalogue_installs_and_lists_only_builds_with_a_checksum(self):
        program = self.signed_program()
        self.link, self.setup_bytes = self.serve_setup(SETUP_NAME, size=1024 * 1024)
        unchecked_link, _ = self.serve_setup("PelidrovDTF-9.0.2.15-%s.exe" % CPU, data=b"never fetched")
        catalogue = self.serve_catalogue(harness.catalogue_xml([
            ((9, 0, 3, 21), [("Full", CPU, self.link, hashlib.sha256(self.setup_bytes).hexdigest())]),
            ((9, 0, 2, 15), [("Full", CPU, unchecked_link)]),
        ]))
        harness.sign_with_demo_key(catalogue)
        self.start(program=program)
        window = self.main_window()
        state = self.wait_state(window, lambda s: s.count >= 1 and s.checked == [0], "the list")
        self.assertEqual(state.labels, ["Pelidrov %s V 9.0.3.21" % ("x64" if CPU == "x64" else "x32")],
                         "the build without a checksum is not offered")
        self.press_download(window)
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1, "the installer ran once")
        self.assertNoFileOfTheRun()
        fetched = [r[:3] for r in self.server.requests()]
        self.assertIn(("GET", harness.CATALOGUE_PATH + ".minisig", 200), fetched)
        with open(os.path.join(self.workdir, "state", "pelidrov", "catalogue-timestamp"), encoding="ascii") as f:
            self.assertRegex(f.read(), r"^\d+\n$", "the accepted catalogue's timestamp is kept")

    def test_a_catalogue_that_does_not_verify_is_refused_and_not_kept(self):
        program = self.signed_program()
        cases = [
            ("tampered catalogue", lambda path: self.append(path, b"<!-- altered after signing -->")),
            ("no signature", lambda path: os.remove(path + ".minisig")),
            ("older than one accepted before", lambda path: self.accepted_before(harness.sign_with_demo_key(
                path, "timestamp:1000\tfile:Pelidrov-9-Minor-0.xml"), 1001)),
        ]
        for name, spoil in cases:
            with self.run_case(case=name):
                catalogue = self.serve_builds()
                harness.sign_with_demo_key(catalogue)
                spoil(catalogue)
                self.start(program=program)
                self.wait_box(ERROR_TITLE, timeout=harness.START_TIMEOUT)
                self.assertEqual(self.desktop.find(MAIN_TITLE), [], "no list is shown behind the error")
                self.assertEqual(self.answer(ERROR_TITLE, "Return"), UNVERIFIED)
                self.assertEndsCleanly()
                self.watcher.stop()
                self.assertEqual(self.watcher.appearances(ERROR_TITLE), 1)
                self.assertFalse(self.watcher.seen(MAIN_TITLE), "the refused catalogue's list never showed")
                self.assertEqual(self.leftovers(), [], "neither the refused catalogue nor its signature is kept")

    @staticmethod
    def append(path, data):
        with open(path, "ab") as f:
            f.write(data)

    def accepted_before(self, _signature, stamp):
        folder = os.path.join(self.workdir, "state", "pelidrov")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "catalogue-timestamp"), "w", encoding="ascii") as f:
            f.write("%d\n" % stamp)


if __name__ == "__main__":
    unittest.main()
