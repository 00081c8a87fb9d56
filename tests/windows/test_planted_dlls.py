"""No DLL from the program's folder: the Windows program run from a folder where a DLL has been left under
the name of a system DLL that Windows does not take from System32 by rule (a drive-by download in the
user's Downloads folder), through a whole install under Wine, must never load it.

Each planted DLL (planted/PlantedDll.c) leaves a mark beside itself when any process loads it, and
forwards every export to the system's own DLL, so that a program that loads it works on as it would on
a real attack. Before the program runs, a probe (planted/PlantProbe.c) shows that the plant, in that
folder and with these Wine settings, is loaded by an ordinary search for its name and serves the system's
functions: so the program's run without a mark is the program's doing, not a plant that cannot load.

Wine prefers its own copies of the DLLs it ships; told native-first for the planted names, it takes a
DLL from the program's folder as Windows does. version.dll and Windows' known DLLs are not planted: Wine's
own user32 loads version.dll, and Wine does not protect the known DLLs as Windows does.

Environment: as test_wine.py, and PELIDROV_PLANTED_DLLS (the folder of the planted DLLs) and
PELIDROV_PLANT_PROBE (plant-probe.exe)."""

import glob
import os
import shutil
import subprocess
import unittest

import test_wine
from test_wine import SETUP_NAME, SETUP_TITLE, harness, windows_path

# The planted names, each with a function of the system's DLL that the probe looks up through the plant.
PLANTS = [
    ("winhttp", "WinHttpOpen"),
    ("iphlpapi", "GetAdaptersInfo"),
    ("secur32", "AcquireCredentialsHandleW"),
    ("crypt32", "CertOpenStore"),
    ("bcrypt", "BCryptOpenAlgorithmProvider"),
    ("uxtheme", "OpenThemeData"),
    ("msimg32", "AlphaBlend"),
]

# As the build's wine-run.sh (no .NET or Gecko installer dialogs), and native-first for the planted names.
NATIVE_FIRST = "mscoree,mshtml=;%s=n,b" % ",".join(name for name, _ in PLANTS)

MARK_SUFFIX = ".loaded"


def native_first_env(base):
    env = dict(base)
    env.update({"WINEPREFIX": test_wine.wine_prefix(), "WINEDLLOVERRIDES": NATIVE_FIRST,
                "WINEDEBUG": os.environ.get("WINEDEBUG", "-all")})
    return env


class NativeFirstWineProgram(test_wine.WineProgram):
    """The Windows program, started with Wine told to prefer a DLL it finds over its own for the
    planted names (wine-run.sh sets overrides of its own, so Wine is called directly here)."""

    def start(self):
        env = self.program_env(native_first_env(self.desktop.env))
        out = open(self.output, "wb")
        try:
            self.process = subprocess.Popen(["wine", self.path], env=env, stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, cwd=self.cwd, start_new_session=True)
        finally:
            out.close()
        return self


class PlantedDlls(test_wine.WindowsProgram):

    def setUp(self):
        self.planted = harness.env_path("PELIDROV_PLANTED_DLLS")
        self.probe = harness.env_path("PELIDROV_PLANT_PROBE")
        if not (self.planted and self.probe and os.path.exists(self.probe)):
            self.skipTest("PELIDROV_PLANTED_DLLS and PELIDROV_PLANT_PROBE do not name the built plants and probe")
        super().setUp()
        self.folder = None

    def start_program(self, sample_seconds=2, cwd=None, path=None, extra_env=None):
        # The copy of the program in the folder of the plant, started in that folder, as the desktop's
        # file manager starts a program.
        self.program = NativeFirstWineProgram(self.desktop, self.workdir, self.tmpdir, self.sample_log,
                                              sample_seconds, cwd=self.folder, path=self.folder_program,
                                              extra_env=extra_env)
        self.addCleanup(self.program.stop)
        self.program.start()
        return self.program

    def plant(self, name):
        """A folder of its own (the user's Downloads) with a copy of the program and name.dll."""
        dll = os.path.join(self.planted, name + ".dll")
        self.assertTrue(os.path.isfile(dll), "the build made no planted %s.dll in %s" % (name, self.planted))
        self.folder = os.path.join(self.workdir, "downloads-" + name)
        os.makedirs(self.folder)
        self.folder_program = os.path.join(self.folder, os.path.basename(harness.program_path()))
        shutil.copy(harness.program_path(), self.folder_program)
        shutil.copy(dll, os.path.join(self.folder, name + ".dll"))

    def marks(self):
        """The planted DLLs' marks in the folder: {the DLL's file name: the processes that loaded it}."""
        found = {}
        for mark in glob.glob(os.path.join(self.folder, "*" + MARK_SUFFIX)):
            with open(mark, encoding="utf-8", errors="replace") as f:
                found[os.path.basename(mark)[:-len(MARK_SUFFIX)]] = f.read().splitlines()
        return found

    def assertPlantWorks(self, name, function):
        """The probe, run from the plant's folder, loads the planted DLL by its bare name, and the function
        it looks up through it is the system's. The probe and its mark are removed afterwards."""
        probe = os.path.join(self.folder, "plant-probe.exe")
        shutil.copy(self.probe, probe)
        result = subprocess.run(["wine", probe, name + ".dll", function], env=native_first_env(self.desktop.env),
                                cwd=self.folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=harness.START_TIMEOUT)
        output = result.stdout.decode("utf-8", "replace")
        self.assertEqual(result.returncode, 0, "the probe of %s.dll failed:\n%s" % (name, output))
        lines = dict(line.split(": ", 1) for line in output.splitlines() if ": " in line)
        planted = windows_path(os.path.join(self.folder, name + ".dll")).lower()
        self.assertEqual(lines.get("loaded", "").strip().lower(), planted,
                         "an ordinary search for %s.dll takes the planted one:\n%s" % (name, output))
        self.assertNotEqual(lines.get("function in", planted).strip().lower(), planted,
                            "the plant forwards %s to the system's %s.dll:\n%s" % (function, name, output))
        marks = self.marks()
        self.assertEqual(list(marks), [name + ".dll"], "the plant leaves its mark when loaded")
        self.assertTrue(all(p.lower().endswith("plant-probe.exe") for p in marks[name + ".dll"]), marks)
        os.remove(probe)
        os.remove(os.path.join(self.folder, name + ".dll" + MARK_SUFFIX))

    def test_a_dll_left_beside_the_program_is_never_loaded_through_a_whole_install(self):
        for name, function in PLANTS:
            with self.run_case(dll=name):
                self.plant(name)
                self.assertPlantWorks(name, function)
                # A whole run: the catalogue, the list, a download over HTTP, the checksum, the installer
                # and the end. Every DLL the program and its libraries use is asked for on the way.
                self.launch(size=512 * 1024)
                self.press_download()
                self.desktop.wait_window(SETUP_TITLE, timeout=harness.END_TIMEOUT, alive=self.program.process)
                self.assertEndsCleanly()
                self.assertEqual(len(self.installer_runs()), 1, "the installer ran once")
                self.assertEqual([r[1] for r in self.setup_transfers()], ["/builds/" + SETUP_NAME])
                marks = self.marks()
                self.assertEqual(marks, {}, "a DLL left beside the program was loaded (by whom): %r" % marks)


def load_tests(loader, tests, pattern):
    # Only this module's own test: the end-to-end cases it inherits run in test_wine.py.
    own = [name for name in loader.getTestCaseNames(PlantedDlls) if name in vars(PlantedDlls)]
    return unittest.TestSuite(PlantedDlls(name) for name in own)


if __name__ == "__main__":
    unittest.main()
