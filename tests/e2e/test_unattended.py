"""Unattended installs end to end: the real program with --quiet, --list, --layout, --passive and the
rest against the loopback server, checking what a deployment script sees (the exit code, standard output
and error), the files left behind and the run's log. The modes that run without a window run with DISPLAY
unset and no X server at all; --passive and the window's layout run on a desktop."""

import base64
import hashlib
import os
import re
import shutil
import signal
import subprocess
import time
import unittest
import urllib.parse

import harness
from harness import APP_BOX_TITLE, CONFIRM_TITLE, ERROR_TITLE, MAIN_TITLE, SAVE_TITLE, SETUP_TITLE

IS64 = harness.machine_is_64bit()
CPU = "x64" if IS64 else "x86"            # the catalogue's name of this machine's architecture
OTHER_CPU = "x86" if IS64 else "x64"
LISTED_CPU = "x64" if IS64 else "x32"     # the program's name of it
NEW, OLD, FOREIGN = "9.0.3.21", "9.0.2.15", "9.0.4.2"
SETUP_NAMES = {version: "PelidrovDTF-%s-%s.exe" % (version, CPU) for version in (NEW, OLD)}
SETUP_NAMES[FOREIGN] = "PelidrovDTF-%s-%s.exe" % (FOREIGN, OTHER_CPU)
PROXY_TITLE = "Proxy Authentication"
BOX_TITLES = [ERROR_TITLE, CONFIRM_TITLE, APP_BOX_TITLE, SAVE_TITLE, PROXY_TITLE]
LOG_NAME = re.compile(r"^PelidrovDownloader-\d{8}-\d{6}-(\d+)\.log$")
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \S")
# The installer's own words, which may carry a licence key: the log gives their length only.
INSTALLER_ARGS = "/S 'two words' --key=LiCeNsE-42"
INSTALLER_WORDS = ["/S", "two words", "--key=LiCeNsE-42"]
EXIT_CODES = {0: "success", 2: "wrong arguments", 10: "catalogue not available", 11: "catalogue not verified",
              12: "no build for this machine", 20: "download failed", 21: "checksum mismatch",
              22: "not enough disk space", 30: "the installer could not be started", 40: "cancelled"}


def version_tuple(text):
    return tuple(int(part) for part in text.split("."))


