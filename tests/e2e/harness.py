"""End-to-end harness: a virtual X display with a window manager, the loopback HTTP server of the demo,
and the real program, driven with synthetic input and read through the state its windows publish.

Paths come from the environment (CTest sets them):
  PELIDROV_E2E_PROGRAM   the program built against 127.0.0.1:18431
  PELIDROV_E2E_SIGNED_PROGRAM  the same program built with the demo key: it reads signed catalogues only
  PELIDROV_E2E_SAMPLE    the sample setup program
  PELIDROV_E2E_SERVER    demo/server.py
  PELIDROV_E2E_SHOTS     folder for screenshots (failures and the ones kept for review)

The program's environment names no proxy and no desktop session unless a test sets one: the program
asks for its proxy by these variables (through libproxy), and the tests' servers are on loopback.

Every wait here waits for a condition with a generous time-out; nothing sleeps a fixed time where a
condition can be waited for.
"""

import contextlib
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
LSAN_SUPPRESSIONS = os.path.join(SOURCE_ROOT, "tests", "support", "lsan-x11.supp")

PORT = 18431  # the port the e2e build of the program asks for its catalogue
CATALOGUE_PATH = "/updates/Pelidrov-9-Minor-0.xml"

MAIN_TITLE = "Pelidrov DTF"
SETUP_TITLE = "Pelidrov DTF Setup"
ERROR_TITLE = "Error"
CONFIRM_TITLE = "Confirm"
APP_BOX_TITLE = "PelidrovDownloader"
SAVE_TITLE = "Save As"

# Generous limits: the suite also runs under sanitizers on a shared two-core machine.
START_TIMEOUT = 60.0
EVENT_TIMEOUT = 30.0
END_TIMEOUT = 60.0
POLL = 0.05


def env_path(name, default=None):
    value = os.environ.get(name)
    if value:
        return value
    return default


def program_path():
    return env_path("PELIDROV_E2E_PROGRAM")


def signed_program_path():
    return env_path("PELIDROV_E2E_SIGNED_PROGRAM")


DEMO_SECRET_KEY = os.path.join(SOURCE_ROOT, "demo", "demo-key.sec")


def sign_with_demo_key(path, trusted_comment=None):
    """Signs the file with the real minisign tool and the demo key, as a publisher does; the signature goes
    to path + ".minisig". Without a trusted comment, minisign writes its own (timestamp and file name)."""
    args = ["minisign", "-S", "-s", DEMO_SECRET_KEY, "-m", path, "-x", path + ".minisig"]
    if trusted_comment is not None:
        args += ["-t", trusted_comment]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=EVENT_TIMEOUT)
    return path + ".minisig"


def sample_path():
    return env_path("PELIDROV_E2E_SAMPLE")


def server_script():
    return env_path("PELIDROV_E2E_SERVER", os.path.join(SOURCE_ROOT, "demo", "server.py"))


def shots_dir():
    path = env_path("PELIDROV_E2E_SHOTS", os.path.join(tempfile.gettempdir(), "pelidrov-e2e-shots"))
    os.makedirs(path, exist_ok=True)
    return path


# Variables by which the program, through libproxy and libcurl, would send its requests to a proxy or
# read a desktop's proxy settings: none of the machine's may reach the program under test.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "FTP_PROXY",
                   "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "XDG_CURRENT_DESKTOP",
                   "GSETTINGS_BACKEND", "PX_CONFIG_ORDER")


def exact(title):
    """An xdotool name pattern that matches exactly this title."""
    return "^" + re.escape(title) + "$"


def wait_until(condition, timeout, what, interval=POLL):
    """Calls condition() until it returns a true value, which is returned; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# --- reading what xprop prints ---------------------------------------------------------------------

_ESCAPES = {"n": b"\n", "t": b"\t", "r": b"\r", "\\": b"\\", '"': b'"', "'": b"'", "a": b"\a",
            "b": b"\b", "f": b"\f", "v": b"\v", "e": b"\x1b"}


def decode_xprop_string(text):
    """Turns the quoted value that xprop prints for a string property back into its text. xprop escapes
    control characters and quotes C-style and, in a non-UTF-8 locale, other bytes as octal."""
    text = text.strip()
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        text = text[1:-1]
    out = bytearray()
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt in "01234567":
                j = i + 1
                while j < len(text) and j < i + 4 and text[j] in "01234567":
                    j += 1
                out.append(int(text[i + 1:j], 8) & 0xFF)
                i = j
                continue
            if nxt in _ESCAPES:
                out += _ESCAPES[nxt]
                i += 2
                continue
            out += nxt.encode("utf-8")
            i += 2
            continue
        out += ch.encode("utf-8")
        i += 1
    return out.decode("utf-8", errors="replace")


def parse_xprop_output(output, name):
    """The text of property `name` in xprop's output, or None when the window has no such property."""
    for line in output.splitlines():
        match = re.match(r"^%s(\([^)]*\))?\s*=\s?(.*)$" % re.escape(name), line)
        if match:
            value = match.group(2)
            # A multi-part string property prints as "a", "b": join the parts.
            parts = re.findall(r'"((?:[^"\\]|\\.)*)"', value)
            if not parts:
                return "" if value.strip() == "" else value.strip()
            return "".join(decode_xprop_string('"%s"' % part) for part in parts)
    return None


