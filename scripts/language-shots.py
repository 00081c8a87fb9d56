#!/usr/bin/env python3
"""The README's screenshots of the program in other languages: for each of German, Russian, Japanese and
the pseudo-language, the list page, the progress page mid-download and the connection error box.

    unshare -n bash -c 'ip link set lo up; python3 scripts/language-shots.py [OUTPUT_FOLDER [LANGUAGE...]]'

Screenshots go to OUTPUT_FOLDER (default docs/) as <lang>-list-page.png, <lang>-progress-page.png and
<lang>-error-box.png, each cropped to the window with its frame; the languages are de ru ja qps unless
named. The program is the end-to-end build
(catalogue at 127.0.0.1:18431, unsigned catalogues) from build/normal; PELIDROV_E2E_PROGRAM and
PELIDROV_E2E_SAMPLE name other builds. The pieces are those of the end-to-end tests (tests/e2e/harness.py):
a 1920 x 960 Xvfb screen at 96 DPI with openbox, demo/server.py on the fixed port 18431 (hence the private
network namespace, so that a test run elsewhere on the machine is not disturbed), and the window's
published state to know when to take each shot.

Each language runs the program twice on its own virtual display:
  1. the demo catalogue and its setup files served at 750 kB/s: the list page once the first build is
     chosen, then "Download And Install" and the progress page once the gauge passes a third with a rate;
  2. a server that has no catalogue (404): the "Pelidrov Connection Error" box.
The program's language comes from LANGUAGE with the messages' locale C.UTF-8 (not "C", under which
gettext, and the program, would pass over LANGUAGE).
"""

import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.dont_write_bytecode = True

import harness  # noqa: E402  (found through the path above)

LANGUAGES = ["de", "ru", "ja", "qps"]
SETUP_SIZE = 8 * 1024 * 1024
RATE = 750000  # bytes per second: the 8 MiB transfer lasts about 11 s, its rate shown in Kb/s


def say(text):
    print("[language-shots] %s" % text, flush=True)


def find_built(name, variable):
    """The file the environment variable names, else the one of that name under build/normal."""
    named = os.environ.get(variable)
    if named:
        return named
    found = sorted(path for path in glob.glob(os.path.join(ROOT, "build", "normal", "**", name), recursive=True)
                   if os.path.isfile(path) and os.access(path, os.X_OK))
    if not found:
        sys.exit("[language-shots] no %s under build/normal (and %s is not set)" % (name, variable))
    return found[0]


# Layout measures come from the harness, at 96 DPI (scale 1).
LAYOUT = types.SimpleNamespace(s=lambda value: int(round(value)))


def download_button(client_width):
    """A point inside "Download And Install". Where a translation needs more room the window widens and
    the button, grown to its text, keeps its right edge 41 px from the window's: the harness's point is
    for the English layout, so the one used here is the same distance from the right edge."""
    x, y = harness.E2ETestCase.download_button(LAYOUT)
    english_width = 517
    return client_width - (english_width - x), y


