"""Proxies end to end, through Debian's real squid on loopback: a proxy that wants a login has the program
ask for it in its Proxy Authentication box before the main window shows, ask again after a wrong
password, and use the login for the setup file too, while no file and no window property ever holds the
password; a declined login ends the program with its cause; and the proxy that GNOME's settings name,
read by libproxy, carries the requests."""

import base64
import os
import unittest
import urllib.parse

import harness
from harness import APP_BOX_TITLE, CONFIRM_TITLE, ERROR_TITLE, MAIN_TITLE, SETUP_TITLE

CPU = "x64" if harness.machine_is_64bit() else "x86"
SETUP_NAME = "PelidrovDTF-9.0.3.21-%s.exe" % CPU
CATALOGUE_URL = "http://127.0.0.1:%d%s" % (harness.PORT, harness.CATALOGUE_PATH)
PROXY_TITLE = "Proxy Authentication"
BOX_TITLES = [ERROR_TITLE, CONFIRM_TITLE, APP_BOX_TITLE]
LOGIN_NEEDED = "Pelidrov Connection Error\n\nThe proxy server needs a user name and password."

USER = "pelidrov-user"
# As a person might choose them: with a space and punctuation, typed key by key into the box.
PASSWORD = "Right horse 7!"
WRONG_PASSWORD = "Wrong-Pa55"


def secret_forms(user, password):
    """The ways a password could be written down: as typed, URL-encoded (a proxy address with a login),
    and in Basic's "user:password" base64 (a copied request header)."""
    plain = password.encode()
    return [plain, urllib.parse.quote(password, safe="").encode(),
            base64.b64encode(("%s:%s" % (user, password)).encode())]


def files_holding(root, needles):
    """The files under root (links not followed) that contain any of the byte strings."""
    hits = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if any(needle in data for needle in needles):
                hits.append(os.path.relpath(path, root))
    return hits