def unescape_state_field(text):
    """Undoes the escapes of a published text: \\\\, \\t, \\n, \\r and \\xHH."""
    out = []
    i = 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt == "x" and i + 3 < len(text):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}.get(nxt, nxt))
            i += 2
            continue
        out.append(text[i])
        i += 1
    return "".join(out)


class State:
    """The main window's published state (_PELIDROV_STATE)."""

    def __init__(self, text):
        self.text = text
        self.fields = {}
        self.items = []  # (checked, enabled, label)
        for line in text.splitlines():
            key, sep, value = line.partition("=")
            if not sep:
                continue
            if key == "item":
                parts = value.split("\t", 3)
                if len(parts) == 4:
                    self.items.append((parts[1] == "1", parts[2] == "1", unescape_state_field(parts[3])))
            else:
                self.fields[key] = unescape_state_field(value)

    page = property(lambda self: self.fields.get("page"))
    label = property(lambda self: self.fields.get("label"))
    gauge = property(lambda self: self.fields.get("gauge"))

    @property
    def count(self):
        return int(self.fields.get("items", "-1"))

    @property
    def selected(self):
        return int(self.fields.get("selected", "-2"))

    @property
    def saveask(self):
        return self.fields.get("saveask") == "1"

    @property
    def labels(self):
        return [label for _, _, label in self.items]

    @property
    def checked(self):
        return [i for i, (checked, _, _) in enumerate(self.items) if checked]

    @property
    def enabled(self):
        return [i for i, (_, enabled, _) in enumerate(self.items) if enabled]

    def gauge_percent(self):
        match = re.match(r"^(\d+)%", self.gauge or "")
        return int(match.group(1)) if match else None

    def gauge_rate(self):
        """The rate the gauge shows in bytes per second, or None."""
        match = re.search(r"\[(Kb|Mb)/s (\d+)[.,](\d\d)\]$", self.gauge or "")
        if not match:
            return None
        number = int(match.group(2)) + int(match.group(3)) / 100.0
        return number * (1024 if match.group(1) == "Kb" else 1000000)

    def __repr__(self):
        return "State(%r)" % self.text


# --- processes -------------------------------------------------------------------------------------

def stop_process(process, timeout=5.0, group=False):
    """Ends a process this harness started: SIGTERM, then SIGKILL after timeout. With group, the whole
    process group that it leads (it was started in a session of its own)."""
    if process is None or process.poll() is not None:
        if group and process is not None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        return

    def send(sig):
        try:
            if group:
                os.killpg(process.pid, sig)
            else:
                process.send_signal(sig)
        except (ProcessLookupError, PermissionError):
            pass

    send(signal.SIGTERM)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        process.wait(timeout)
    if group:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


