"""The Windows program end to end under Wine: the real PelidrovDownloader.exe on Xvfb with openbox,
against demo/server.py on 127.0.0.1, with the Windows build of the sample setup. The Windows program
publishes no state for X tools to read, so these tests look at what a user and the server see: the
windows by their titles, the server's requests, the sample setup's log and the files left in Wine's
%TEMP%. The texts inside the boxes are the same code as on Linux, where the Linux tests read them.

Environment: PELIDROV_WINE_RUN (the build's wine-run.sh), PELIDROV_E2E_PROGRAM and
PELIDROV_E2E_SIGNED_PROGRAM (the .exe files), PELIDROV_E2E_SAMPLE (sample-setup.exe),
PELIDROV_WINE_PROBE (file_probe.exe, a second program that tries to write, remove or replace a file),
PELIDROV_WINE_SHOTS (where the screenshots of both pages are kept)."""

import glob
import hashlib
import os
import shutil
import subprocess
import sys
import time
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import harness  # noqa: E402
from harness import CONFIRM_TITLE, ERROR_TITLE, MAIN_TITLE, SETUP_TITLE  # noqa: E402

# A server that compresses every answer whatever the request asked for (gzip and deflate).
COMPRESSING_SERVER = os.path.join(HERE, "compressing_server.py")

SETUP_NAME = "PelidrovDTF-9.0.3.21-x64.exe"
SETUP_PATH = "/builds/" + SETUP_NAME
BOX_TITLES = [ERROR_TITLE, CONFIRM_TITLE]


def wine_run():
    return harness.env_path("PELIDROV_WINE_RUN")


def wine_prefix():
    with open(wine_run(), encoding="utf-8") as f:
        for line in f:
            if line.startswith("export WINEPREFIX="):
                return line.split("=", 1)[1].strip().strip('"')
    raise AssertionError("wine-run.sh names no Wine prefix")


def windows_path(path):
    """The name a Windows program under Wine gives a file of the Linux file system."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineProgram(harness.Program):
    """The Windows program, started through the build's wine-run.sh."""

    def program_env(self, base):
        """base with the sample installer's settings and the test's own variables; None removes one
        (the desktop's LC_ALL would outweigh a test's LANG)."""
        env = dict(base)
        env.update({
            "PELIDROV_SAMPLE_LOG": windows_path(self.sample_log),
            "PELIDROV_SAMPLE_CWD": windows_path(self.sample_log + ".cwd"),
            "PELIDROV_SAMPLE_SECONDS": str(self.sample_seconds),
        })
        for name, value in self.extra_env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def start(self):
        env = self.program_env(self.desktop.env)
        out = open(self.output, "wb")
        try:
            self.process = subprocess.Popen([wine_run(), self.path], env=env, stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, cwd=self.cwd, start_new_session=True)
        finally:
            out.close()
        return self

    def stop(self):
        super().stop()
        # Whatever the program started (its installer) ends with the prefix's server.
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=wine_prefix()),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=harness.EVENT_TIMEOUT)