class ThroughSquid(harness.E2ETestCase):

    def serve(self, rate=0):
        """Serves one build of this machine's architecture and starts the catalogue server."""
        self.link, self.setup_bytes = self.serve_setup(SETUP_NAME, size=1024 * 1024)
        self.serve_catalogue(harness.catalogue_xml([((9, 0, 3, 21), [("Full", CPU, self.link)])]))
        self.start_server(rate=rate)

    def next_box(self, answered):
        """Waits for a Proxy Authentication box other than the ones answered (each question is a window
        of its own), checks what it publishes, and returns it."""

        def fresh():
            boxes = [w for w in self.desktop.find(PROXY_TITLE) if w not in answered]
            if not boxes and not self.program.alive():
                raise AssertionError("the program ended without asking for a proxy login")
            return boxes[0] if boxes else None

        box = harness.wait_until(fresh, harness.START_TIMEOUT, "a new %r box" % PROXY_TITLE)
        self.assertEqual(self.desktop.property(box, "_PELIDROV_STATE"),
                         "page=proxy-credentials\nproxy=%s\n" % self.squid.address)
        return box

    def log_in(self, box, password, shot=None):
        """Types the user name (its field has the focus when the box opens), Tab, the password, and Return."""
        self.desktop.type_text(box, USER)
        self.desktop.key(box, "Tab")
        self.desktop.type_text(box, password)
        if shot:
            self.desktop.screenshot(shot)
        self.desktop.key(box, "Return")

    def passed(self):
        """What squid let through: (method, URL, status, user) of each request it did not refuse."""
        return [(method, url, status, user) for _, status, method, url, user in self.squid.requests()
                if status != 407]

    def refused_with_a_login(self):
        """The URLs of the requests squid refused although they carried a login."""
        return [url for _, status, _, url, user in self.squid.requests() if status == 407 and user != "-"]

    def install(self, window):
        self.wait_state(window, lambda s: s.count == 1 and s.checked == [0], "the list with the build chosen")
        self.desktop.click(window, *self.download_button())
        self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
        self.assertEndsCleanly()
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1, "the installer ran once")
        self.assertOnlyCatalogueLeft()

    # -- a proxy that wants a login -------------------------------------------------------------------

    def test_a_proxy_login_is_asked_before_the_window_asked_again_when_wrong_and_serves_the_whole_run(self):
        self.squid = self.start_squid({USER: PASSWORD})
        self.serve(rate=1000000)
        recorder = harness.WindowRecorder(self.desktop).start()
        self.addCleanup(recorder.stop)
        self.watch(BOX_TITLES + [MAIN_TITLE, PROXY_TITLE, SETUP_TITLE])
        self.start_program(extra_env={"http_proxy": "http://" + self.squid.address})

        first = self.next_box(set())
        self.assertFalse(self.watcher.seen(MAIN_TITLE), "the main window showed before the catalogue came")
        self.log_in(first, WRONG_PASSWORD,
                    shot=os.path.join(harness.shots_dir(), "proxy-authentication-96dpi.png"))
        second = self.next_box({first})
        self.assertFalse(self.watcher.seen(MAIN_TITLE), "the main window showed after a refused login")
        self.log_in(second, PASSWORD)

        self.install(self.main_window())
        recorder.stop()
        self.watcher.stop()
        self.assertEqual(recorder.windows_titled(PROXY_TITLE), sorted([first, second]),
                         "asked once more after the wrong password, and never for the setup file")
        self.assertLess(self.watcher.last(PROXY_TITLE), self.watcher.first(MAIN_TITLE),
                        "the box had gone before the main window came")
        self.assertEqual([t for t in BOX_TITLES if self.watcher.seen(t)], [], "no message box")

        # Both files came through squid under the user's login; the wrong password was tried once, on
        # the catalogue; the setup file's request carried the login from the start of the run.
        self.assertEqual(self.passed(), [("GET", CATALOGUE_URL, 200, USER), ("GET", self.link, 200, USER)])
        self.assertEqual(self.refused_with_a_login(), [CATALOGUE_URL])
        served = [(r[1], r[2], r[4]) for r in self.server.requests()]
        self.assertEqual(served, [(harness.CATALOGUE_PATH, 200, True), ("/builds/" + SETUP_NAME, 200, True)])

        # The logins lived in the program's memory alone.
        needles = secret_forms(USER, PASSWORD) + secret_forms(USER, WRONG_PASSWORD)
        self.assertEqual(files_holding(self.workdir, needles), [],
                         "files of the run (temporary folder, catalogue, XDG folders, output) hold a password")
        self.assertTrue(recorder.listings_holding("page=proxy-credentials"), "the boxes' properties were read")
        for password in (PASSWORD, WRONG_PASSWORD):
            self.assertEqual(recorder.listings_holding(password), [], "a window published a password")

    def test_a_declined_proxy_login_ends_with_its_cause(self):
        self.squid = self.start_squid({USER: PASSWORD})

        def cancel_button(box):
            # The footer's second button, at the right: 88 x 28 at 96 DPI, 18 from the edge, in a footer
            # of 52 at the bottom of the box.
            _, _, w, h = self.desktop.geometry(box)
            self.desktop.click(box, w - self.s(18 + 88 / 2), h - self.s(52 / 2))

        # (how the user answers, what is done to each box that comes, how many logins squid refused)
        cases = [
            ("Escape", [lambda box: self.desktop.key(box, "Escape")], 0),
            ("Cancel button", [cancel_button], 0),
            ("three wrong passwords", [lambda box: self.log_in(box, WRONG_PASSWORD)] * 3, 3),
        ]
        for name, answers, refusals in cases:
            with self.run_case(answer=name):
                refused_before = len(self.refused_with_a_login())
                self.serve()
                self.watch(BOX_TITLES + [MAIN_TITLE, PROXY_TITLE])
                self.start_program(extra_env={"http_proxy": "http://" + self.squid.address})
                boxes = set()
                for answer in answers:
                    box = self.next_box(boxes)
                    boxes.add(box)
                    answer(box)
                error = self.wait_box(ERROR_TITLE, timeout=harness.END_TIMEOUT)
                if name == "Escape":
                    self.desktop.screenshot(self.shot_name("login-declined"))
                self.assertEqual(self.text_of(error), LOGIN_NEEDED)
                self.answer(ERROR_TITLE, "Return")
                self.assertEndsAfterOneMessage()
                self.assertFalse(self.watcher.seen(MAIN_TITLE), "no window without a catalogue")
                self.assertEqual(self.desktop.find(PROXY_TITLE), [], "no question is left open")
                self.assertEqual(self.leftovers(), [], "nothing of the run is kept")
                self.assertEqual(self.server.requests(), [], "nothing passed the proxy")
                self.assertEqual(len(self.refused_with_a_login()) - refused_before, refusals,
                                 "each typed login was tried once; a declined question sent none")

    # -- the desktop's proxy settings -----------------------------------------------------------------

    def test_the_proxy_in_gnomes_settings_carries_the_requests(self):
        self.squid = self.start_squid()
        # GNOME's settings through GSettings' file back end, in this test's own configuration folder.
        settings = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "keyfile"), "w", encoding="utf-8") as f:
            f.write("[system/proxy]\nmode='manual'\n"
                    # GNOME's default list sends 127.0.0.0/8 direct, where the catalogue server is.
                    "ignore-hosts=@as []\n\n"
                    "[system/proxy/http]\nhost='127.0.0.1'\nport=%d\n" % self.squid.port)
        gnome = {"GSETTINGS_BACKEND": "keyfile", "DESKTOP_SESSION": "gnome", "XDG_CURRENT_DESKTOP": "GNOME"}
        # Nothing listens there: a request that took the variable's proxy would fail.
        elsewhere = "http://127.0.0.1:%d" % harness.free_port()
        cases = [
            ("no proxy variable", {}),
            ("a variable naming another proxy", {"http_proxy": elsewhere, "HTTP_PROXY": elsewhere}),
        ]
        for name, variables in cases:
            with self.run_case(case=name):
                passed_before = len(self.passed())
                self.serve()
                self.watch(BOX_TITLES + [PROXY_TITLE])
                self.start_program(extra_env=dict(gnome, **variables))
                self.install(self.main_window())
                self.watcher.stop()
                self.assertEqual([t for t in BOX_TITLES + [PROXY_TITLE] if self.watcher.seen(t)], [])
                self.assertEqual(self.passed()[passed_before:],
                                 [("GET", CATALOGUE_URL, 200, "-"), ("GET", self.link, 200, "-")],
                                 "both requests went through the proxy GNOME names")
                self.assertEqual([r[1] for r in self.server.requests()],
                                 [harness.CATALOGUE_PATH, "/builds/" + SETUP_NAME])


if __name__ == "__main__":
    unittest.main()