class Desktop:
    """Xvfb with openbox. dpi is the screen's resolution; xft_dpi, when given, is merged into the
    resource database as Xft.dpi."""

    # Xvfb gives the screen whole millimetres; at 1920 x 960 both 96 and 192 DPI come out exact.
    def __init__(self, workdir, dpi=96, xft_dpi=None, size=(1920, 960)):
        self.workdir = workdir
        self.dpi = dpi
        self.xft_dpi = xft_dpi
        self.size = size
        self.display = None
        self.xvfb = None
        self.wm = None
        self.env = None

    def start(self):
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % self.size,
                 "-dpi", str(self.dpi), "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        finally:
            os.close(write_fd)
            log.close()
        number = b""
        deadline = time.monotonic() + START_TIMEOUT
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.xvfb.poll() is not None:
                    raise RuntimeError("Xvfb did not start; see %s" % os.path.join(self.workdir, "xvfb.log"))
                byte = pipe.read(1)
                if not byte:
                    raise RuntimeError("Xvfb closed its display pipe; see %s" % os.path.join(self.workdir, "xvfb.log"))
                number += byte
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": self.display,
            "XDG_CONFIG_HOME": os.path.join(self.workdir, "config"),
            "XDG_CACHE_HOME": os.path.join(self.workdir, "cache"),
            "XDG_DATA_HOME": os.path.join(self.workdir, "data"),
            "XDG_STATE_HOME": os.path.join(self.workdir, "state"),
            # A home of its own: the save dialog opens in its Downloads folder, never in the real one.
            "HOME": os.path.join(self.workdir, "home"),
            "LC_ALL": "C.UTF-8",
        })
        self.env.pop("XAUTHORITY", None)
        for name in PROXY_VARIABLES:
            self.env.pop(name, None)
        os.makedirs(self.env["HOME"], exist_ok=True)
        # In a sanitizer build, the X and font libraries keep caches until exit that LeakSanitizer would
        # count as leaks; they are suppressed by name, so that a leak of the program's own still fails.
        if "suppressions" not in self.env.get("LSAN_OPTIONS", ""):
            self.env["LSAN_OPTIONS"] = ":".join(filter(None, [self.env.get("LSAN_OPTIONS"),
                                                              "suppressions=" + LSAN_SUPPRESSIONS]))
        if self.xft_dpi is not None:
            subprocess.run(["xrdb", "-merge"], input=("Xft.dpi: %s\n" % self.xft_dpi).encode(),
                           env=self.env, check=True, timeout=EVENT_TIMEOUT)
        # openbox announces itself on the root window early in its start-up, but maps new windows only
        # once it runs its event loop; its start-up command runs just before that, so the file it
        # touches says the window manager is ready.
        wm_ready = os.path.join(self.workdir, "openbox.ready")
        wm_log = open(os.path.join(self.workdir, "openbox.log"), "wb")
        try:
            self.wm = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + shlex.quote(wm_ready)],
                                       env=self.env, stdout=wm_log, stderr=wm_log, stdin=subprocess.DEVNULL)
        finally:
            wm_log.close()

        def wm_running():
            if self.wm.poll() is not None:
                raise RuntimeError("openbox ended at start-up; see %s" % os.path.join(self.workdir, "openbox.log"))
            return os.path.exists(wm_ready) and "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK")

        wait_until(wm_running, START_TIMEOUT, "the window manager to run")

    def stop(self):
        stop_process(self.wm)
        stop_process(self.xvfb)

    # -- queries ----------------------------------------------------------------------------------

    def run(self, args, check=False, timeout=EVENT_TIMEOUT, input=None):
        return subprocess.run(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=check, timeout=timeout, input=input)

    def xprop_root(self, name):
        return self.run(["xprop", "-root", name]).stdout.decode("utf-8", errors="replace")

    def find(self, title, visible=True):
        """Ids of the windows with exactly this title (mapped ones only when visible)."""
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", exact(title)]
        result = self.run(args)
        return [int(token) for token in result.stdout.split()]

    def visible_titles(self, titles):
        """Which of the titles belong to mapped windows right now (one query for all)."""
        pattern = "^(" + "|".join(re.escape(t) for t in titles) + ")$"
        result = self.run(["xdotool", "search", "--onlyvisible", "--name", pattern, "getwindowname", "%@"])
        return set(result.stdout.decode("utf-8", errors="replace").splitlines()) & set(titles)

    def wait_window(self, title, timeout=EVENT_TIMEOUT, alive=None):
        """Waits until a mapped window with exactly this title exists; returns its id. alive, when given,
        is a process that must not end meanwhile."""

        def found():
            ids = self.find(title)
            if ids:
                return ids[0]
            if alive is not None and alive.poll() is not None:
                raise AssertionError("the program ended (status %s) while waiting for the window %r"
                                     % (alive.returncode, title))
            return None

        return wait_until(found, timeout, "a window titled %r" % title)

    def wait_no_window(self, title, timeout=EVENT_TIMEOUT):
        wait_until(lambda: not self.find(title), timeout, "the window %r to go" % title)

    def property(self, window, name):
        result = self.run(["xprop", "-id", str(window), name])
        if result.returncode != 0:
            return None
        return parse_xprop_output(result.stdout.decode("utf-8", errors="replace"), name)

    def geometry(self, window):
        """(x, y, width, height) of the window's client area in screen coordinates."""
        out = self.run(["xwininfo", "-id", str(window)], check=True).stdout.decode()
        values = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            match = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(label), out, re.M)
            values[key] = int(match.group(1))
        return values["x"], values["y"], values["w"], values["h"]

    def frame_extents(self, window):
        """(left, right, top, bottom) of the window manager's frame around the window."""
        text = self.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"]).stdout.decode()
        match = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", text)
        if not match:
            raise AssertionError("the window manager gives no frame extents for window %d: %r" % (window, text))
        return tuple(int(v) for v in match.groups())

    # -- input ------------------------------------------------------------------------------------

    def activate(self, window):
        """Makes the window the active one, so that keys go to it."""

        def active():
            self.run(["xdotool", "windowactivate", str(window)])
            # Both the window manager's idea (the active window) and the X input focus, which is
            # where typed keys go, must name the window.
            manager = self.run(["xdotool", "getactivewindow"]).stdout.strip()
            focus = self.run(["xdotool", "getwindowfocus", "-f"]).stdout.strip()
            return manager == focus == str(window).encode()

        wait_until(active, EVENT_TIMEOUT, "window %d to become active" % window, interval=0.2)

    def click(self, window, x, y, button=1, repeat=1):
        """Clicks at client coordinates (x, y) of the window."""
        self.run(["xdotool", "mousemove", "--window", str(window), str(int(x)), str(int(y)),
                  "click", "--repeat", str(repeat), "--delay", "80", str(button)], check=True)

    def click_screen(self, x, y, button=1):
        self.run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", str(button)], check=True)

    def key(self, window, *keys):
        """Activates the window and presses the keys (xdotool key names, e.g. "alt+F4")."""
        self.activate(window)
        self.run(["xdotool", "key", "--clearmodifiers", "--delay", "60"] + list(keys), check=True)

    def type_text(self, window, text):
        self.activate(window)
        self.run(["xdotool", "type", "--delay", "20", text], check=True)

    def close_button(self, window):
        """Clicks the close button that the window manager draws at the right end of the title bar."""
        x, y, w, h = self.geometry(window)
        left, right, top, bottom = self.frame_extents(window)
        # openbox's default layout ends the title bar with the close button: a square as high as the
        # bar less its padding, flush with the frame's right edge less the same padding.
        button_x = x + w + right - (top // 2 + 1)
        button_y = y - top + top // 2
        self.click_screen(button_x, button_y)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.run(["import", "-window", "root", path], timeout=EVENT_TIMEOUT)
        return path


class BackgroundLook:
    """Looks at the desktop from a background thread every period seconds until stopped: the part the
    window watcher and the window recorder share. Subclasses look in _look(), under self._lock where
    they keep what they saw."""

    def __init__(self, desktop, period):
        self.desktop = desktop
        self.period = period
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(EVENT_TIMEOUT)

    def _run(self):
        while not self._stop.is_set():
            self._look()
            self._stop.wait(self.period)

    def _look(self):
        raise NotImplementedError


class WindowWatcher(BackgroundLook):
    """Notes, from a background thread, when each of a set of window titles was first and last seen
    mapped, so that a test can tell what appeared before what, and whether a box flashed by."""

    def __init__(self, desktop, titles):
        super().__init__(desktop, POLL)
        self.titles = list(titles)
        self.first_seen = {}
        self.last_seen = {}
        self.count_seen = {}
        self._previous = set()

    def _look(self):
        try:
            seen = self.desktop.visible_titles(self.titles)
        except (subprocess.SubprocessError, OSError):
            seen = self._previous  # a failed query tells nothing new
        now = time.monotonic()
        with self._lock:
            for title in seen:
                self.first_seen.setdefault(title, now)
                self.last_seen[title] = now
                if title not in self._previous:
                    self.count_seen[title] = self.count_seen.get(title, 0) + 1
            self._previous = seen

    def seen(self, title):
        with self._lock:
            return title in self.first_seen

    def first(self, title):
        with self._lock:
            return self.first_seen.get(title)

    def last(self, title):
        with self._lock:
            return self.last_seen.get(title)

    def appearances(self, title):
        with self._lock:
            return self.count_seen.get(title, 0)


class WindowRecorder(BackgroundLook):
    """Reads, from a background thread, every property of every mapped window that has a name, so that a
    test can tell what any window ever published, and which distinct windows bore a title (a box that
    closes and opens again within one look is still two windows)."""

    def __init__(self, desktop, period=0.1):
        super().__init__(desktop, period)
        self._titles = {}  # window id -> title
        self._texts = set()  # every distinct xprop listing seen

    def _look(self):
        try:
            found = self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "."])
            for window in found.stdout.decode().split():
                listing = self.desktop.run(["xprop", "-id", window])
                if listing.returncode != 0:
                    continue  # gone meanwhile
                text = listing.stdout.decode("utf-8", errors="replace")
                title = parse_xprop_output(text, "WM_NAME")
                with self._lock:
                    self._texts.add(text)
                    if title is not None:
                        self._titles[int(window)] = title
        except (subprocess.SubprocessError, OSError):
            pass  # a failed look tells nothing; the next one will

    def windows_titled(self, title):
        with self._lock:
            return sorted(w for w, t in self._titles.items() if t == title)

    def listings_holding(self, needle):
        """The property listings seen that hold needle, as xprop prints it or within a published text."""
        with self._lock:
            texts = list(self._texts)
        hits = []
        for text in texts:
            published = [parse_xprop_output(text, name) or "" for name in ("_PELIDROV_STATE", "_PELIDROV_TEXT")]
            if needle in text or any(needle in unescape_state_field(value) for value in published):
                hits.append(text)
        return hits