class Run:
    """One language's runs on a desktop of its own; every process it starts is stopped by close()."""

    def __init__(self, language, program, output):
        self.language = language
        self.program_path = program
        self.output = output
        self.workdir = tempfile.mkdtemp(prefix="pelidrov-shots-%s-" % language)
        self.tmpdir = os.path.join(self.workdir, "tmp")
        self.served = os.path.join(self.workdir, "served")
        os.makedirs(self.tmpdir)
        os.makedirs(os.path.join(self.served, "updates"))
        os.makedirs(os.path.join(self.served, "builds"))
        self.desktop = harness.Desktop(self.workdir, dpi=96)
        self.server = None
        self.program = None

    def close(self):
        self.end_program()
        self.desktop.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def end_program(self):
        if self.program is not None:
            self.program.stop()
            self.program = None
        if self.server is not None:
            self.server.stop()
            self.server = None
        for name in os.listdir(self.tmpdir):
            shutil.rmtree(os.path.join(self.tmpdir, name), ignore_errors=True)

    # -- what is served -------------------------------------------------------------------------------

    def serve_demo_catalogue(self):
        """The demo's catalogue, as scripts/demo.sh serves it: every build a copy of the sample installer
        padded to SETUP_SIZE, its checksum beside its link (the server fills in {{BASE}})."""
        with open(os.path.join(ROOT, "demo", "catalogue.xml"), encoding="utf-8") as f:
            text = f.read()

        def checksum(match):
            name = match.group(1)
            path = os.path.join(self.served, "builds", name)
            if not os.path.exists(path):
                harness.make_setup_file(path, SETUP_SIZE)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            return 'Link="{{BASE}}/builds/%s" SHA256="%s"' % (name, digest)

        text = re.sub(r'Link="\{\{BASE\}\}/builds/([^"]*)" SHA256="\{\{SHA256\}\}"', checksum, text)
        with open(os.path.join(self.served, "updates", "Pelidrov-9-Minor-0.xml"), "w", encoding="utf-8") as f:
            f.write(text)

    def remove_catalogue(self):
        path = os.path.join(self.served, "updates", "Pelidrov-9-Minor-0.xml")
        if os.path.exists(path):
            os.remove(path)

    # -- the program ----------------------------------------------------------------------------------

    def start(self, rate=0):
        if not harness.port_is_free(harness.PORT):
            raise RuntimeError("something already listens on 127.0.0.1:%d; run this in a network namespace "
                               "of its own (see the top of this script)" % harness.PORT)
        self.server = harness.HttpServer(self.workdir, self.served, rate=rate).start()
        env = {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "LANGUAGE": self.language}
        self.program = harness.Program(self.desktop, self.workdir, self.tmpdir,
                                       os.path.join(self.workdir, "sample.log"), sample_seconds=30,
                                       path=self.program_path, extra_env=env).start()

    def state(self, window):
        text = self.desktop.property(window, "_PELIDROV_STATE")
        return harness.State(text) if text is not None else None

    def wait_state(self, window, predicate, what):
        last = [None]

        def check():
            if not self.program.alive():
                raise RuntimeError("the program ended while waiting for %s:\n%s" % (what, self.program.output_text()))
            state = last[0] = self.state(window)
            return state if state is not None and predicate(state) else None

        try:
            return harness.wait_until(check, harness.EVENT_TIMEOUT * 2, what, interval=0.1)
        except AssertionError as error:
            raise RuntimeError("%s; the last state: %r" % (error, last[0])) from None

    def wait_box(self):
        """The first mapped window that publishes a box's text (its title is in the program's language)."""

        def box():
            if not self.program.alive():
                raise RuntimeError("the program ended before its box:\n%s" % self.program.output_text())
            found = self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "."])
            for window in found.stdout.decode().split():
                if self.desktop.property(window, "_PELIDROV_TEXT"):
                    return int(window)
            return None

        return harness.wait_until(box, harness.START_TIMEOUT, "the program's box", interval=0.1)

    def park_pointer(self):
        """Moves the pointer to the screen's far corner, so that no button is drawn as hovered."""
        width, height = self.desktop.size
        self.desktop.run(["xdotool", "mousemove", str(width - 1), str(height - 1)], check=True)

    # -- screenshots ----------------------------------------------------------------------------------

    def frame(self, window):
        """(x, y, width, height) of the window with the window manager's frame, in screen coordinates."""
        x, y, w, h = self.desktop.geometry(window)
        left, right, top, bottom = self.desktop.frame_extents(window)
        return x - left, y - top, w + left + right, h + top + bottom

    def grab(self, window):
        """The window's frame as a PPM image (bytes)."""
        x, y, w, h = self.frame(window)
        return self.desktop.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                                 "ppm:-"], check=True).stdout

    def grab_settled(self, window):
        """The window's frame once two grabs 0.2 s apart agree: everything asked for is drawn."""
        previous = self.grab(window)
        for _ in range(100):
            time.sleep(0.2)
            current = self.grab(window)
            if current == previous:
                return current
            previous = current
        return previous

    def save(self, image, name):
        path = os.path.join(self.output, "%s-%s.png" % (self.language, name))
        # Without the PNG's date chunks, so that an unchanged picture makes an unchanged file.
        self.desktop.run(["convert", "ppm:-", "-strip", "-define", "png:exclude-chunks=date,time", path],
                         check=True, input=image)
        say("saved %s" % os.path.relpath(path))

    # -- the shots ------------------------------------------------------------------------------------

    def list_and_progress(self):
        self.serve_demo_catalogue()
        self.start(rate=RATE)
        window = self.desktop.wait_window(harness.MAIN_TITLE, harness.START_TIMEOUT, alive=self.program.process)
        self.wait_state(window, lambda s: s.page == "list" and s.count == 3 and s.checked == [0],
                        "the list with the first build chosen")
        self.park_pointer()
        self.save(self.grab_settled(window), "list-page")

        self.desktop.click(window, *download_button(self.desktop.geometry(window)[2]))
        self.park_pointer()
        state = self.wait_state(
            window,
            lambda s: s.page == "progress" and (s.gauge_percent() or 0) >= 35 and (s.gauge_rate() or 0) > 0,
            "the gauge to pass a third with a rate")
        self.save(self.grab(window), "progress-page")
        say("  gauge: %s" % state.gauge)
        self.end_program()

    def error_box(self):
        self.remove_catalogue()
        self.start()
        box = self.wait_box()
        self.park_pointer()
        self.save(self.grab_settled(box), "error-box")
        say("  box: %r" % self.desktop.property(box, "_PELIDROV_TEXT"))
        self.end_program()


def main():
    output = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs"))
    languages = sys.argv[2:] or LANGUAGES
    os.makedirs(output, exist_ok=True)
    # Copies of the built programs, so that a rebuild in build/normal meanwhile changes nothing of this run.
    keep = tempfile.mkdtemp(prefix="pelidrov-shots-bin-")
    try:
        program = os.path.join(keep, "PelidrovDownloader-e2e")
        shutil.copy2(find_built("PelidrovDownloader-e2e", "PELIDROV_E2E_PROGRAM"), program)
        sample = os.path.join(keep, "sample-setup")
        shutil.copy2(find_built("sample-setup", "PELIDROV_E2E_SAMPLE"), sample)
        os.environ["PELIDROV_E2E_SAMPLE"] = sample  # harness.make_setup_file reads it
        os.environ.setdefault("PELIDROV_E2E_SERVER", os.path.join(ROOT, "demo", "server.py"))
        for language in languages:
            say("language %s" % language)
            run = Run(language, program, output)
            try:
                run.desktop.start()
                run.list_and_progress()
                run.error_box()
            finally:
                run.close()
    finally:
        shutil.rmtree(keep, ignore_errors=True)
    say("done: %d screenshots in %s" % (3 * len(languages), os.path.relpath(output)))


if __name__ == "__main__":
    # A stop by signal still runs the clean-ups above, which end every process this script started.
    def stop(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    main()