class Run:
    """What one run of the program left: its exit code, its output, the files in its temporary folder,
    its working folder and its log folder, the log's text, the installer's runs and words, the server's
    requests for setup files."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return "Run(code=%r, out=%r, err=%r, temp=%r, logs=%r)\nlog:\n%s" % (
            self.code, self.out, self.err, self.temp, self.logs, self.log)


class Unattended(harness.E2ETestCase):
    """What the runs of both kinds share: the served builds, the program's runs without a display, the
    checks of a run's log."""

    def setUp(self):
        super().setUp()
        self.runs = 0

    # -- what is served ---------------------------------------------------------------------------------

    def serve(self, setup="installer", checksum="right", catalogue="builds", signature=None, query="",
              size=0, faults=(), rate=0, server=True):
        """Serves a catalogue and its setup files and starts the server (unless server is false).
        catalogue: "builds" lists NEW (with its checksum) and OLD (without one) for this machine and FOREIGN
        for the other architecture only; "foreign" lists FOREIGN alone; "not utf-8" serves a catalogue that
        arrives but cannot be read. setup: "installer" serves the
        sample installer as NEW's file, "text" a file that is no program. checksum: "right", or "wrong"
        for a checksum the served file does not have. signature: None (unsigned), "good", "tampered"
        (the catalogue altered after signing) or "missing". query: appended to NEW's link."""
        for folder in ("updates", "builds"):
            shutil.rmtree(os.path.join(self.served, folder), ignore_errors=True)
            os.makedirs(os.path.join(self.served, folder))
        data = b"#!not a program\nthe setup file of a broken mirror\n" if setup == "text" else None
        self.links, self.setup_bytes = {}, {}
        sample_size = os.path.getsize(harness.sample_path())
        for version in (NEW, OLD, FOREIGN):
            # Each build is the sample installer of a size of its own (NEW's as asked), so that the files differ.
            sizes = {NEW: size, OLD: max(size, sample_size) + 4096, FOREIGN: max(size, sample_size) + 8192}
            link, content = self.serve_setup(SETUP_NAMES[version], size=sizes[version],
                                             data=data if version == NEW else None)
            self.links[version], self.setup_bytes[version] = link, content
        self.links[NEW] += query
        self.checksum = hashlib.sha256(self.setup_bytes[NEW]).hexdigest()
        if checksum == "wrong":
            self.checksum = hashlib.sha256(b"the file the publisher built").hexdigest()
        foreign = ((version_tuple(FOREIGN), [("Full", OTHER_CPU, self.links[FOREIGN])]),)
        builds = ((version_tuple(NEW), [("Full", CPU, self.links[NEW], self.checksum)]),
                  (version_tuple(OLD), [("Full", CPU, self.links[OLD])])) + foreign
        path = self.serve_catalogue(harness.catalogue_xml(list(foreign if catalogue == "foreign" else builds)))
        if catalogue == "not utf-8":
            with open(path, "wb") as f:
                f.write(b"<SorvanticUpdater><PelidrovDTF>caf\xe9</PelidrovDTF></SorvanticUpdater>")
        if signature is not None:
            harness.sign_with_demo_key(path)
            if signature == "tampered":
                with open(path, "ab") as f:
                    f.write(b"<!-- altered after signing -->\n")
            elif signature == "missing":
                os.remove(path + ".minisig")
        if server:
            self.start_server(faults=faults, rate=rate)

    def setup_requests(self):
        """The setup files the server was asked for, by version."""
        if self.server is None:
            return []
        paths = {"/builds/" + name: version for version, name in SETUP_NAMES.items()}
        return [paths.get(path.split("?")[0], path) for _, path, _, _, _ in self.server.requests()
                if path.startswith("/builds/")]

    # -- running the program ------------------------------------------------------------------------

    def console_env(self, state):
        """The environment of a run without a display: no X server named, no proxy, folders of the test's own."""
        env = {name: value for name, value in os.environ.items()
               if name not in harness.PROXY_VARIABLES and name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env.update({
            "HOME": os.path.join(self.workdir, "home"),
            "TMPDIR": self.tmpdir,
            "XDG_STATE_HOME": state,
            "XDG_CONFIG_HOME": os.path.join(self.workdir, "config"),
            "XDG_CACHE_HOME": os.path.join(self.workdir, "cache"),
            "XDG_DATA_HOME": os.path.join(self.workdir, "data"),
            "LC_ALL": "C.UTF-8",
            "PELIDROV_SAMPLE_LOG": self.sample_log,
            # Without a display the sample returns at once; with one it would show its window this long.
            "PELIDROV_SAMPLE_SECONDS": "60",
            "LSAN_OPTIONS": ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"),
                                                   "suppressions=" + harness.LSAN_SUPPRESSIONS])),
        })
        os.makedirs(env["HOME"], exist_ok=True)
        return env

    def console(self, *args, env=None, program=None, state=None, during=None, timeout=harness.END_TIMEOUT):
        """Runs the program with these arguments and without a display; during(process), when given, is
        called while it runs. Returns the Run. state: the XDG_STATE_HOME to use (a fresh one by default)."""
        self.runs += 1
        state = state or os.path.join(self.workdir, "state-%d" % self.runs)
        cwd = os.path.join(self.workdir, "cwd-%d" % self.runs)
        os.makedirs(cwd)
        words = os.path.join(self.workdir, "installer-args-%d" % self.runs)
        full = self.console_env(state)
        full["PELIDROV_SAMPLE_ARGS"] = words
        full.update(env or {})
        process = subprocess.Popen([program or harness.program_path()] + list(args), env=full, cwd=cwd,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        self.addCleanup(harness.stop_process, process, 5.0, True)
        if during is not None:
            during(process)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            harness.stop_process(process, group=True)
            self.fail("the program did not end within %d s: %r" % (timeout, args))
        run = Run(code=process.returncode, pid=process.pid, out=out.decode("utf-8", "replace"),
                  err=err.decode("utf-8", "replace"), temp=self.leftovers(), cwd=sorted(os.listdir(cwd)),
                  log_folder=os.path.join(state, "pelidrov", "logs"), installs=harness.read_sample_log(self.sample_log),
                  setups=self.setup_requests())
        run.logs = sorted(os.listdir(run.log_folder)) if os.path.isdir(run.log_folder) else []
        logs = [name for name in run.logs if LOG_NAME.match(name)]
        run.log = ""
        if logs:
            with open(os.path.join(run.log_folder, logs[-1]), encoding="utf-8", errors="replace") as f:
                run.log = f.read()
        run.words = None
        if os.path.exists(words):
            with open(words, encoding="utf-8") as f:
                run.words = f.read().split("\n")[:-1]
        self.assertNotIn("Sanitizer", run.err, "a sanitizer finding:\n" + run.err)
        self.assertNotIn("runtime error", run.err, "undefined behaviour:\n" + run.err)
        return run

    # -- checks ---------------------------------------------------------------------------------------

    def assertLogged(self, run, code, lines=()):
        """The run wrote one log in the log folder, every line timestamped, from the version and the
        arguments to the exit code, with each of lines (patterns) in it, and never the installer's words."""
        self.assertEqual(len(run.logs), 1, "one log in the log folder: %r" % run.logs)
        match = LOG_NAME.match(run.logs[0])
        self.assertIsNotNone(match, "the log's name: %r" % run.logs[0])
        self.assertEqual(int(match.group(1)), run.pid, "the log is named by the run's process")
        rows = run.log.splitlines()
        self.assertTrue(rows, "the log is empty")
        for row in rows:
            self.assertRegex(row, LOG_LINE, "every line has its time")
        text = [row[25:] for row in rows]
        self.assertRegex(text[0], r"^PelidrovDownloader \d+\.\d+\.\d+\.\d+ on Linux ")
        self.assertRegex(text[1], r"^arguments: ")
        self.assertEqual(text[-1], "exit code %d" % code)
        for pattern in lines:
            self.assertTrue(any(re.search(pattern, row) for row in text), "no log line matches %r:\n%s"
                            % (pattern, run.log))
        for word in ("two words", "LiCeNsE"):
            self.assertNotIn(word, run.log, "the installer's words are in the log")



class WithoutDisplay(Unattended):
    """The modes that run without a window, with DISPLAY unset and no X server."""

    needs_desktop = False

    # -- the table --------------------------------------------------------------------------------------

    def test_each_mode_ends_with_its_code_its_output_its_files_and_its_log(self):
        # (name, arguments, what is served, environment, exit code, standard output (None: nothing;
        #  a function of the served links), standard error pattern (None: nothing), the installer's words
        #  per run, the setup files fetched, what stays in the temporary folder, the log's key lines)
        listed = lambda: "%s\t%s\t%s\tsha256=%s\n%s\t%s\t%s\t-\n" % (
            NEW, LISTED_CPU, self.links[NEW], self.checksum, OLD, LISTED_CPU, self.links[OLD])
        cases = [
            ("quiet installs the preselected build and ends with the installer's code",
             ["--quiet", "--installer-args", INSTALLER_ARGS], {}, {"PELIDROV_SAMPLE_EXIT": "7"},
             7, None, None, [INSTALLER_WORDS], [NEW], ["Update.xml"],
             [r"^catalogue http://127\.0\.0\.1:%d%s \(unsigned\)$" % (harness.PORT, re.escape(harness.CATALOGUE_PATH)),
              r"^chosen build %s %s$" % (re.escape(NEW), LISTED_CPU),
              r"^request #\d+: http://127\.0\.0\.1:%d/builds/%s, direct$" % (harness.PORT, re.escape(SETUP_NAMES[NEW])),
              r"^answer #\d+: 200 ", r"SHA-256 matches", r"^disk #\d+: .*enough",
              r"^installer \S+\.exe starting with arguments \(%d characters\)$" % len(INSTALLER_ARGS),
              r"^installer ended with exit code 7$", r"^removed \S+\.exe$"]),
            ("quiet resumes a broken transfer", ["--quiet"],
             {"faults": ["/builds/%s:reset-after=100000,times=1" % SETUP_NAMES[NEW]]}, {},
             0, None, None, [[]], [NEW, NEW], ["Update.xml"],
             [r"^wait #\d+: ", r"^request #\d+: \S+, direct, resuming at byte [1-9]\d*$", r"SHA-256 matches"]),
            ("quiet with a named build", ["--quiet", "--build", OLD], {}, {},
             0, None, None, [[]], [OLD], ["Update.xml"],
             [r"^chosen build %s %s$" % (re.escape(OLD), LISTED_CPU), r"^installer ended with exit code 0$"]),
            ("quiet with an unlisted build", ["--quiet", "--build", "9.9.9.9"], {}, {},
             12, None, r"build 9\.9\.9\.9 is not listed for this machine", [], [], ["Update.xml"],
             [r"^build 9\.9\.9\.9 is not listed"]),
            ("quiet with the other architecture's build", ["--quiet", "--build", FOREIGN], {}, {},
             12, None, r"build %s is not listed for this machine \(%s\)" % (re.escape(FOREIGN), LISTED_CPU),
             [], [], ["Update.xml"], []),
            ("quiet with a checksum mismatch", ["--quiet"], {"checksum": "wrong"}, {},
             21, None, r"damaged or has been altered", [], [NEW], ["Update.xml"],
             [r"SHA-256 mismatch", r"^download failed: "]),
            ("quiet with a missing file", ["--quiet"], {"faults": ["/builds/%s:status=404" % SETUP_NAMES[NEW]]}, {},
             20, None, r"404", [], [NEW], ["Update.xml"], [r"^answer #\d+: 404 ", r"^download failed: "]),
            ("quiet with the catalogue unreachable", ["--quiet"], {"server": False}, {},
             10, None, r"could not be reached", [], [], [], [r"^catalogue not available: "]),
            ("quiet with the catalogue missing", ["--quiet"], {"faults": [harness.CATALOGUE_PATH + ":status=404"]}, {},
             10, None, r"404", [], [], [], [r"^catalogue not available: "]),
            ("quiet with an installer that cannot start", ["--quiet"], {"setup": "text"}, {},
             30, None, r"the installer could not be started", [], [NEW], ["Update.xml"],
             [r"^installer \S+ starting$", r"^installer not started: ", r"^removed \S+\.exe$"]),
            ("list", ["--list"], {}, {},
             0, listed, None, [], [], ["Update.xml"], [r"^listed 2 builds for %s$" % LISTED_CPU]),
            ("list with no build for this machine", ["--list"], {"catalogue": "foreign"}, {},
             12, lambda: "", r"lists no build for this machine", [], [], ["Update.xml"], [r"^listed 0 builds"]),
            ("list with the catalogue missing", ["--list"], {"faults": [harness.CATALOGUE_PATH + ":status=404"]}, {},
             10, lambda: "", r"404", [], [], [], [r"^catalogue not available: "]),
        ]
        signed = [
            ("signed list shows the builds with a checksum only", ["--list"], {"signature": "good"}, {},
             0, lambda: "%s\t%s\t%s\tsha256=%s\n" % (NEW, LISTED_CPU, self.links[NEW], self.checksum), None,
             [], [], ["Update.xml"], [r"^signature verified$", r"\(signed\)$"]),
            ("signed quiet install", ["--quiet"], {"signature": "good"}, {},
             0, None, None, [[]], [NEW], ["Update.xml"], [r"^signature verified$", r"SHA-256 matches"]),
            ("tampered catalogue", ["--quiet"], {"signature": "tampered"}, {},
             11, None, r"could not be verified", [], [], [], [r"^signature refused: "]),
            ("catalogue without its signature", ["--list"], {"signature": "missing"}, {},
             11, lambda: "", r"could not be verified", [], [], [], [r"^signature refused: no signature"]),
        ]
        signed_program = harness.signed_program_path()
        if signed_program and os.path.exists(signed_program):
            cases += [case + (signed_program,) for case in signed]
        else:
            print("PELIDROV_E2E_SIGNED_PROGRAM names no program: the signed cases are left out")
        for name, args, served, env, code, out, err, words, setups, temp, lines, *program in cases:
            with self.run_case(case=name):
                self.serve(**served)
                run = self.console(*args, env=env, program=program[0] if program else None)
                self.assertEqual(run.code, code, run)
                self.assertEqual(run.out, out() if out else "", run)
                if err is None:
                    self.assertEqual(run.err, "", run)
                else:
                    self.assertRegex(run.err, r"^PelidrovDownloader: ")
                    self.assertRegex(run.err, err)
                self.assertEqual(len(run.installs), len(words), "the installer's runs: %r" % run)
                if words:
                    self.assertEqual(run.words, words[0], "the installer's words as the shell would split them")
                self.assertEqual(run.setups, setups, "the setup files fetched")
                self.assertEqual(run.temp, temp, "the files left in the temporary folder")
                self.assertEqual(run.cwd, [], "nothing is left in the working folder")
                self.assertLogged(run, code, lines)

    def test_help_version_and_wrong_arguments_need_no_display(self):
        # (arguments, exit code, pattern of standard output, pattern of standard error's first line)
        cases = [
            (["--help"], 0, r"^Usage: PelidrovDownloader ", None),
            (["-h"], 0, r"^Usage: PelidrovDownloader ", None),
            (["--version"], 0, r"^PelidrovDownloader \d+\.\d+\.\d+\.\d+\n$", None),
            (["--quiet", "--help"], 0, r"^Usage: ", None),
            (["--bogus"], 2, None, r'unknown argument "--bogus"'),
            (["--quiet", "--passive"], 2, None, r"exclude each other"),
            (["--quiet=yes"], 2, None, r"--quiet takes no value"),
            (["--quiet", "--quiet"], 2, None, r"given twice"),
            (["--quiet", "--build", "9.0.3"], 2, None, r"four parts"),
            (["--quiet", "--build"], 2, None, r"--build needs"),
            (["--build", NEW], 2, None, r"--build chooses the build of"),
            (["--list", "--build", NEW], 2, None, r"--list only prints"),
            (["--layout"], 2, None, r"--layout needs a folder"),
            (["--layout", "x", "--quiet", "--installer-args", "/S"], 2, None, r"installs nothing"),
            (["--quiet", "--installer-args", "/D='unclosed"], 2, None, r"quote open"),
            (["--passive", "--installer-args", "end\\"], 2, None, r"lone backslash"),
            (["--log", ""], 2, None, r"--log needs a file name"),
        ]
        for args, code, out, err in cases:
            with self.run_case(args=" ".join(args) or "(empty)"):
                run = self.console(*args)
                self.assertEqual(run.code, code, run)
                if out:
                    self.assertRegex(run.out, out)
                    self.assertEqual(run.err, "")
                else:
                    self.assertEqual(run.out, "", "a usage error prints nothing on standard output")
                    first, _, rest = run.err.partition("\n")
                    self.assertRegex(first, r"^PelidrovDownloader: .*" + err, run)
                    self.assertIn("Usage: PelidrovDownloader", rest, "the usage follows the reason")
                self.assertEqual(run.temp, [], "nothing fetched")
                self.assertEqual(run.cwd, [])
                # Every run has its log, a refused command line included, with the reason.
                self.assertLogged(run, code, [r"^wrong arguments: .*" + err] if err else [])
        usage = self.console("--help").out
        for code, words in EXIT_CODES.items():
            self.assertRegex(usage, r"\b%d %s" % (code, re.escape(words)), "--help gives exit code %d" % code)

    # -- the offline layout -------------------------------------------------------------------------------

    def test_a_layout_is_made_kept_when_it_matches_and_replaced_when_it_does_not(self):
        folder = os.path.join(self.workdir, "share", "pelidrov")  # not there yet
        target = os.path.join(folder, SETUP_NAMES[NEW])
        wrong = b"an older build, or a damaged copy"
        # (name, what is in the folder before, what is served, exit code, fetched, the file after, log lines)
        cases = [
            ("a new folder", None, {}, 0, [NEW], "new", [r"^layout \S+ written$"]),
            ("the right file already there", "new", {}, 0, [], "new", [r"already there with the right checksum; kept$"]),
            ("a wrong file there", wrong, {}, 0, [NEW], "new", [r"^layout \S+ written$"]),
            ("a wrong file there and a damaged download", wrong, {"checksum": "wrong"}, 21, [NEW], wrong,
             [r"SHA-256 mismatch"]),
            ("the named build", None, {}, 0, [OLD], "old", [r"^chosen build %s" % re.escape(OLD)]),
        ]
        for name, before, served, code, fetched, after, lines in cases:
            with self.run_case(case=name):
                self.serve(**served)
                expected = {"new": self.setup_bytes[NEW], "old": self.setup_bytes[OLD]}
                if before is None:
                    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
                elif before == "new":
                    self.assertTrue(os.path.exists(target), "the earlier case left the file")
                else:
                    with open(target, "wb") as f:
                        f.write(before)
                build = ["--build", OLD] if fetched == [OLD] else []
                run = self.console("--layout", folder, "--quiet", *build)
                self.assertEqual(run.code, code, run)
                self.assertEqual(run.setups, fetched, "the setup files fetched")
                self.assertEqual(run.installs, [], "a layout installs nothing")
                laid = os.path.join(folder, SETUP_NAMES[OLD if fetched == [OLD] else NEW])
                if code == 0:
                    self.assertEqual(run.out, laid + "\n", "the layout's file is printed")
                    self.assertEqual(run.err, "")
                else:
                    self.assertEqual(run.out, "")
                    self.assertRegex(run.err, r"damaged or has been altered")
                self.assertEqual(sorted(os.listdir(folder)), [os.path.basename(laid)], "only the layout's file")
                with open(laid, "rb") as f:
                    self.assertEqual(f.read(), expected.get(after, after))
                self.assertEqual(run.temp, ["Update.xml"])
                self.assertLogged(run, code, lines)
                if fetched == [OLD]:
                    os.remove(laid)

    def test_a_layout_folder_that_cannot_be_made_fails_before_the_download(self):
        self.serve()
        blocker = os.path.join(self.workdir, "a-file")
        with open(blocker, "w", encoding="utf-8") as f:
            f.write("not a folder")
        run = self.console("--layout", os.path.join(blocker, "layout"), "--quiet")
        self.assertEqual(run.code, 22, run)
        self.assertRegex(run.err, r"could not be made")
        self.assertEqual(run.setups, [], "nothing is downloaded for a folder that cannot be")
        self.assertLogged(run, 22, [r"^layout failed: "])

    # -- a signal -------------------------------------------------------------------------------------

    def test_a_signal_during_a_quiet_download_cancels_it_and_leaves_no_file(self):
        self.serve(size=4 * 1024 * 1024, rate=400000)

        def terminate_mid_transfer(process):
            # The log says when bytes of the setup file have arrived (the server notes a request only once
            # it has ended).
            def under_way():
                if process.poll() is not None:
                    raise AssertionError("the program ended before its download was under way")
                return re.search(r" progress #\d+: \d+% ", self.log_text(self.runs))
            harness.wait_until(under_way, harness.EVENT_TIMEOUT, "the download to be under way")
            process.send_signal(signal.SIGTERM)
            self.signalled = time.monotonic()

        run = self.console("--quiet", during=terminate_mid_transfer)
        self.assertEqual(run.code, 40, run)
        self.assertLess(time.monotonic() - self.signalled, 10, "the signal is honoured at once")
        self.assertEqual(run.installs, [], "no installer ran")
        self.assertEqual(run.temp, ["Update.xml"], "no partial setup file is left")
        self.assertLogged(run, 40, [r"^download cancelled$"])
        transfers = harness.wait_until(
            lambda: [r for r in self.server.requests() if r[1] == "/builds/" + SETUP_NAMES[NEW]],
            harness.EVENT_TIMEOUT, "the server to note the transfer's end")
        self.assertEqual([(r[3] < len(self.setup_bytes[NEW]), r[4]) for r in transfers], [(True, False)],
                         "the transfer broke off")

    def log_text(self, run_number):
        """The text of the log that run run_number is writing in its own log folder ("" before it has one)."""
        folder = os.path.join(self.workdir, "state-%d" % run_number, "pelidrov", "logs")
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                return f.read()
        return ""

    # -- the log ----------------------------------------------------------------------------------------

    def test_the_log_folder_keeps_the_newest_ten_and_leaves_other_files(self):
        self.serve()
        state = os.path.join(self.workdir, "state")
        folder = os.path.join(state, "pelidrov", "logs")
        os.makedirs(folder)
        others = ["notes.txt", "PelidrovDownloader-copy.log"]
        for other in others:
            with open(os.path.join(folder, other), "w", encoding="utf-8") as f:
                f.write("the user's own")
        pids = []
        for _ in range(12):
            run = self.console("--list", state=state)
            self.assertEqual(run.code, 0, run)
            pids.append(run.pid)
        logs = [name for name in os.listdir(folder) if LOG_NAME.match(name)]
        self.assertEqual(len(logs), 10, sorted(logs))
        kept = sorted(int(LOG_NAME.match(name).group(1)) for name in logs)
        self.assertEqual(kept, sorted(pids[2:]), "the newest ten are kept")
        for other in others:
            self.assertTrue(os.path.exists(os.path.join(folder, other)), "%s was removed" % other)

    def test_a_log_file_named_on_the_command_line_is_used_and_one_that_cannot_be_written_fails_nothing(self):
        self.serve()
        named = os.path.join(self.workdir, "logs here", "run.log")
        os.makedirs(os.path.dirname(named))
        run = self.console("--list", "--log", named)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.logs, [], "nothing in the log folder")
        with open(named, encoding="utf-8") as f:
            text = [row[25:] for row in f.read().splitlines()]
        self.assertEqual(text[1], "arguments: --list --log %s" % named)
        self.assertEqual(text[-1], "exit code 0")

        blocker = os.path.join(self.workdir, "a-file")
        with open(blocker, "w", encoding="utf-8") as f:
            f.write("not a folder")
        run = self.console("--quiet", "--log", os.path.join(blocker, "run.log"))
        self.assertEqual(run.code, 0, "a log that cannot be written fails nothing: %r" % run)
        self.assertRegex(run.err, r"^PelidrovDownloader: the run's log cannot be written \(.+\); the run goes on")
        self.assertEqual(len(run.installs), 1)

    def test_no_credential_or_token_reaches_the_log(self):
        # squid takes user names in lower case.
        user, password, token = "deploy-admin7", "SeCrEt", "SeCrEt2"
        squid = self.start_squid({user: password})
        proxy = "http://%s:%s@%s" % (user, password, squid.address)
        folder = os.path.join(self.workdir, "layout")
        for name, args in (("quiet", ["--quiet"]), ("layout", ["--layout", folder, "--quiet"])):
            with self.run_case(case=name):
                self.serve(query="?token=" + token)
                run = self.console(*args, env={"http_proxy": proxy})
                self.assertEqual(run.code, 0, run)
                self.assertLogged(run, 0, [re.escape(squid.address)])
                needles = [password, user, urllib.parse.quote(password),
                           base64.b64encode(("%s:%s" % (user, password)).encode()).decode()]
                for needle in needles:
                    self.assertNotIn(needle, run.log, "the log holds a secret")
                self.assertNotIn(token, run.log + run.out, "the link's token reached the log or the output")
                self.assertIn("token=*", run.log, "the link is logged with its query's values hidden")
                passed = [(url.split("?")[0], who) for _, status, _, url, who in squid.requests() if status == 200]
                self.assertIn((self.links[NEW].split("?")[0], user), passed, "the setup file came through the proxy")
                if name == "layout":
                    self.assertEqual(os.listdir(folder), [SETUP_NAMES[NEW]], "the layout's name has no query")


