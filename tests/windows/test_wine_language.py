"""The Windows program's language under Wine: Wine tells a Windows program the user's preferred UI
languages from LANG, and the program shows its window, its boxes and its log in the first one it has a
catalogue for. The real PelidrovDownloader.exe runs on Xvfb against demo/server.py as in test_wine.py;
the expected texts are read from po/<code>.po with gettext's own tools at test time.

Under Wine the program's published state (_PELIDROV_STATE, _PELIDROV_TEXT) is a property of its Windows
window, which X tools cannot read: a small Windows program, built here with the build's C compiler, reads
it from inside the Wine prefix. Wine takes the language from the C library's locale, so the test compiles
the locales it starts the program in into a folder of its own (LOCPATH) rather than relying on the
machine's.

Environment as for test_wine.py, and PELIDROV_WINE_CC (the build's C compiler for Windows)."""

import gettext
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import harness  # noqa: E402
import test_wine  # noqa: E402
from harness import MAIN_TITLE  # noqa: E402

PO_DIR = os.path.join(harness.SOURCE_ROOT, "po")
# The product's names are never translated.
PRODUCT_LABEL = "Pelidrov Downloader"

# window_text.exe X-WINDOW PROPERTY OUT: writes the text that the property PROPERTY of the Windows window
# behind the X window X-WINDOW (winex11 notes that one as the window's "__wine_x11_whole_window") names to
# the file OUT. The text lives in the program's own memory, so it is read from there. Exit codes: 2 no such
# window, 3 no such property (yet), 4 to 6 the text could not be read or written.
WINDOW_TEXT_SOURCE = r"""
#include <windows.h>
#include <wchar.h>

static HWND found;
static ULONG_PTR wanted;

static BOOL CALLBACK Match(HWND hwnd, LPARAM unused) {
    (void)unused;
    if ((ULONG_PTR)GetPropW(hwnd, L"__wine_x11_whole_window") != wanted) return TRUE;
    found = hwnd;
    return FALSE;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 1;
    wanted = (ULONG_PTR)wcstoull(argv[1], NULL, 10);
    EnumWindows(Match, 0);
    if (found == NULL) return 2;
    const char* text = (const char*)GetPropW(found, argv[2]);
    if (text == NULL) return 3;
    DWORD pid = 0;
    GetWindowThreadProcessId(found, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_READ, FALSE, pid);
    if (process == NULL) return 4;
    HANDLE out = CreateFileW(argv[3], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) return 5;
    /* Up to the terminating null, a page at a time: the text may end just before unmapped memory. */
    for (;;) {
        char chunk[4096];
        SIZE_T want = sizeof chunk - ((ULONG_PTR)text % sizeof chunk), got = 0, length = 0;
        DWORD written = 0;
        if (!ReadProcessMemory(process, text, chunk, want, &got) || got == 0) return 6;
        while (length < got && chunk[length] != '\0') ++length;
        if (!WriteFile(out, chunk, (DWORD)length, &written, NULL) || written != length) return 6;
        if (length < got) break;
        text += got;
    }
    CloseHandle(out);
    CloseHandle(process);
    return 0;
}
"""

# The locales the program is started in, as LANG names them, by the glibc locale source they are built from.
LOCALES = {"de_DE.UTF-8": "de_DE", "ja_JP.UTF-8": "ja_JP", "en_US.UTF-8": "en_US"}


def shown_caption(caption):
    """A caption as the program shows it: "&&" is a "&", "&x" an underlined x."""
    shown = []
    i = 0
    while i < len(caption):
        if caption[i] == "&" and i + 1 < len(caption):
            i += 1
        shown.append(caption[i])
        i += 1
    return "".join(shown)


def catalogue(code, folder):
    """The translations of po/<code>.po as gettext compiles them (translated, not fuzzy, checked)."""
    mo = os.path.join(folder, code + ".mo")
    subprocess.run(["msgfmt", "--check", "-o", mo, os.path.join(PO_DIR, code + ".po")], check=True,
                   stdin=subprocess.DEVNULL, timeout=harness.EVENT_TIMEOUT)
    with open(mo, "rb") as f:
        return gettext.GNUTranslations(f)