class HttpServer:
    """demo/server.py on 127.0.0.1:PORT serving root."""

    def __init__(self, workdir, root, faults=(), rate=0, port=PORT):
        self.workdir = workdir
        self.root = root
        self.faults = list(faults)
        self.rate = rate
        self.port = port
        self.process = None
        self.log = os.path.join(workdir, "requests.log")
        self.base = "http://127.0.0.1:%d" % port

    def start(self):
        ready = os.path.join(self.workdir, "server.ready")
        if os.path.exists(ready):
            os.remove(ready)
        args = [sys.executable, "-B", server_script(), "--port", str(self.port), "--root", self.root,
                "--rate", str(self.rate), "--ready-file", ready, "--log", self.log]
        for fault in self.faults:
            args += ["--fault", fault]
        out = open(os.path.join(self.workdir, "server.out"), "wb")
        try:
            self.process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        finally:
            out.close()

        def ready_or_failed():
            if os.path.exists(ready):
                return True
            if self.process.poll() is not None:
                with open(os.path.join(self.workdir, "server.out"), encoding="utf-8", errors="replace") as f:
                    raise AssertionError("the HTTP server did not start: %s" % f.read().strip())
            return False

        wait_until(ready_or_failed, START_TIMEOUT, "the HTTP server to listen")
        return self

    def stop(self):
        stop_process(self.process)

    def requests(self):
        """The answered requests: (method, path, status, bytes sent, complete)."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            rows = []
            for line in f:
                method, path, status, sent, complete = line.split()
                rows.append((method, path, int(status), int(sent), complete == "1"))
            return rows


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.settimeout(1.0)
        return probe.connect_ex(("127.0.0.1", port)) != 0


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


SQUID = "/usr/sbin/squid"
SQUID_BASIC_AUTH = "/usr/lib/squid/basic_ncsa_auth"


class Squid:
    """Debian's squid on a free port of 127.0.0.1, with a configuration of its own: no cache, every file
    in a folder of its own (configuration, pid, logs, password file), and, when users are given
    ({name: password}), a login required of every client, checked by squid's own Basic helper against
    a password file. Run as root, squid works as the "proxy" user, which then owns that folder."""

    _count = 0

    def __init__(self, users=None):
        self.users = dict(users or {})
        self.process = None
        self.port = None
        self.folder = None
        Squid._count += 1
        # squid names its shared memory after its service name: one of its own, so that two squids (or
        # the leftovers of a killed one) never meet.
        self.service = "pelidrove2e%d%d" % (os.getpid(), Squid._count)

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    @property
    def access_log(self):
        return os.path.join(self.folder, "access.log")

    def start(self):
        if not os.path.exists(SQUID):
            raise AssertionError("squid is not installed (%s); scripts/install-deps.sh installs it" % SQUID)
        self.folder = tempfile.mkdtemp(prefix="pelidrov-squid-")
        self.port = free_port()
        lines = [
            "http_port 127.0.0.1:%d" % self.port,
            "pid_filename %s" % os.path.join(self.folder, "squid.pid"),
            "cache_log %s" % os.path.join(self.folder, "cache.log"),
            "access_log stdio:%s squid" % self.access_log,
            "cache_store_log none",
            "cache deny all",
            "cache_mem 0 MB",
            "coredump_dir %s" % self.folder,
            "pinger_enable off",
            "shutdown_lifetime 0 seconds",
        ]
        if os.geteuid() == 0:
            # squid refuses to work as root; as root it switches to this user, which must reach its files.
            lines.append("cache_effective_user proxy")
        if self.users:
            passwords = os.path.join(self.folder, "passwd")
            with open(passwords, "w", encoding="utf-8") as f:
                for name, password in self.users.items():
                    # The password goes to openssl on its input, never on a command line.
                    hashed = subprocess.run(["openssl", "passwd", "-apr1", "-stdin"], input=password.encode(),
                                            stdout=subprocess.PIPE, check=True, timeout=EVENT_TIMEOUT)
                    f.write("%s:%s\n" % (name, hashed.stdout.decode().strip()))
            lines += [
                "auth_param basic program %s %s" % (SQUID_BASIC_AUTH, passwords),
                "auth_param basic realm Pelidrov test proxy",
                "acl login proxy_auth REQUIRED",
                "http_access allow localhost login",
            ]
        else:
            lines.append("http_access allow localhost")
        lines.append("http_access deny all")
        config = os.path.join(self.folder, "squid.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        if os.geteuid() == 0:
            user = pwd.getpwnam("proxy")
            for name in [""] + os.listdir(self.folder):
                os.chown(os.path.join(self.folder, name), user.pw_uid, user.pw_gid)
        out = open(os.path.join(self.folder, "squid.out"), "wb")
        try:
            self.process = subprocess.Popen([SQUID, "-N", "-n", self.service, "-f", config, "-d", "1"],
                                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        finally:
            out.close()

        # squid notes in its log when it accepts connections; asking the port instead would put a
        # request of the harness's own into the access log.
        def listening():
            if self.process.poll() is not None:
                raise AssertionError("squid ended at start-up:\n%s" % self.output())
            return "Accepting HTTP Socket connections" in self.output()

        wait_until(listening, START_TIMEOUT, "squid to listen")
        return self

    def output(self):
        text = ""
        for name in ("squid.out", "cache.log"):
            try:
                with open(os.path.join(self.folder, name), encoding="utf-8", errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def requests(self):
        """What squid's access log holds: (squid's result code, status, method, URL, user or "-")."""
        if not os.path.exists(self.access_log):
            return []
        rows = []
        with open(self.access_log, encoding="utf-8", errors="replace") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 8:
                    code, _, status = fields[3].partition("/")
                    rows.append((code, int(status), fields[5], fields[6], fields[7]))
        return rows

    def stop(self):
        stop_process(self.process, timeout=10.0)
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        # A squid that had to be killed leaves its shared memory; the names are this squid's alone.
        for name in os.listdir("/dev/shm") if os.path.isdir("/dev/shm") else []:
            if name.startswith(self.service + "-"):
                try:
                    os.remove(os.path.join("/dev/shm", name))
                except OSError:
                    pass


class Program:
    """The program under test, in a session of its own so that its installer can be cleaned up too."""

    def __init__(self, desktop, workdir, tmpdir, sample_log, sample_seconds=2, extra_env=None, cwd=None, path=None,
                 args=()):
        self.desktop = desktop
        self.path = path or program_path()
        self.args = list(args)
        self.cwd = cwd or workdir
        self.workdir = workdir
        self.tmpdir = tmpdir
        self.sample_log = sample_log
        self.sample_seconds = sample_seconds
        self.extra_env = extra_env or {}
        self.process = None
        self.ended_at = None
        self.output = os.path.join(workdir, "program.out")

    def start(self):
        env = dict(self.desktop.env)
        env.update({
            "TMPDIR": self.tmpdir,
            "PELIDROV_SAMPLE_LOG": self.sample_log,
            "PELIDROV_SAMPLE_SECONDS": str(self.sample_seconds),
        })
        env.update(self.extra_env)
        out = open(self.output, "wb")
        try:
            self.process = subprocess.Popen([self.path] + self.args, env=env, stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, cwd=self.cwd, start_new_session=True)
        finally:
            out.close()
        return self

    def alive(self):
        return self.process.poll() is None

    def wait_end(self, timeout=END_TIMEOUT, on_end=None):
        """Waits for the program to end; on_end() is called the moment its end is seen. Returns the
        exit status."""

        def ended():
            if self.process.poll() is None:
                return False
            self.ended_at = time.monotonic()
            if on_end is not None:
                on_end()
            return True

        wait_until(ended, timeout, "the program to end")
        return self.process.returncode

    def stop(self):
        stop_process(self.process, group=True)

    def output_text(self):
        try:
            with open(self.output, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""


def read_sample_log(path):
    """The sample installer's runs: (start ms, end ms, argument count)."""
    if not os.path.exists(path):
        return []
    runs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            word, start, end, argc = line.split()
            if word == "ran":
                runs.append((int(start), int(end), int(argc)))
    return runs