class PassiveAndWindowLayout(Unattended):
    """--passive and --layout without --quiet: the window, asking nothing and closing at the end."""

    needs_desktop = True

    def start(self, *args, sample_exit=None, **served):
        self.serve(**served)
        self.watch(BOX_TITLES + [SETUP_TITLE, MAIN_TITLE])
        self.words = os.path.join(self.workdir, "installer-args")
        if os.path.exists(self.words):
            os.remove(self.words)
        env = {"PELIDROV_SAMPLE_ARGS": self.words}
        if sample_exit is not None:
            env["PELIDROV_SAMPLE_EXIT"] = str(sample_exit)
        self.start_program(args=args, extra_env=env)
        return self.program

    def progress_page(self):
        """Waits for the progress page, which comes without any click."""
        window = self.main_window()
        return window, self.wait_state(window, lambda s: s.page == "progress", "the progress page at once")

    def assertNoQuestion(self):
        output = self.program.output_text()
        self.assertNotIn("Sanitizer", output, "a sanitizer finding:\n" + output)
        self.assertNotIn("runtime error", output, "undefined behaviour:\n" + output)
        self.watcher.stop()
        self.assertEqual([t for t in BOX_TITLES if self.watcher.seen(t)], [], "nothing was asked or shown")

    def test_passive_asks_a_proxy_for_no_login(self):
        # A proxy that wants a login nobody gave: the window would ask in its box; passive asks nothing
        # and ends saying the catalogue could not be had.
        squid = self.start_squid({"deploy-admin7": "SeCrEt"})
        self.serve()
        self.watch(BOX_TITLES + [SETUP_TITLE, MAIN_TITLE])
        self.start_program(args=["--passive"], extra_env={"http_proxy": "http://" + squid.address})
        self.assertEqual(self.program.wait_end(), 10, self.program.output_text())
        self.assertNoQuestion()
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 0)
        self.assertTrue(any(status == 407 for _, status, _, _, _ in squid.requests()), "the proxy asked for a login")

    def test_passive_starts_at_once_asks_nothing_and_ends_with_the_installers_code(self):
        self.start("--passive", "--installer-args", INSTALLER_ARGS, sample_exit=5, size=1024 * 1024, rate=1000000)
        window, state = self.progress_page()
        self.assertEqual(state.label, SETUP_NAMES[NEW])
        self.assertFalse(state.saveask, "no copy is offered")
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEqual(self.program.wait_end(), 5, self.program.output_text())
        self.assertNoQuestion()
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1)
        with open(self.words, encoding="utf-8") as f:
            self.assertEqual(f.read().split("\n")[:-1], INSTALLER_WORDS)
        self.assertOnlyCatalogueLeft()

    def test_passive_and_the_windows_layout_end_with_their_codes_without_a_box(self):
        folder = os.path.join(self.workdir, "layout")
        # (name, arguments, what is served, exit code, installer runs, whether the progress page shows)
        cases = [
            ("the cancel button", ["--passive"], {"size": 8 * 1024 * 1024, "rate": 300000}, 40, 0, True),
            ("layout", ["--layout", folder], {"size": 2 * 1024 * 1024, "rate": 1000000}, 0, 0, True),
            ("checksum mismatch", ["--passive"], {"checksum": "wrong"}, 21, 0, None),
            ("unlisted build", ["--passive", "--build", "9.9.9.9"], {}, 12, 0, None),
            ("catalogue missing", ["--passive"], {"faults": [harness.CATALOGUE_PATH + ":status=404"]}, 10, 0, None),
            ("catalogue not readable", ["--passive"], {"catalogue": "not utf-8"}, 10, 0, None),
            ("tampered catalogue", ["--passive"], {"signature": "tampered"}, 11, 0, None),
        ]
        for name, args, served, code, installs, progress in cases:
            with self.run_case(case=name):
                signed = "signature" in served
                shutil.rmtree(os.path.join(self.desktop.env["XDG_STATE_HOME"], "pelidrov", "logs"), ignore_errors=True)
                if signed and not (harness.signed_program_path() and os.path.exists(harness.signed_program_path())):
                    continue
                self.serve(**served)
                self.watch(BOX_TITLES + [SETUP_TITLE, MAIN_TITLE])
                self.start_program(args=args, path=harness.signed_program_path() if signed else None)
                if progress:
                    window, _ = self.progress_page()
                if name == "the cancel button":
                    self.wait_state(window, lambda s: 1 <= (s.gauge_percent() or 0) < 100, "a transfer under way")
                    self.desktop.click(window, *self.abort_button())
                self.assertEqual(self.program.wait_end(), code, self.program.output_text())
                self.assertNoQuestion()
                self.assertEqual(len(harness.read_sample_log(self.sample_log)), installs)
                self.assertEqual([n for n in self.leftovers() if n != "Update.xml"], [])
                if name == "layout":
                    self.assertEqual(os.listdir(folder), [SETUP_NAMES[NEW]])
                    with open(os.path.join(folder, SETUP_NAMES[NEW]), "rb") as f:
                        self.assertEqual(f.read(), self.setup_bytes[NEW])
                log_folder = os.path.join(self.desktop.env["XDG_STATE_HOME"], "pelidrov", "logs")
                logs = os.listdir(log_folder)
                self.assertEqual(len(logs), 1, logs)
                with open(os.path.join(log_folder, logs[0]), encoding="utf-8") as f:
                    self.assertTrue(f.read().endswith(" exit code %d\n" % code), "the log ends with the code")


if __name__ == "__main__":
    unittest.main()
