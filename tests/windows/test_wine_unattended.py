"""The Windows program's unattended modes under Wine: --list, --quiet and --layout DIR --quiet against
demo/server.py, with DISPLAY unset, so that a window the modes opened would fail them. What a deployment
script reads is checked: the exit code, the output it redirected to a pipe (a windowed program attaches to
its caller's console, or writes where its output was sent), the files left in %TEMP% and in the layout's
folder, and the run's log in %LOCALAPPDATA%\\Pelidrov\\Logs.

Environment as for test_wine.py."""

import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import harness  # noqa: E402
import test_wine  # noqa: E402

NEW, OLD = "9.0.3.21", "9.0.2.15"
SETUP_NAMES = {NEW: "PelidrovDTF-9.0.3.21-x64.exe", OLD: "PelidrovDTF-9.0.2.15-x64.exe"}
# Given to the installer as its command line, which the sample installer's runtime splits into two words.
INSTALLER_ARGS = '/S "two words"'
LOG_NAME = re.compile(r"^PelidrovDownloader-\d{8}-\d{6}-\d+\.log$")
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \S")


class Run:
    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return "Run(code=%r, out=%r, err=%r, temp=%r)\nlog:\n%s" % (self.code, self.out, self.err, self.temp, self.log)


class WindowsUnattended(harness.E2ETestCase):

    needs_desktop = False

    def setUp(self):
        if not (test_wine.wine_run() and os.path.exists(test_wine.wine_run())):
            self.skipTest("PELIDROV_WINE_RUN does not name the build's wine-run.sh")
        super().setUp()
        users = os.path.join(test_wine.wine_prefix(), "drive_c", "users")
        temps = glob.glob(os.path.join(users, "*", "Temp"))
        self.assertEqual(len(temps), 1, "one user's %%TEMP%% in the Wine prefix: %r" % temps)
        self.temp = temps[0]
        # Windows names folders without regard to case: where an earlier run made "pelidrov" (for the
        # catalogue's timestamp), the logs go into that same folder under its first spelling.
        local = os.path.join(os.path.dirname(self.temp), "AppData", "Local")
        spelled = [name for name in os.listdir(local) if name.lower() == "pelidrov"] if os.path.isdir(local) else []
        self.log_folder = os.path.join(local, spelled[0] if spelled else "Pelidrov", "Logs")
        self.clear()
        self.addCleanup(self.clear)

    def clear(self):
        for folder in glob.glob(os.path.join(self.temp, "pelidrov-*")):
            shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(self.log_folder, ignore_errors=True)

    def reset_run(self):
        super().reset_run()
        self.clear()

    def serve(self, checksum="right", cpu="x64", faults=()):
        """Serves NEW (with its checksum, or a wrong one) and OLD (without one), both the Windows sample
        installer of sizes of their own, for cpu, and starts the server."""
        for folder in ("updates", "builds"):
            shutil.rmtree(os.path.join(self.served, folder), ignore_errors=True)
            os.makedirs(os.path.join(self.served, folder))
        base = os.path.getsize(harness.sample_path())
        self.links, self.setup_bytes = {}, {}
        for version, size in ((NEW, 0), (OLD, base + 4096)):
            self.links[version], self.setup_bytes[version] = self.serve_setup(SETUP_NAMES[version], size=size)
        self.checksum = hashlib.sha256(self.setup_bytes[NEW] if checksum == "right" else b"another file").hexdigest()
        self.serve_catalogue(harness.catalogue_xml([
            ((9, 0, 3, 21), [("Full", cpu, self.links[NEW], self.checksum)]),
            ((9, 0, 2, 15), [("Full", cpu, self.links[OLD])]),
        ]))
        self.start_server(faults=faults)

    def setups_fetched(self):
        names = {"/builds/" + name: version for version, name in SETUP_NAMES.items()}
        return [names.get(r[1], r[1]) for r in self.server.requests() if r[1].startswith("/builds/")] \
            if self.server else []

    def leftovers(self):
        files = []
        for folder in glob.glob(os.path.join(self.temp, "pelidrov-*")):
            files += os.listdir(folder)
        return sorted(files)

    def wine(self, *args, env=None):
        """Runs the Windows program with these arguments, DISPLAY unset and its output into pipes."""
        words = os.path.join(self.workdir, "installer-args")
        if os.path.exists(words):
            os.remove(words)
        full = {name: value for name, value in os.environ.items()
                if name not in harness.PROXY_VARIABLES and name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        full.update({
            "PELIDROV_SAMPLE_LOG": test_wine.windows_path(self.sample_log),
            "PELIDROV_SAMPLE_ARGS": test_wine.windows_path(words),
            "PELIDROV_SAMPLE_SECONDS": "60",
        })
        full.update(env or {})
        process = subprocess.run([test_wine.wine_run(), harness.program_path()] + list(args), env=full,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.workdir,
                                 timeout=harness.END_TIMEOUT)
        logs = sorted(os.listdir(self.log_folder)) if os.path.isdir(self.log_folder) else []
        log = ""
        if len(logs) == 1:
            with open(os.path.join(self.log_folder, logs[0]), encoding="utf-8", errors="replace") as f:
                log = f.read()
        run = Run(code=process.returncode, out=process.stdout.decode("utf-8", "replace"),
                  err=process.stderr.decode("utf-8", "replace"), temp=self.leftovers(), logs=logs, log=log,
                  installs=harness.read_sample_log(self.sample_log), setups=self.setups_fetched(), words=None)
        if os.path.exists(words):
            with open(words, encoding="utf-8") as f:
                run.words = f.read().splitlines()
        return run

    def assertLogged(self, run, code, lines=()):
        self.assertEqual(len(run.logs), 1, "one log in %%LOCALAPPDATA%%\\Pelidrov\\Logs: %r" % run.logs)
        self.assertRegex(run.logs[0], LOG_NAME)
        rows = run.log.splitlines()
        for row in rows:
            self.assertRegex(row, LOG_LINE)
        text = [row[25:] for row in rows]
        self.assertRegex(text[0], r"^PelidrovDownloader \S+ on Windows ")
        self.assertEqual(text[-1], "exit code %d" % code)
        for pattern in lines:
            self.assertTrue(any(re.search(pattern, row) for row in text), "no log line matches %r:\n%s"
                            % (pattern, run.log))
        self.assertNotIn("two words", run.log, "the installer's words are in the log")

    # -- the table ------------------------------------------------------------------------------------

    def test_list_and_quiet_end_with_their_codes_output_files_and_log(self):
        listed = lambda: ("%s\tx64\t%s\tsha256=%s\r\n%s\tx64\t%s\t-\r\n"
                          % (NEW, self.links[NEW], self.checksum, OLD, self.links[OLD]))
        # (name, arguments, what is served, environment, exit code, standard output (a function of what
        #  is served; None: nothing), standard error pattern (None: nothing), the installer's words per
        #  run, the setup files fetched, the log's key lines)
        cases = [
            ("list", ["--list"], {}, {}, 0, listed, None, [], [], [r"^listed 2 builds for x64$"]),
            ("list with no build for x64", ["--list"], {"cpu": "x86"}, {}, 12, lambda: "",
             r"lists no build for this machine", [], [], []),
            ("quiet with the installer's code", ["--quiet", "--installer-args", INSTALLER_ARGS], {},
             {"PELIDROV_SAMPLE_EXIT": "7"}, 7, None, None, [["/S", "two words"]], [NEW],
             [r"SHA-256 matches", r"^installer \S+\.exe starting with arguments \(%d characters\)$" % len(INSTALLER_ARGS),
              r"^installer ended with exit code 7$"]),
            ("quiet with a named build", ["--quiet", "--build", OLD], {}, {}, 0, None, None, [[]], [OLD],
             [r"^chosen build %s x64$" % re.escape(OLD)]),
            ("quiet with an unlisted build", ["--quiet", "--build", "9.9.9.9"], {}, {}, 12, None,
             r"build 9\.9\.9\.9 is not listed", [], [], []),
            ("quiet with a checksum mismatch", ["--quiet"], {"checksum": "wrong"}, {}, 21, None,
             r"damaged or has been altered", [], [NEW], [r"SHA-256 mismatch"]),
            ("quiet with a missing file", ["--quiet"], {"faults": ["/builds/%s:status=404" % SETUP_NAMES[NEW]]}, {},
             20, None, r"404", [], [NEW], [r"^answer #\d+: 404 "]),
        ]
        for name, args, served, env, code, out, err, words, setups, lines in cases:
            with self.run_case(case=name):
                self.serve(**served)
                run = self.wine(*args, env=env)
                self.assertEqual(run.code, code, run)
                self.assertEqual(run.out, out() if out else "", "what reached the caller's pipe")
                if err is None:
                    self.assertEqual(run.err, "", run)
                else:
                    self.assertRegex(run.err, r"^PelidrovDownloader: ")
                    self.assertRegex(run.err, err)
                self.assertEqual(len(run.installs), len(words), run)
                if words:
                    self.assertEqual(run.words, words[0], "the installer's command line as given")
                self.assertEqual(run.setups, setups)
                self.assertEqual(run.temp, ["Update.xml"], "only the catalogue stays in %TEMP%")
                self.assertLogged(run, code, lines)

    def test_a_layout_is_made_kept_when_it_matches_and_replaced_when_it_does_not(self):
        folder = os.path.join(self.workdir, "share", "pelidrov")
        target = os.path.join(folder, SETUP_NAMES[NEW])
        wrong = b"an older build, or a damaged copy"
        # (name, what is in the folder before, what is served, exit code, fetched, the file after, log lines)
        cases = [
            ("a new folder", None, {}, 0, [NEW], "new", [r"^layout \S+ written$"]),
            ("the right file already there", "new", {}, 0, [], "new", [r"right checksum; kept$"]),
            ("a wrong file and a damaged download", wrong, {"checksum": "wrong"}, 21, [NEW], wrong, [r"mismatch"]),
            ("a wrong file there", wrong, {}, 0, [NEW], "new", [r"^layout \S+ written$"]),
        ]
        for name, before, served, code, fetched, after, lines in cases:
            with self.run_case(case=name):
                self.serve(**served)
                if before is None:
                    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
                elif before != "new":
                    with open(target, "wb") as f:
                        f.write(before)
                run = self.wine("--layout", test_wine.windows_path(folder), "--quiet")
                self.assertEqual(run.code, code, run)
                self.assertEqual(run.setups, fetched)
                self.assertEqual(run.installs, [], "a layout installs nothing")
                if code == 0:
                    self.assertEqual(run.out, test_wine.windows_path(target) + "\r\n")
                else:
                    self.assertRegex(run.err, r"damaged or has been altered")
                self.assertEqual(os.listdir(folder), [SETUP_NAMES[NEW]])
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.setup_bytes[NEW] if after == "new" else after)
                self.assertEqual(run.temp, ["Update.xml"])
                self.assertLogged(run, code, lines)

    def test_help_version_and_a_wrong_argument_reach_the_caller(self):
        cases = [
            (["--version"], 0, r"^PelidrovDownloader \d+\.\d+\.\d+\.\d+\r\n$", None),
            (["--help"], 0, r"^Usage: PelidrovDownloader .*\r\n(.*\r\n)*  30 the installer could not be started", None),
            (["--quiet", "--passive"], 2, None, r"^PelidrovDownloader: --quiet and --passive exclude each other\r\n"),
        ]
        for args, code, out, err in cases:
            with self.run_case(args=" ".join(args)):
                run = self.wine(*args)
                self.assertEqual(run.code, code, run)
                if out:
                    self.assertRegex(run.out, out)
                    self.assertEqual(run.err, "")
                else:
                    self.assertEqual(run.out, "")
                    self.assertRegex(run.err, err)
                    self.assertIn("Usage: PelidrovDownloader", run.err)


if __name__ == "__main__":
    unittest.main()
