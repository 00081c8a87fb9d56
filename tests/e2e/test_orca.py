"""What a real screen reader says of the program: GNOME's Orca (Debian's orca) runs on the test's desktop,
whose session has an accessibility bus, with speech-dispatcher's dummy output module as its voice (there
is no sound device), and writes what it speaks to its debug output as "SPEECH OUTPUT: '...'" lines. The
program is driven with keys as a screen reader's user drives it, and the tests wait for Orca to say the
window's texts.

Optional: without Orca installed, the tests are skipped (scripts/install-deps.sh installs it)."""

import os
import pty
import re
import shutil
import subprocess
import threading
import tty
import unittest

import harness
from harness import ERROR_TITLE
from test_accessibility import LABELS, SETUP_PATH, AccessibilitySession, launch_three_builds

ORCA = shutil.which("orca")
SPEECH_DISPATCHER = shutil.which("speech-dispatcher")
DUMMY_MODULE = "/usr/lib/speech-dispatcher-modules/sd_dummy"

# One utterance in Orca's debug output: the text in quotes, then the voice Orca used ("{...}"), after
# " voice=NAME" when it is not the default one. The text may run over several lines.
UTTERANCE = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)?\{", re.S)

CHECK_BOX = "Ask to save at the end of the download"
BUTTON = "Download And Install"


def other_orcas():
    """The Orcas this user runs: Orca runs once per user and refuses to start beside another instance (the
    user's own screen reader, say). Orca names its process "orca", as /proc shows it."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(os.path.join("/proc", entry, "comm"), encoding="utf-8", errors="replace") as f:
                name = f.read().strip()
            owner = os.stat(os.path.join("/proc", entry)).st_uid
        except OSError:  # gone meanwhile
            continue
        if name == "orca" and owner == os.getuid():
            found.append(int(entry))
    return found


def utterance_text(text):
    """An utterance as words: Orca ends a phrase with a full stop and may break a long text into lines."""
    return " ".join(text.split()).rstrip(".")


class SpeechDispatcher:
    """speech-dispatcher with a configuration of its own, in the session's own runtime folder: the dummy
    output module only, on ALSA's null device. It is started here, so that Orca does not start one of its
    own that would outlive the test."""

    def __init__(self, env, workdir):
        self.env = env
        self.workdir = workdir
        self.process = None

    def start(self):
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "speech-dispatcher")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w", encoding="utf-8") as f:
            f.write('AudioOutputMethod "alsa"\n'
                    'AddModule "dummy" "sd_dummy" ""\n'
                    'DefaultModule dummy\n'
                    'LogLevel 3\n'
                    'LogDir "%s"\n' % self.workdir)
        # ALSA's default device discards what it is given.
        with open(os.path.join(self.env["HOME"], ".asoundrc"), "w", encoding="utf-8") as f:
            f.write("pcm.!default { type null }\n")
        log = open(os.path.join(self.workdir, "speech-dispatcher.out"), "wb")
        try:
            # In the foreground (-s) and never ending by itself (-t 0): stop() ends it.
            self.process = subprocess.Popen([SPEECH_DISPATCHER, "-s", "-t", "0"], env=self.env, stdout=log,
                                            stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
        finally:
            log.close()
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "speech-dispatcher", "speechd.sock")

        def listening():
            if self.process.poll() is not None:
                raise AssertionError("speech-dispatcher ended at start-up (status %s); see %s"
                                     % (self.process.returncode, os.path.join(self.workdir, "speech-dispatcher.out")))
            return os.path.exists(socket)

        harness.wait_until(listening, harness.START_TIMEOUT, "speech-dispatcher to listen")
        return self

    def stop(self):
        harness.stop_process(self.process, group=True)


class Orca:
    """Orca with its debug output on a pseudo-terminal. Orca writes that output through a buffered file,
    which a terminal makes line-buffered: what it speaks can then be waited for as it speaks it. A thread
    reads the terminal and keeps everything, also in orca-debug.log."""

    def __init__(self, env, workdir):
        self.env = env
        self.log = os.path.join(workdir, "orca-debug.log")
        self.process = None
        self._text = []
        self._lock = threading.Lock()
        self._master = None
        self._follower = None
        self._reader = None

    def start(self):
        # The terminal's other end stays open here until Orca has ended: a terminal that no one holds
        # open cannot be read.
        self._master, self._follower = pty.openpty()
        tty.setraw(self._follower)  # the bytes as Orca writes them
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.process = subprocess.Popen([ORCA, "--debug-file", os.ttyname(self._follower)], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
        return self

    def _read(self):
        with open(self.log, "wb") as copy:
            while True:
                try:
                    data = os.read(self._master, 65536)
                except OSError:  # no one holds the terminal open any more
                    return
                if not data:
                    return
                copy.write(data)
                copy.flush()
                with self._lock:
                    self._text.append(data.decode("utf-8", errors="replace"))

    def utterances(self):
        """Everything Orca has spoken so far, in order."""
        with self._lock:
            text = "".join(self._text)
        return [utterance_text(match) for match in UTTERANCE.findall(text)]

    def wait_for(self, predicate, what, after=0, timeout=harness.EVENT_TIMEOUT):
        """Waits until an utterance from index `after` on satisfies predicate; returns its index."""

        def spoken():
            if self.process.poll() is not None:
                raise AssertionError("Orca ended (status %s) while waiting for it to say %s; it said %r"
                                     % (self.process.returncode, what, self.utterances()))
            for index, text in enumerate(self.utterances()[after:], after):
                if predicate(text):
                    return index + 1  # one past it: the next wait starts there
            return None

        try:
            return harness.wait_until(spoken, timeout, "Orca to say %s" % what)
        except AssertionError as error:
            raise AssertionError("%s; it said %r" % (error, self.utterances()[after:])) from None

    def stop(self):
        # Orca says goodbye and closes its debug output; once the terminal's other end closes here
        # too, the reader ends.
        harness.stop_process(self.process, timeout=15.0, group=True)
        if self._follower is not None:
            os.close(self._follower)
            self._follower = None
        if self._reader is not None:
            self._reader.join(harness.EVENT_TIMEOUT)
        if self._master is not None:
            os.close(self._master)
            self._master = None


class OrcaSpeaks(harness.E2ETestCase):

    def setUp(self):
        if ORCA is None:
            self.skipTest("Orca (Debian's orca) is not installed; scripts/install-deps.sh installs it")
        if SPEECH_DISPATCHER is None or not os.path.exists(DUMMY_MODULE):
            self.skipTest("speech-dispatcher with its dummy output module is not installed (Debian's "
                          "speech-dispatcher, which orca depends on)")
        if other_orcas():
            self.skipTest("another Orca runs for this user, and Orca runs once per user")
        super().setUp()
        self.session = AccessibilitySession(self.desktop, self.workdir)
        self.addCleanup(self.session.stop)
        self.session.start()
        self.speech = SpeechDispatcher(self.session.env, self.workdir)
        self.addCleanup(self.speech.stop)
        self.speech.start()
        # The screen reader runs before the program starts, as on a user's desktop.
        self.orca = Orca(self.session.env, self.workdir)
        self.addCleanup(self.orca.stop)
        self.orca.start()
        self.evidence = {"orca-debug.log": self.orca.log,
                         "speech-dispatcher.log": os.path.join(self.workdir, "speech-dispatcher.log")}
        self.heard = self.orca.wait_for(lambda text: text == "Screen reader on", "that it is on",
                                        timeout=harness.START_TIMEOUT)

    def launch(self, faults=()):
        launch_three_builds(self, self.session, faults, size=256 * 1024)

    def hear(self, predicate, what, timeout=harness.EVENT_TIMEOUT):
        """Waits for Orca to say something new that satisfies predicate; returns it."""
        self.heard = self.orca.wait_for(predicate, what, after=self.heard, timeout=timeout)
        return self.orca.utterances()[self.heard - 1]

    def press(self, key):
        self.desktop.key(self.window, key)

    def hear_button(self):
        """The window opens with the focus on its button: Orca names it and says what it is."""
        said = self.hear(lambda text: text.startswith(BUTTON), "the button")
        self.assertEqual(said, BUTTON + " push button")

    def test_the_list_page_is_read_out(self):
        self.launch()
        # The window's title, when Orca hears the window become active.
        self.orca.wait_for(lambda text: text.startswith("Pelidrov DTF"), "the window's title")
        self.hear_button()

        # Into the list, then through its builds: each by its label, and whether it is checked.
        self.press("Tab")
        said = self.hear(lambda text: text.startswith("List"), "the list")
        self.assertEqual(said, "List with 3 items")
        self.press("Down")
        said = self.hear(lambda text: text.startswith(LABELS[0]), "the first build")
        self.assertEqual(said, LABELS[0] + " checked")
        self.press("Down")
        said = self.hear(lambda text: text.startswith(LABELS[1]), "the second build")
        self.assertEqual(said, LABELS[1] + " not checked")

        # The check box, and its state as it changes.
        self.press("Tab")
        said = self.hear(lambda text: text.startswith(CHECK_BOX), "the check box")
        self.assertEqual(said, CHECK_BOX + " check box not checked")
        self.press("space")
        said = self.hear(lambda text: text in ("checked", "not checked"), "the check box's new state")
        self.assertEqual(said, "checked")
        self.wait_state(self.window, lambda s: s.saveask, "the check box checked")

    def test_an_error_box_is_read_out_whole(self):
        self.launch(faults=[SETUP_PATH + ":status=404"])
        self.hear_button()
        self.press("space")

        said = self.hear(lambda text: "Error" in text, "the error box", timeout=harness.END_TIMEOUT)
        self.assertEqual(said, "alert Error")
        box = self.wait_box(ERROR_TITLE)
        shown = utterance_text(self.text_of(box))
        self.assertTrue(shown.startswith("Connection error or installation in progress"), shown)
        # The message, to the word, as the box shows it.
        self.hear(lambda text: text == shown, "the message %r" % shown)
        said = self.hear(lambda text: text.startswith("OK"), "the box's button")
        self.assertEqual(said, "OK push button")

        self.desktop.key(box, "Return")
        self.assertEndsCleanly()
        self.assertEqual(harness.read_sample_log(self.sample_log), [], "no installer ran")


if __name__ == "__main__":
    unittest.main()
