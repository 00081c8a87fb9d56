"""The user's files and local faults end to end: the save dialog asks before it replaces a file and offers
a safe name in the Downloads folder, a failed copy is reported, a killed run's files are removed by the
next start (a running one's never), two programs share a folder, the system's end requests, and hostile
temporary folders."""

import os
import signal
import subprocess
import unittest

import harness
from harness import APP_BOX_TITLE, CONFIRM_TITLE, ERROR_TITLE, MAIN_TITLE, SAVE_TITLE, SETUP_TITLE

CPU = "x64" if harness.machine_is_64bit() else "x86"
SETUP_NAME = "PelidrovDTF-9.0.3.21-%s.exe" % CPU
REPLACE_TITLE = "Confirm Save As"
BOX_TITLES = [ERROR_TITLE, CONFIRM_TITLE, APP_BOX_TITLE, REPLACE_TITLE]


def run_files(folder):
    """The run files in a folder: everything but the catalogue under its usual name."""
    if not os.path.isdir(folder):
        return []
    return sorted(name for name in os.listdir(folder) if name != "Update.xml")


class LocalFiles(harness.E2ETestCase):

    def serve(self, link_path="/builds/" + SETUP_NAME, size=1024 * 1024, rate=0, faults=()):
        """Serves one build for this machine at link_path and starts the server."""
        name = link_path.split("?")[0].rsplit("/", 1)[1]
        self.setup_bytes = self.serve_setup(name, size=size)[1]
        self.link = "http://127.0.0.1:%d%s" % (harness.PORT, link_path)
        self.serve_catalogue(harness.catalogue_xml([((9, 0, 3, 21), [("Full", CPU, self.link.replace("&", "&amp;"))])]))
        self.start_server(faults=faults, rate=rate)

    def open_list(self, program=None):
        self.program = program or self.start_program()
        window = self.main_window()
        self.wait_state(window, lambda s: s.count == 1 and s.checked == [0], "the list with the build chosen")
        return window

    def download(self, window, ask_to_save=False):
        if ask_to_save:
            self.desktop.click(window, *self.saveask_box())
            self.wait_state(window, lambda s: s.saveask, "Ask to save to be ticked")
        self.desktop.click(window, *self.download_button())
        self.wait_state(window, lambda s: s.page == "progress", "the progress page")

    def downloads(self):
        folder = os.path.join(self.workdir, "home", "Downloads")
        os.makedirs(folder, exist_ok=True)
        return folder

    def accept_save_dialog(self):
        dialog = self.desktop.wait_window(SAVE_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.desktop.key(dialog, "Return")

    def temp_folder(self):
        return os.path.join(self.tmpdir, "pelidrov-%d" % os.getuid())

    # -- the save dialog ------------------------------------------------------------------------------

    def test_an_existing_file_is_replaced_only_after_the_user_says_yes(self):
        target = os.path.join(self.downloads(), SETUP_NAME)
        with open(target, "wb") as f:
            f.write(b"the user's own file")
        self.serve()
        self.watch(BOX_TITLES)
        window = self.open_list()
        self.download(window, ask_to_save=True)
        self.accept_save_dialog()  # the offered name, in the Downloads folder: the existing file
        self.assertEqual(self.answer(REPLACE_TITLE, "Return"), SETUP_NAME + " already exists.\nDo you want to replace it?")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"the user's own file", "No (the default) keeps the file")
        self.accept_save_dialog()  # back in the dialog: the same name again
        self.answer(REPLACE_TITLE, "y")
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        with open(target, "rb") as f:
            self.assertTrue(f.read() == self.setup_bytes, "Yes replaces it with the downloaded file")
        # The copy carries the address it came from, as browsers mark their downloads.
        try:
            origin = os.getxattr(target, "user.xdg.origin.url").decode()
        except OSError as error:
            origin = None
            probe = os.path.join(self.downloads(), "xattr-probe")
            with open(probe, "wb"):
                pass
            try:
                os.setxattr(probe, "user.test", b"1")
                self.fail("the file system keeps user attributes, yet the copy has no origin: %s" % error)
            except OSError:
                pass  # this file system keeps none: nothing to mark
            finally:
                os.remove(probe)
        if origin is not None:
            self.assertEqual(origin, self.link)
        self.assertEqual(sorted(os.listdir(self.downloads())), [SETUP_NAME])
        self.watcher.stop()
        self.assertEqual(self.watcher.appearances(REPLACE_TITLE), 2)

    def test_the_offered_name_is_safe_for_awkward_links(self):
        cases = [
            ("/builds/.profile", "profile"),
            ("/builds/setup.exe?part=/..", "setup.exe"),
            ("/builds/long.exe?" + "q" * 300, ("long.exe?" + "q" * 300)[:255]),
            # The chooser would expand a variable or a home folder in the name it is given, and save
            # the copy elsewhere: the offered name holds neither.
            ("/builds/$HOME.exe", "HOME.exe"),
            ("/builds/~root", "root"),
        ]
        for link_path, offered in cases:
            with self.run_case(offered=offered[:20]):
                self.downloads()
                self.serve(link_path)
                window = self.open_list()
                self.download(window, ask_to_save=True)
                self.accept_save_dialog()
                self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
                self.assertEndsCleanly()
                self.assertEqual(os.listdir(self.downloads()), [offered])
                for name in os.listdir(self.downloads()):
                    os.remove(os.path.join(self.downloads(), name))

    def test_a_failed_copy_is_reported_and_the_install_goes_on(self):
        folder = self.downloads()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", folder],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a read-only tmpfs here (needs root): the failed copy is not run")
        self.addCleanup(subprocess.run, ["umount", "-l", folder])
        self.serve()
        self.watch(BOX_TITLES)
        window = self.open_list()
        self.download(window, ask_to_save=True)
        self.accept_save_dialog()
        self.assertEqual(self.answer(ERROR_TITLE, "Return", harness.END_TIMEOUT),
                         "The copy could not be saved: Read-only file system")
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1, "the install went on")
        self.assertOnlyCatalogueLeft()

    # -- runs that end badly, and runs side by side ---------------------------------------------------

    def test_a_killed_run_is_cleaned_up_by_the_next_start_and_a_running_one_is_not(self):
        self.serve(size=8 * 1024 * 1024, rate=300000)
        # A run killed in the middle of its download leaves its files.
        window = self.open_list()
        self.download(window)
        harness.wait_until(lambda: any(n.endswith(".exe") for n in run_files(self.temp_folder())),
                           harness.EVENT_TIMEOUT, "the killed run's setup file")
        os.kill(self.program.process.pid, signal.SIGKILL)
        self.program.wait_end()
        killed = run_files(self.temp_folder())
        self.assertEqual(len(killed), 2, "the placeholder and the partial setup file: %r" % killed)
        # The next start removes them, and downloads in its turn.
        first = self.start_program()
        window = self.open_list(first)
        self.assertEqual(run_files(self.temp_folder()), [], "the killed run's files are gone")
        self.download(window)
        harness.wait_until(lambda: len(run_files(self.temp_folder())) == 2, harness.EVENT_TIMEOUT,
                           "the running download's files")
        running = run_files(self.temp_folder())
        # A third start beside it leaves the running download's files alone.
        windows_before = set(self.desktop.find(MAIN_TITLE))
        second = harness.Program(self.desktop, self.workdir, self.tmpdir, self.sample_log)
        self.addCleanup(second.stop)
        second.start()
        harness.wait_until(lambda: set(self.desktop.find(MAIN_TITLE)) - windows_before, harness.START_TIMEOUT,
                           "the second program's window")
        self.assertEqual(run_files(self.temp_folder()), running)
        second.stop()
        self.assertTrue(first.alive())
        self.desktop.key(window, "alt+F4")
        self.assertEndsCleanly()
        self.assertOnlyCatalogueLeft()

    def test_two_programs_started_together_both_show_the_whole_list(self):
        versions = [((9, 0, i, 1), [("Full", CPU, "http://127.0.0.1:%d/builds/b%d.exe" % (harness.PORT, i))])
                    for i in range(40)]
        self.serve_catalogue(harness.catalogue_xml(versions))
        # A slow line, so that both downloads of the catalogue overlap.
        self.start_server(faults=[harness.CATALOGUE_PATH + ":rate=6000"])
        programs = [harness.Program(self.desktop, self.workdir, self.tmpdir, self.sample_log) for _ in range(2)]
        for program in programs:
            self.addCleanup(program.stop)
            program.start()
        harness.wait_until(lambda: len(self.desktop.find(MAIN_TITLE)) == 2, harness.START_TIMEOUT, "both windows")
        for window in self.desktop.find(MAIN_TITLE):
            self.wait_state(window, lambda s: s.count == 40, "the whole list in each program")
            self.desktop.key(window, "alt+F4")
        for program in programs:
            self.assertEqual(program.wait_end(), 0)
        self.assertEqual(run_files(self.temp_folder()), [], "no catalogue of a run is left under its own name")
        self.assertIn("Update.xml", os.listdir(self.temp_folder()))

    def test_the_systems_end_request_during_a_download_cleans_up_and_ends(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.run_case(signal=sig.name):
                self.serve(size=8 * 1024 * 1024, rate=300000)
                window = self.open_list()
                self.download(window)
                harness.wait_until(lambda: len(run_files(self.temp_folder())) == 2, harness.EVENT_TIMEOUT,
                                   "the download's files")
                os.kill(self.program.process.pid, sig)
                self.assertEndsCleanly()
                self.assertOnlyCatalogueLeft()
                self.assertEqual(harness.read_sample_log(self.sample_log), [])

    # -- hostile temporary folders --------------------------------------------------------------------

    def test_a_temporary_folder_that_runs_no_programs_still_installs(self):
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "noexec,size=16m", "tmpfs", self.tmpdir],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a noexec tmpfs here (needs root): the case is not run")
        self.addCleanup(subprocess.run, ["umount", "-l", self.tmpdir])
        cache = os.path.join(self.workdir, "cache", "pelidrov")
        self.serve()
        window = self.open_list()
        self.download(window)
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEqual([n[-4:] for n in run_files(cache)], [".exe", ".tmp"], "the setup file runs from the cache")
        self.assertEndsCleanly()
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1)
        self.assertEqual(run_files(cache), [])
        self.assertOnlyCatalogueLeft()

    def test_a_temporary_folder_taken_by_another_user_is_left_alone(self):
        if os.geteuid() != 0:
            self.skipTest("only root can make a folder another user's here")
        squatted = self.temp_folder()
        os.makedirs(squatted)
        with open(os.path.join(squatted, "planted"), "w") as f:
            f.write("not the program's")
        os.chown(squatted, 65534, 65534)
        os.chmod(squatted, 0o777)
        self.serve()
        window = self.open_list()
        fresh = [n for n in os.listdir(self.tmpdir) if n.startswith("pelidrov-%d-" % os.getuid())]
        self.assertEqual(len(fresh), 1, "a fresh private folder beside it: %r" % os.listdir(self.tmpdir))
        self.download(window)
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1)
        self.assertEqual(sorted(os.listdir(self.tmpdir)), ["pelidrov-%d" % os.getuid()], "its own folder is gone")
        self.assertEqual(os.listdir(squatted), ["planted"])
        self.assertEqual(os.stat(squatted).st_uid, 65534)


if __name__ == "__main__":
    unittest.main()