class WindowsLanguage(test_wine.WindowsProgram):

    @classmethod
    def setUpClass(cls):
        cls.tools = None
        if not (test_wine.wine_run() and os.path.exists(test_wine.wine_run())):
            return  # every test skips
        cls.tools = tempfile.mkdtemp(prefix="pelidrov-language-")
        try:
            compiler = harness.env_path("PELIDROV_WINE_CC")
            if not compiler:
                raise AssertionError("PELIDROV_WINE_CC does not name the build's C compiler for Windows")
            source = os.path.join(cls.tools, "window_text.c")
            with open(source, "w", encoding="utf-8") as f:
                f.write(WINDOW_TEXT_SOURCE)
            cls.window_text = os.path.join(cls.tools, "window_text.exe")
            subprocess.run([compiler, "-O1", "-municode", "-static-libgcc", "-o", cls.window_text, source],
                           check=True, stdin=subprocess.DEVNULL, timeout=120)
            cls.locales = os.path.join(cls.tools, "locales")
            os.makedirs(cls.locales)
            for name, definition in LOCALES.items():
                subprocess.run(["localedef", "-i", definition, "-f", "UTF-8", os.path.join(cls.locales, name)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120)
                if not os.path.exists(os.path.join(cls.locales, name, "LC_MESSAGES")):
                    raise AssertionError("localedef could not build the locale %s" % name)
        except BaseException:
            shutil.rmtree(cls.tools, ignore_errors=True)
            raise
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        if cls.tools:
            shutil.rmtree(cls.tools, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.log_folders = self.run_log_folders()
        self.clear_logs()
        self.addCleanup(self.clear_logs)

    # -- the program's language and its published texts ------------------------------------------------

    def language_env(self, lang):
        """The program's environment for LANG=lang alone: no other locale variable outweighs it."""
        env = {name: None for name in self.desktop.env if name.startswith("LC_") or name == "LANGUAGE"}
        env.update({"LANG": lang, "LOCPATH": self.locales})
        return env

    def translations(self, code):
        if code == "en":
            return gettext.NullTranslations()
        return catalogue(code, self.workdir)

    def window_property(self, window, name):
        """The text the program's window behind X window `window` publishes as property name, or None."""
        out = os.path.join(self.workdir, "window-text.out")
        if os.path.exists(out):
            os.remove(out)
        code = subprocess.run([test_wine.wine_run(), self.window_text, str(window), name, test_wine.windows_path(out)],
                              env=self.desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=harness.EVENT_TIMEOUT).returncode
        if code in (2, 3):
            return None
        self.assertEqual(code, 0, "window_text.exe could not read %s of window %d" % (name, window))
        with open(out, "rb") as f:
            return f.read().decode("utf-8")

    def state(self, window):
        text = self.window_property(window, "_PELIDROV_STATE")
        return harness.State(text) if text is not None else None

    def text_of(self, window):
        return self.window_property(window, "_PELIDROV_TEXT")

    @staticmethod
    def texts(state):
        """The texts of the page shown, in the order they are drawn."""
        return [harness.unescape_state_field(line[len("text="):]) for line in state.text.splitlines()
                if line.startswith("text=")]

    # -- the run's log ---------------------------------------------------------------------------------

    def run_log_folders(self):
        """%LOCALAPPDATA%\\Pelidrov\\Logs, however an earlier run spelled "Pelidrov"."""
        local = os.path.join(os.path.dirname(self.temp), "AppData", "Local")
        return [os.path.join(folder, "Logs") for folder in glob.glob(os.path.join(local, "*"))
                if os.path.basename(folder).lower() == "pelidrov"]

    def clear_logs(self):
        for folder in self.run_log_folders():
            shutil.rmtree(folder, ignore_errors=True)

    def run_logs(self):
        texts = []
        for folder in self.run_log_folders():
            for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    texts.append(f.read())
        return texts

    # -- the checks ------------------------------------------------------------------------------------

    def check_list_page(self, lang, code, shot=None):
        """Starts the program with LANG=lang and checks that its list page is in the language code, in the
        catalogue's words, and that the run's log names the language."""
        tr = self.translations(code)
        download = shown_caption(tr.gettext("Download And Install"))
        ask = shown_caption(tr.gettext("Ask to save at the end of the download"))
        if code != "en":
            # Otherwise an English window would pass too.
            self.assertNotEqual(download, "Download And Install", "po/%s.po translates the button" % code)
            self.assertNotEqual(ask, "Ask to save at the end of the download", "po/%s.po translates the box" % code)

        self.launch(extra_env=self.language_env(lang))
        state = self.wait_state(self.window, lambda s: s.page == "list" and s.count >= 1, "the list page")
        self.assertEqual(state.fields.get("lang"), code, "the language chosen for LANG=%s: %r" % (lang, state))
        self.assertEqual(self.texts(state), [download, PRODUCT_LABEL, ask], state.text)
        if shot:
            self.keep_shot(shot)
        self.desktop.key(self.window, "alt+F4")
        self.assertEndsCleanly()
        logs = self.run_logs()
        self.assertEqual(len(logs), 1, "one run's log")
        self.assertRegex(logs[0], re.compile(r"^\S+ language %s$" % re.escape(code), re.M))

    def test_german_from_lang_de(self):
        self.check_list_page("de_DE.UTF-8", "de", shot="windows-list-page-de.png")

    def test_japanese_from_lang_ja(self):
        self.check_list_page("ja_JP.UTF-8", "ja", shot="windows-list-page-ja.png")

    def test_english_from_lang_en(self):
        self.check_list_page("en_US.UTF-8", "en")

    def test_a_connection_error_is_told_in_german(self):
        # The catalogue is not found: the program's first and only window is its error box.
        tr = self.translations("de")
        title = tr.gettext("Error")
        error = tr.gettext("Pelidrov Connection Error")
        self.assertNotEqual(title, "Error", "po/de.po translates the box's title")
        self.assertNotEqual(error, "Pelidrov Connection Error", "po/de.po translates the message")
        self.start_server(faults=[harness.CATALOGUE_PATH + ":status=404"])
        self.watch([title, MAIN_TITLE])
        self.start_program(extra_env=self.language_env("de_DE.UTF-8"))
        box = self.wait_box(title, timeout=harness.START_TIMEOUT)
        text = harness.wait_until(lambda: self.text_of(box), harness.EVENT_TIMEOUT, "the box's text")
        self.assertTrue(text.startswith(error), "the box says %r" % text)
        self.desktop.key(box, "Return")
        self.assertEndsCleanly()
        self.watcher.stop()
        self.assertEqual(self.watcher.appearances(title), 1, "exactly one message")
        self.assertFalse(self.watcher.seen(MAIN_TITLE), "no list without a catalogue")
        self.assertEqual([r[2] for r in self.server.requests() if r[1] == harness.CATALOGUE_PATH], [404])


def load_tests(loader, tests, pattern):
    """This module's own tests only, not the ones WindowsLanguage inherits from test_wine.py."""
    names = [name for name in loader.getTestCaseNames(WindowsLanguage) if name in vars(WindowsLanguage)]
    return unittest.TestSuite(WindowsLanguage(name) for name in names)


if __name__ == "__main__":
    unittest.main()