def warm_up_wine():
    """Runs a Windows GUI program on an X server of its own until one start has shown its window and
    ended. The first window ever shown from a new Wine prefix takes Wine a while to set up, and now and
    then that first start spun for minutes here (also after the tests' own desktops); once one start has
    gone through, later windows show within seconds. A start that hangs is ended with the prefix's
    server, and another one is tried."""
    number = next(n for n in range(90, 200) if not os.path.exists("/tmp/.X%d-lock" % n))
    xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    prefix_env = dict(os.environ, WINEPREFIX=wine_prefix())
    try:
        harness.wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), harness.START_TIMEOUT,
                           "the warm-up's X server")
        env = dict(os.environ, DISPLAY=":%d" % number, PELIDROV_SAMPLE_SECONDS="0")
        for _ in range(4):
            try:
                subprocess.run([wine_run(), harness.sample_path()], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
                return
            except subprocess.TimeoutExpired:
                subprocess.run(["wineserver", "-k"], env=prefix_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=harness.EVENT_TIMEOUT)
        raise AssertionError("no Windows program could show a window under Wine")
    finally:
        harness.stop_process(xvfb)


class WindowsProgram(harness.E2ETestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if wine_run() and os.path.exists(wine_run()) and harness.sample_path():
            warm_up_wine()

    def setUp(self):
        if not (wine_run() and os.path.exists(wine_run())):
            self.skipTest("PELIDROV_WINE_RUN does not name the build's wine-run.sh")
        super().setUp()
        temps = glob.glob(os.path.join(wine_prefix(), "drive_c", "users", "*", "Temp"))
        self.assertEqual(len(temps), 1, "one user's %%TEMP%% in the Wine prefix: %r" % temps)
        self.temp = temps[0]
        self.clear_temp()

    def clear_temp(self):
        for name in os.listdir(self.temp):
            path = os.path.join(self.temp, name)
            if os.path.isfile(path) or os.path.islink(path):
                os.remove(path)
            elif name.startswith("pelidrov-"):
                shutil.rmtree(path)

    def reset_run(self):
        super().reset_run()
        self.clear_temp()

    def private_folders(self):
        """The program's private folders in %TEMP%: pelidrov-<user tag>, and a fresh one beside it when
        that one could not be used."""
        return sorted(glob.glob(os.path.join(self.temp, "pelidrov-*")))

    def temp_files(self):
        """The full names of the files in %TEMP% itself and in the program's private folders there."""
        files = [os.path.join(self.temp, n) for n in os.listdir(self.temp) if os.path.isfile(os.path.join(self.temp, n))]
        for folder in self.private_folders():
            if os.path.isdir(folder) and not os.path.islink(folder):
                files += [os.path.join(folder, n) for n in os.listdir(folder)]
        return files

    def leftovers(self):
        """The files the program left in %TEMP% itself and in its private folders there."""
        return sorted(os.path.basename(f) for f in self.temp_files())

    def temp_windows_path(self, *names):
        """The Windows name of a file in Wine's %TEMP%, as the program under Wine names it."""
        user = os.path.basename(os.path.dirname(self.temp))
        return "\\".join(["C:", "users", user, "Temp"] + list(names))

    def probe(self, verb, *paths):
        """Runs file_probe.exe in the program's Wine prefix, a second program of the same user doing one
        thing to a file; returns the system's error code of it (0: it worked)."""
        return subprocess.run([wine_run(), harness.env_path("PELIDROV_WINE_PROBE"), verb] + list(paths),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=harness.EVENT_TIMEOUT).returncode

    def installer_folder(self):
        """The working folder the sample installer reported, or None."""
        try:
            with open(self.sample_log + ".cwd", encoding="utf-8") as f:
                return f.read()
        except OSError:
            return None

    def start_program(self, sample_seconds=2, cwd=None, path=None, extra_env=None):
        self.program = WineProgram(self.desktop, self.workdir, self.tmpdir, self.sample_log, sample_seconds,
                                   cwd=cwd, path=path, extra_env=extra_env)
        self.addCleanup(self.program.stop)
        self.program.start()
        return self.program

    def launch(self, size=1024 * 1024, rate=0, faults=(), checksum=None, signed=False, sample_seconds=2,
               server_script=None, extra_env=None):
        """Serves a catalogue with one x64 build, starts the server (demo/server.py, or the script named)
        and the program (with extra_env added to its environment), and waits for the main window."""
        self.link, self.setup_bytes = self.serve_setup(SETUP_NAME, size=size)
        editions = [("Full", "x64", self.link) + ((checksum,) if checksum else ())]
        catalogue = self.serve_catalogue(harness.catalogue_xml([((9, 0, 3, 21), editions)]))
        if signed:
            harness.sign_with_demo_key(catalogue)
        if server_script:
            with mock.patch.object(harness, "server_script", return_value=server_script):
                self.start_server(faults=faults, rate=rate)
        else:
            self.start_server(faults=faults, rate=rate)
        self.watch(BOX_TITLES + [SETUP_TITLE, MAIN_TITLE])
        self.start_program(sample_seconds=sample_seconds,
                           path=harness.signed_program_path() if signed else harness.program_path(),
                           extra_env=extra_env)
        self.window = self.main_window()
        # The window shows once the catalogue is read and the list filled.
        harness.wait_until(lambda: any(r[1] == harness.CATALOGUE_PATH for r in self.server.requests()),
                           harness.EVENT_TIMEOUT, "the catalogue to be fetched")
        return self.window

    def press_download(self):
        self.desktop.click(self.window, *self.download_button())

    def setup_transfers(self):
        return [r for r in self.server.requests() if r[1] == SETUP_PATH]

    def installer_runs(self):
        return harness.read_sample_log(self.sample_log)

    def assertOnlyCatalogueLeft(self):
        self.assertEqual([n for n in self.leftovers() if n != "Update.xml"], [],
                         "the program left files in %TEMP%")

    def keep_shot(self, name):
        folder = harness.env_path("PELIDROV_WINE_SHOTS", harness.shots_dir())
        os.makedirs(folder, exist_ok=True)
        self.desktop.screenshot(os.path.join(folder, name))

    # -- the complete run ---------------------------------------------------------------------------

    def test_a_build_is_downloaded_checked_installed_waited_for_and_cleaned_up(self):
        self.launch(size=3 * 1024 * 1024, rate=1500000, sample_seconds=3)
        self.keep_shot("windows-list-page.png")
        self.press_download()
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertTrue(self.program.alive(), "the program waits while its installer runs")
        self.assertEqual(len([n for n in self.leftovers() if n.endswith(".exe")]), 1,
                         "one setup file while the installer runs: %r" % self.leftovers())
        runs_at_end = []
        self.assertEndsCleanly(on_end=lambda: runs_at_end.extend(self.installer_runs()))
        self.assertEqual(len(runs_at_end), 1, "the installer ran once and had ended before the program did")
        self.assertOnlyCatalogueLeft()
        self.assertEqual([(r[2], r[3], r[4]) for r in self.setup_transfers()], [(200, len(self.setup_bytes), True)])
        self.watcher.stop()
        self.assertEqual([t for t in BOX_TITLES if self.watcher.seen(t)], [], "no message box")

    def test_the_progress_page_shows_while_the_transfer_runs(self):
        self.launch(size=6 * 1024 * 1024, rate=1000000)
        self.press_download()
        # The page is the same drawing code as on Linux; the screenshot is kept for the README.
        harness.wait_until(lambda: self.received() >= 2 * 1024 * 1024, harness.EVENT_TIMEOUT, "2 MiB to arrive")
        self.keep_shot("windows-progress-page.png")
        self.assertTrue(self.program.alive())
        self.assertEndsCleanly()
        self.assertEqual(len(self.installer_runs()), 1)

    def transfer_is_under_way(self):
        return any(n.endswith(".exe") for n in self.leftovers())

    def received(self):
        """The size of the setup file the program is writing (0 when there is none)."""
        sizes = []
        for path in self.temp_files():
            if path.endswith(".exe"):
                try:
                    sizes.append(os.path.getsize(path))
                except OSError:  # gone since it was listed
                    pass
        return max(sizes, default=0)

    # -- cancel and failures ------------------------------------------------------------------------

    def test_a_confirmed_cancel_returns_to_the_list_and_removes_the_partial_file(self):
        self.launch(size=8 * 1024 * 1024, rate=500000)
        self.press_download()
        harness.wait_until(self.transfer_is_under_way, harness.EVENT_TIMEOUT, "the partial file")
        self.desktop.click(self.window, *self.abort_button())
        box = self.wait_box(CONFIRM_TITLE)
        self.desktop.key(box, "Return")  # Yes is the default
        self.desktop.wait_no_window(CONFIRM_TITLE)
        harness.wait_until(lambda: any(not r[4] for r in self.setup_transfers()), harness.EVENT_TIMEOUT,
                           "the server to see the transfer dropped")
        harness.wait_until(lambda: not self.transfer_is_under_way(), harness.EVENT_TIMEOUT, "the partial file to go")
        self.assertTrue(self.program.alive(), "the list is shown again")
        self.desktop.key(self.window, "alt+F4")
        self.assertEndsCleanly()
        self.assertEqual(self.installer_runs(), [])
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(ERROR_TITLE), "a cancel is no error")

    def test_a_cancel_during_a_stall_is_not_held_up_by_the_stall(self):
        # The server stops sending for 40 s; the cancel must not wait for it.
        self.launch(size=2 * 1024 * 1024, faults=[SETUP_PATH + ":stall=40,stall-after=200000"])
        self.press_download()
        harness.wait_until(self.transfer_is_under_way, harness.EVENT_TIMEOUT, "the partial file")
        self.desktop.click(self.window, *self.abort_button())
        self.desktop.key(self.wait_box(CONFIRM_TITLE), "Return")
        harness.wait_until(lambda: not self.transfer_is_under_way(), harness.EVENT_TIMEOUT,
                           "the partial file to go while the server still stalls")
        self.desktop.key(self.window, "alt+F4")
        self.assertEndsCleanly(timeout=harness.EVENT_TIMEOUT)
        self.assertEqual(self.installer_runs(), [])
        self.assertOnlyCatalogueLeft()

    def test_a_transfer_error_shows_one_message_and_ends(self):
        # Answers that waiting does not mend: the first ends the transfer with its one message.
        cases = [
            ("file not found", SETUP_PATH + ":status=404"),
            ("access refused", SETUP_PATH + ":status=403"),
        ]
        for name, fault in cases:
            with self.run_case(case=name):
                self.launch(faults=[fault])
                self.press_download()
                box = self.wait_box(ERROR_TITLE, timeout=harness.END_TIMEOUT)
                # The watcher polls: the box is answered only once it has been noted, so the count is exact.
                harness.wait_until(lambda: self.watcher.seen(ERROR_TITLE), harness.EVENT_TIMEOUT,
                                   "the watcher to note the message")
                if name == "file not found":
                    self.keep_shot("windows-transfer-error.png")
                self.desktop.key(box, "Return")
                self.assertEndsAfterOneMessage()
                self.assertOnlyCatalogueLeft()
                self.assertEqual([r[2] for r in self.setup_transfers()], [int(fault.rsplit("=", 1)[1])],
                                 "asked once, not again")

    def test_a_busy_server_is_asked_again_after_growing_waits(self):
        # Two "503 Service Unavailable" answers: the program waits 1 s, asks again, waits 2 s, asks again
        # and gets the file.
        self.launch(faults=[SETUP_PATH + ":status=503,times=2"])
        pressed = time.monotonic()
        self.press_download()
        harness.wait_until(lambda: len(self.setup_transfers()) >= 3, harness.END_TIMEOUT, "the third request")
        self.assertGreaterEqual(time.monotonic() - pressed, 3.0,
                                "the waits of 1 and 2 s before the second and third requests")
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual([(r[2], r[4]) for r in self.setup_transfers()], [(503, True), (503, True), (200, True)])
        self.assertEqual(self.setup_transfers()[-1][3], len(self.setup_bytes), "the whole file after the waits")
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(ERROR_TITLE), "a busy server that comes back is no error")

    def test_a_connection_reset_on_every_try_is_taken_up_piece_by_piece(self):
        # Every answer breaks off after 400000 bytes; each try gets the file further, so the program goes
        # on asking for the rest until it has all of it. The checksum proves the pieces joined up.
        size = 1024 * 1024
        setup = harness.make_setup_file(os.path.join(self.workdir, "probe.exe"), size)
        with open(setup, "rb") as f:
            checksum = hashlib.sha256(f.read()).hexdigest()
        self.launch(size=size, checksum=checksum, faults=[SETUP_PATH + ":reset-after=400000"])
        self.press_download()
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        transfers = self.setup_transfers()
        # The sample installer itself may be larger than the size asked for.
        self.assertGreaterEqual(len(transfers), len(self.setup_bytes) // 400000, transfers)
        self.assertEqual(transfers[0][2], 200)
        self.assertEqual([t[2] for t in transfers[1:]], [206] * (len(transfers) - 1), "the rest only, each time")
        self.assertTrue(transfers[-1][4], "the last answer was whole")
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(ERROR_TITLE))

    def test_a_dropped_connection_is_resumed_where_it_broke_off(self):
        # The catalogue carries the file's checksum, so the installer runs only if the pieces joined up
        # to the very file the server holds.
        size = 4 * 1024 * 1024
        setup = harness.make_setup_file(os.path.join(self.workdir, "probe.exe"), size)
        with open(setup, "rb") as f:
            checksum = hashlib.sha256(f.read()).hexdigest()
        self.launch(size=size, rate=2000000, checksum=checksum, faults=[SETUP_PATH + ":reset-after=700000,times=1"])
        self.press_download()
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        transfers = self.setup_transfers()
        self.assertEqual(len(transfers), 2, transfers)
        self.assertFalse(transfers[0][4], "the first answer broke off")
        self.assertEqual(transfers[1][2], 206, "the second asked for the rest only")
        # Bytes in flight when the connection broke may never have arrived: the rest starts where the
        # program's file ended, at most where the server stopped.
        self.assertLess(transfers[1][3], size)
        self.assertGreaterEqual(transfers[0][3] + transfers[1][3], size)
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertOnlyCatalogueLeft()

    # -- compressed answers ---------------------------------------------------------------------------

    def test_a_server_that_compresses_everything_still_serves_the_catalogue_and_the_setup_file(self):
        # The catalogue comes gzip-compressed, the setup file deflate-compressed though the program asked
        # for it as it is: the program's libcurl decodes both, or there would be no list (the catalogue
        # would not read) and no installer run (the checksum is over the decoded bytes).
        size = 1024 * 1024
        setup = harness.make_setup_file(os.path.join(self.workdir, "probe.exe"), size)
        with open(setup, "rb") as f:
            checksum = hashlib.sha256(f.read()).hexdigest()
        self.launch(size=size, checksum=checksum, server_script=COMPRESSING_SERVER)
        self.press_download()
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(ERROR_TITLE))
        with open(self.server.log + ".accept-encoding", encoding="utf-8") as f:
            offered = dict(line.rstrip("\n").split("\t", 1) for line in f)
        self.assertIn("gzip", offered[harness.CATALOGUE_PATH], "the catalogue request offers gzip")
        self.assertIn("deflate", offered[harness.CATALOGUE_PATH], "the catalogue request offers deflate")
        self.assertEqual(offered[SETUP_PATH], "identity", "the setup file is asked for as it is")
        self.assertEqual([(r[2], r[4]) for r in self.setup_transfers()], [(200, True)])
        self.assertLess(self.setup_transfers()[0][3], len(self.setup_bytes), "the setup file did travel compressed")

    # -- the saved copy -------------------------------------------------------------------------------

    def save_through_the_dialog(self, target):
        """Checks "Ask to save", runs a download and types the target's Windows name into the system's
        Save As dialog; returns the dialog's window."""
        self.launch(size=1024 * 1024, rate=2000000)
        self.desktop.click(self.window, *self.saveask_box())
        self.press_download()
        dialog = self.desktop.wait_window(harness.SAVE_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEqual(self.installer_runs(), [], "the installer waits for the save dialog")
        self.keep_shot("windows-save-dialog.png")
        self.desktop.type_text(dialog, windows_path(target))
        self.desktop.key(dialog, "Return")
        return dialog

    def test_the_systems_save_dialog_saves_a_copy_and_asks_before_replacing(self):
        folder = os.path.join(self.workdir, "elsewhere")
        os.makedirs(folder)
        target = os.path.join(folder, "copy.exe")
        with open(target, "wb") as f:
            f.write(b"the user's own file")
        self.save_through_the_dialog(target)
        # The system's dialog asks before the user's file is replaced: a second window of its title.
        harness.wait_until(lambda: len(self.desktop.find(harness.SAVE_TITLE)) >= 2, harness.EVENT_TIMEOUT,
                           "the system's question before replacing")
        self.keep_shot("windows-save-replace-question.png")
        self.desktop.key(self.desktop.find(harness.SAVE_TITLE)[-1], "alt+y")
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.setup_bytes, "the copy replaced the file")
        self.assertEqual(sorted(os.listdir(folder)), ["copy.exe"], "nothing else beside the copy")
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(CONFIRM_TITLE), "the program does not ask a second time")

    # -- trust ---------------------------------------------------------------------------------------

    def test_a_signed_catalogue_and_a_matching_checksum_install(self):
        setup = harness.make_setup_file(os.path.join(self.workdir, "probe.exe"), 512 * 1024)
        with open(setup, "rb") as f:
            checksum = hashlib.sha256(f.read()).hexdigest()
        self.launch(size=512 * 1024, checksum=checksum, signed=True)
        self.press_download()
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(self.installer_runs()), 1)
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(ERROR_TITLE))

    def test_a_setup_file_that_differs_from_its_checksum_is_never_run(self):
        self.launch(size=512 * 1024, checksum="0" * 64)
        self.press_download()
        self.desktop.key(self.wait_box(ERROR_TITLE, timeout=harness.END_TIMEOUT), "Return")
        self.assertEndsCleanly()
        self.assertEqual(self.installer_runs(), [])
        self.assertOnlyCatalogueLeft()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(SETUP_TITLE), "the altered installer never ran")

    # -- the private folder and the held setup file ----------------------------------------------------

    def test_other_programs_temp_files_stay_and_the_checked_installer_cannot_be_swapped(self):
        """Files of other programs in %TEMP% named like the program's own run files survive a whole
        install; the setup file, once checked, cannot be written, removed or replaced by another program
        while the save dialog stands open; the installer that runs is the one checked, started in the
        program's private folder."""
        others = ["tmpAb12Cd.tmp", "tmpx0c4pd.docx", "Update-abc123.log", "Update.xml"]
        for name in others:
            with open(os.path.join(self.temp, name), "w", encoding="utf-8") as f:
                f.write("another program's " + name)
        setup = harness.make_setup_file(os.path.join(self.workdir, "probe.exe"), 1024 * 1024)
        with open(setup, "rb") as f:
            checksum = hashlib.sha256(f.read()).hexdigest()
        self.launch(size=1024 * 1024, rate=2000000, checksum=checksum)
        self.desktop.click(self.window, *self.saveask_box())
        self.press_download()
        dialog = self.desktop.wait_window(harness.SAVE_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)

        folders = self.private_folders()
        self.assertEqual(len(folders), 1, "one private folder: %r" % folders)
        folder = os.path.basename(folders[0])
        setups = [n for n in os.listdir(folders[0]) if n.endswith(".exe")]
        self.assertEqual(len(setups), 1, "the setup file is in the private folder: %r" % os.listdir(folders[0]))
        planted = os.path.join(folders[0], "planted.exe")
        with open(planted, "wb") as f:
            f.write(b"another program's installer")
        held = self.temp_windows_path(folder, setups[0])
        for verb in ("write", "delete", "rename-away", "replace"):
            code = self.probe(verb, held, self.temp_windows_path(folder, "planted.exe"))
            self.assertIn(code, (32, 5), "%s: another program was let at the held file (code %d)" % (verb, code))
        self.assertEqual(self.probe("read", held), 0, "reading stays open to all")
        with open(os.path.join(folders[0], setups[0]), "rb") as f:
            self.assertEqual(f.read(), self.setup_bytes)
        os.remove(planted)

        target = os.path.join(self.workdir, "copy.exe")
        self.desktop.type_text(dialog, windows_path(target))
        self.desktop.key(dialog, "Return")
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertEqual((self.installer_folder() or "").lower(), self.temp_windows_path(folder).lower(),
                         "the installer works in the private folder")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.setup_bytes)
        for name in others:
            with open(os.path.join(self.temp, name), encoding="utf-8") as f:
                self.assertEqual(f.read(), "another program's " + name, "%s in %%TEMP%% was touched" % name)
        self.assertEqual(sorted(os.listdir(folders[0])), ["Update.xml"])
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(ERROR_TITLE))

    def test_a_link_in_place_of_the_private_folder_is_not_used(self):
        """A link planted under the private folder's name, to a folder closed to others, is left alone:
        the run works in a fresh folder beside it and nothing reaches the link's target."""
        self.launch(size=256 * 1024)
        folders = self.private_folders()
        self.assertEqual(len(folders), 1, "the first start made the private folder: %r" % folders)
        self.program.stop()
        elsewhere = os.path.join(self.workdir, "elsewhere")
        os.makedirs(elsewhere)
        os.chmod(elsewhere, 0o700)
        shutil.rmtree(folders[0])
        os.symlink(elsewhere, folders[0])

        self.start_program()
        self.window = self.main_window()
        self.press_download()
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEqual(os.listdir(elsewhere), [], "the program worked through the link")
        self.assertEndsCleanly()
        self.assertEqual(len(self.installer_runs()), 1)
        used = self.installer_folder() or ""
        prefix = self.temp_windows_path(os.path.basename(folders[0])) + "-"
        self.assertTrue(used.lower().startswith(prefix.lower()) and len(used) == len(prefix) + 6,
                        "the run used %r, not a fresh folder beside the link" % used)
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertTrue(os.path.islink(folders[0]), "the link is left as it was")
        self.assertFalse(os.path.exists(os.path.join(self.temp, used.split("\\")[-1])),
                         "the fresh folder is removed when the program ends")

    def test_a_catalogue_that_does_not_verify_shows_no_list(self):
        self.link, _ = self.serve_setup(SETUP_NAME, size=1024)
        catalogue = self.serve_catalogue(harness.catalogue_xml([((9, 0, 3, 21), [("Full", "x64", self.link)])]))
        harness.sign_with_demo_key(catalogue)
        with open(catalogue, "ab") as f:
            f.write(b"<!-- altered after signing -->\n")
        self.start_server()
        self.watch(BOX_TITLES + [MAIN_TITLE])
        self.start_program(path=harness.signed_program_path())
        self.desktop.key(self.wait_box(ERROR_TITLE, timeout=harness.START_TIMEOUT), "Return")
        self.assertEndsCleanly()
        self.watcher.stop()
        self.assertFalse(self.watcher.seen(MAIN_TITLE), "the refused catalogue's list never showed")
        self.assertEqual(self.leftovers(), [], "a refused catalogue is not kept")


if __name__ == "__main__":
    unittest.main()