def make_setup_file(path, size):
    """A servable setup file: the sample installer, padded with zero bytes to size (an executable
    ignores what follows its image)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(sample_path(), path)
    current = os.path.getsize(path)
    if size > current:
        with open(path, "ab") as f:
            f.write(b"\0" * (size - current))
    return path


def catalogue_xml(versions, product="PelidrovDTF", root="SorvanticUpdater"):
    """A catalogue: versions is a list of ((major, minor, release, build), [(edition, cpu, link)]); an
    edition may carry a fourth item, its SHA256 attribute."""
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<%s>" % root, "  <%s>" % product]
    for (major, minor, release, build), editions in versions:
        lines.append('    <Version Major="%d" Minor="%d" Release="%d" Build="%d">' % (major, minor, release, build))
        for edition, cpu, link, *checksum in editions:
            extra = ''.join(' SHA256="%s"' % value for value in checksum)
            lines.append('      <%s CPU="%s" Link="%s"%s/>' % (edition, cpu, link, extra))
        lines.append("    </Version>")
    lines += ["  </%s>" % product, "</%s>" % root, ""]
    return "\n".join(lines)


def machine_is_64bit():
    return os.uname().machine in ("x86_64", "amd64")


class E2ETestCase(unittest.TestCase):
    """One desktop per test; a server and the program on demand; everything cleaned up; a screenshot of
    the screen and the program's output kept when a test fails."""

    dpi = 96
    xft_dpi = None
    needs_program = True
    # Tests of the modes that run without a window start no X server: the program must not need one.
    needs_desktop = True

    def __init__(self, methodName="runTest"):
        super().__init__(methodName)
        method = getattr(self, methodName, None)
        if method is not None and callable(method):
            # Keep a screenshot and the logs of a failing test while its desktop still runs (the
            # clean-ups that stop it come after). Bound as a method, so that the loader still sees one.
            def guarded(this, *args, **kwargs):
                try:
                    return method(*args, **kwargs)
                except unittest.SkipTest:
                    raise
                except BaseException:
                    this.keep_evidence("failure")
                    raise
            setattr(self, methodName, types.MethodType(guarded, self))

    def setUp(self):
        if self.needs_program and not (program_path() and os.path.exists(program_path())):
            self.skipTest("PELIDROV_E2E_PROGRAM does not name a built program")
        if not (sample_path() and os.path.exists(sample_path())):
            self.skipTest("PELIDROV_E2E_SAMPLE does not name the built sample setup program")
        self.workdir = tempfile.mkdtemp(prefix="pelidrov-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.tmpdir = os.path.join(self.workdir, "tmp")
        self.served = os.path.join(self.workdir, "served")
        os.makedirs(self.tmpdir)
        os.makedirs(os.path.join(self.served, "updates"))
        os.makedirs(os.path.join(self.served, "builds"))
        self.sample_log = os.path.join(self.workdir, "sample.log")
        self.server = None
        self.program = None
        self.desktop = Desktop(self.workdir, dpi=self.dpi, xft_dpi=self.xft_dpi)
        if self.needs_desktop:
            self.addCleanup(self.desktop.stop)
            self.desktop.start()
        self.scale = (self.xft_dpi or self.dpi) / 96.0

    # -- evidence -----------------------------------------------------------------------------------

    # Further files kept beside a failure's screenshot, by the name they are kept under.
    evidence = {}

    def shot_name(self, suffix):
        name = self.id().split(".", 1)[-1].replace(".", "-")
        return os.path.join(shots_dir(), "%s-%s.png" % (name, suffix))

    def keep_evidence(self, suffix):
        try:
            if self.desktop is not None and self.desktop.display:
                self.desktop.screenshot(self.shot_name(suffix))
        except Exception:  # evidence is a help, never a second failure
            pass
        try:
            with open(self.shot_name(suffix)[:-4] + "-windows.txt", "w", encoding="utf-8") as notes:
                run = self.desktop.run
                notes.write("active: %s" % run(["xdotool", "getactivewindow", "getwindowname"]).stdout.decode())
                notes.write("focus: %s" % run(["xdotool", "getwindowfocus", "-f", "getwindowname"]).stdout.decode())
                notes.write("mapped:\n%s" % run(["xdotool", "search", "--onlyvisible", "--name", ".",
                                                  "getwindowname", "%@"]).stdout.decode())
                if self.program is not None:
                    notes.write("program running: %s\n" % self.program.alive())
        except Exception:
            pass
        try:
            for name in ("program.out", "server.out", "requests.log", "sample.log", "openbox.log"):
                source = os.path.join(self.workdir, name)
                if os.path.exists(source):
                    shutil.copyfile(source, self.shot_name(suffix)[:-4] + "-" + name)
            for label, source in self.evidence.items():
                if os.path.exists(source):
                    shutil.copyfile(source, self.shot_name(suffix)[:-4] + "-" + label)
        except Exception:
            pass

    # -- set-up helpers ---------------------------------------------------------------------------

    def serve_catalogue(self, content):
        """Puts the catalogue (text, or bytes as they are) where the program fetches it; returns its path."""
        data = content.encode("utf-8") if isinstance(content, str) else content
        path = os.path.join(self.served, "updates", "Pelidrov-9-Minor-0.xml")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def serve_setup(self, name, size=0, data=None):
        """Serves a setup file under /builds/name: the sample installer padded to size, or the given bytes.
        Returns its link and its bytes."""
        path = os.path.join(self.served, "builds", name)
        if data is None:
            make_setup_file(path, size)
        else:
            with open(path, "wb") as f:
                f.write(data)
        with open(path, "rb") as f:
            content = f.read()
        return "http://127.0.0.1:%d/builds/%s" % (PORT, name), content

    def start_server(self, faults=(), rate=0):
        if not port_is_free(PORT):
            self.fail("something already listens on 127.0.0.1:%d; the end-to-end tests need that port" % PORT)
        self.server = HttpServer(self.workdir, self.served, faults=faults, rate=rate)
        self.addCleanup(self.server.stop)
        self.server.start()
        return self.server

    def start_squid(self, users=None):
        """Starts a squid of this test's own (see Squid); its logs are kept with a failure's evidence."""
        squid = Squid(users)
        self.addCleanup(squid.stop)
        squid.start()
        self.evidence = dict(self.evidence, **{"squid-access.log": squid.access_log,
                                               "squid-cache.log": os.path.join(squid.folder, "cache.log")})
        return squid

    def start_program(self, sample_seconds=2, cwd=None, path=None, extra_env=None, args=()):
        self.program = Program(self.desktop, self.workdir, self.tmpdir, self.sample_log, sample_seconds, cwd=cwd,
                               path=path, extra_env=extra_env, args=args)
        self.addCleanup(self.program.stop)
        self.program.start()
        return self.program

    @contextlib.contextmanager
    def run_case(self, **params):
        """One of several runs of the program on this test's desktop, as a sub-test named by params: a
        failing run leaves its evidence under the params' values, and every run ends with reset_run, so
        that the next one starts afresh."""
        label = "-".join(str(value).replace(" ", "-") for value in params.values())
        with self.subTest(**params):
            try:
                yield
            except BaseException:
                self.keep_evidence(label)
                raise
            finally:
                self.reset_run()

    def reset_run(self):
        """Ends this run's program, server and watcher and removes what they left behind."""
        if self.program is not None:
            self.program.stop()
        if self.server is not None:
            self.server.stop()
        if self.watcher is not None:
            self.watcher.stop()
        for name in os.listdir(self.tmpdir):
            shutil.rmtree(os.path.join(self.tmpdir, name), ignore_errors=True)
        if os.path.exists(self.sample_log):
            os.remove(self.sample_log)
        if self.server is not None and os.path.exists(self.server.log):
            os.remove(self.server.log)

    # -- the program's windows ------------------------------------------------------------------------

    def main_window(self, timeout=START_TIMEOUT):
        return self.desktop.wait_window(MAIN_TITLE, timeout, alive=self.program.process)

    def state(self, window):
        text = self.desktop.property(window, "_PELIDROV_STATE")
        return State(text) if text is not None else None

    def wait_state(self, window, predicate, what, timeout=EVENT_TIMEOUT):
        last = [None]

        def check():
            state = self.state(window)
            last[0] = state
            if state is not None and predicate(state):
                return state
            if self.program is not None and not self.program.alive():
                raise AssertionError("the program ended while waiting for %s; last state %r" % (what, last[0]))
            return None

        try:
            return wait_until(check, timeout, what, interval=0.1)
        except AssertionError as error:
            raise AssertionError("%s; last state %r" % (error, last[0])) from None

    def text_of(self, window):
        return self.desktop.property(window, "_PELIDROV_TEXT")

    def wait_box(self, title, timeout=EVENT_TIMEOUT):
        return self.desktop.wait_window(title, timeout, alive=self.program.process)

    watcher = None

    def watch(self, titles):
        """Starts noting when windows with these titles come and go (see WindowWatcher)."""
        self.watcher = WindowWatcher(self.desktop, titles).start()
        self.addCleanup(self.watcher.stop)
        return self.watcher

    def answer(self, title, key, timeout=EVENT_TIMEOUT):
        """Waits for the message box titled title, lets the watcher (if any) note it, so that its count
        is exact, answers it with key and returns its text."""
        box = self.wait_box(title, timeout=timeout)
        if self.watcher is not None:
            wait_until(lambda: self.watcher.seen(title), EVENT_TIMEOUT, "the watcher to note %r" % title)
        text = self.text_of(box)
        self.desktop.key(box, key)
        return text

    def s(self, value):
        """A layout measure at 96 DPI scaled to the screen's."""
        return int(round(value * self.scale))

    # Layout of the main window at 96 DPI (client coordinates).
    LIST_X, LIST_Y, LIST_W, LIST_H = 32, 63, 444, 184
    ITEM_H = 30

    def item_checkbox(self, index):
        # The middle of the 16 px check glyph at the item's leading edge.
        return (self.s(self.LIST_X + 1 + 8), self.s(self.LIST_Y + 1 + self.ITEM_H * index + self.ITEM_H / 2))

    def item_text(self, index):
        return (self.s(self.LIST_X + 200), self.s(self.LIST_Y + 1 + self.ITEM_H * index + self.ITEM_H / 2))

    def saveask_box(self):
        return (self.s(32 + 8), self.s(271 + 8))

    def download_button(self):
        return (self.s(355 + 121 / 2), self.s(263 + 34 / 2))

    def abort_button(self):
        return (self.s(419 + 75 / 2), self.s(212 + 48 / 2))

    # -- checks ---------------------------------------------------------------------------------------

    def leftovers(self):
        """The files the program left in its temporary directory."""
        folder = os.path.join(self.tmpdir, "pelidrov-%d" % os.getuid())
        if not os.path.isdir(folder):
            return []
        return sorted(os.listdir(folder))

    def assertEndsAfterOneMessage(self, title=ERROR_TITLE):
        """The program ends cleanly, having shown the message titled title exactly once and run no
        installer (the watcher noted the boxes)."""
        self.assertEndsCleanly()
        self.watcher.stop()
        self.assertEqual(self.watcher.appearances(title), 1, "exactly one message")
        self.assertFalse(self.watcher.seen(SETUP_TITLE), "no installer ran")
        self.assertEqual(read_sample_log(self.sample_log), [])

    def assertOnlyCatalogueLeft(self):
        left = [name for name in self.leftovers() if name != "Update.xml"]
        self.assertEqual(left, [], "the program left files in its temporary directory")

    def assertEndsCleanly(self, timeout=END_TIMEOUT, on_end=None):
        status = self.program.wait_end(timeout, on_end)
        output = self.program.output_text()
        self.assertNotIn("Sanitizer", output, "the program reported a sanitizer finding:\n" + output)
        self.assertNotIn("runtime error", output, "the program reported undefined behaviour:\n" + output)
        self.assertEqual(status, 0, "the program ended with status %s; its output:\n%s" % (status, output))
