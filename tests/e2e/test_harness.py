"""Checks of the end-to-end tools themselves: the loopback server's files and faults, the squid proxy,
the sample installer, and the reading of the properties the program's windows publish. The program tests rely on
each of these doing what it says."""

import base64
import http.client
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import harness


class XpropParsing(unittest.TestCase):
    def test_values_come_back_as_published(self):
        cases = [
            # (xprop's line, the text it stands for)
            ('_S(UTF8_STRING) = "page=list\\nitems=1\\nitem=0\\t1\\t1\\tPelidrov x64 V 9.0.2.15"',
             "page=list\nitems=1\nitem=0\t1\t1\tPelidrov x64 V 9.0.2.15"),
            ('_S(UTF8_STRING) = "a\\"b\\\\c"', 'a"b\\c'),
            ('_S(UTF8_STRING) = "caf\\303\\251 \\342\\200\\246"', "caf\u00e9 \u2026"),  # octal in the C locale
            ('_S(UTF8_STRING) = "café …"', "caf\u00e9 \u2026"),
            ('_S(UTF8_STRING) = ', ""),
            ('_S = "plain"', "plain"),
            ('_S(STRING) = "one", "two"', "onetwo"),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(harness.parse_xprop_output("OTHER = 1\n" + line + "\n", "_S"), expected)

    def test_missing_property_is_none(self):
        self.assertIsNone(harness.parse_xprop_output("_S:  not found.\n", "_S"))
        self.assertIsNone(harness.parse_xprop_output("_SX(UTF8_STRING) = \"x\"\n", "_S"))

    def test_state_fields(self):
        state = harness.State("page=progress\nitems=2\nitem=0\t1\t1\tPelidrov x64 V 9.0.3.21\n"
                              "item=1\t0\t0\tPelidrov x64 V 9.0.1.7\nselected=-1\nsaveask=1\n"
                              "label=setup.exe\ngauge=45% Downloading [Kb/s 12.34]")
        self.assertEqual(state.page, "progress")
        self.assertEqual(state.count, 2)
        self.assertEqual(state.labels, ["Pelidrov x64 V 9.0.3.21", "Pelidrov x64 V 9.0.1.7"])
        self.assertEqual(state.checked, [0])
        self.assertEqual(state.enabled, [0])
        self.assertEqual(state.selected, -1)
        self.assertTrue(state.saveask)
        self.assertEqual(state.label, "setup.exe")
        self.assertEqual(state.gauge_percent(), 45)
        self.assertAlmostEqual(state.gauge_rate(), 12.34 * 1024)
        self.assertAlmostEqual(harness.State("gauge=3% Downloading [Mb/s 1,50]").gauge_rate(), 1500000)
        self.assertIsNone(harness.State("gauge=0% Downloading").gauge_rate())


class ServerFaults(unittest.TestCase):
    """demo/server.py on a free port, checked with a plain HTTP client."""

    SIZE = 200000

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="pelidrov-server-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.workdir]))
        self.root = os.path.join(self.workdir, "root")
        os.makedirs(os.path.join(self.root, "builds"))
        os.makedirs(os.path.join(self.root, "updates"))
        self.data = bytes((i * 7 + 3) % 256 for i in range(self.SIZE))
        for name in ("plain.exe", "reset.exe", "nolength.exe", "stall.exe", "slow.exe", "chunked.exe", "once.exe"):
            with open(os.path.join(self.root, "builds", name), "wb") as f:
                f.write(self.data)
        with open(os.path.join(self.root, "updates", "c.xml"), "w") as f:
            f.write('<a Link="{{BASE}}/builds/plain.exe"/>')
        with open(os.path.join(self.workdir, "secret.txt"), "w") as f:
            f.write("outside the root")
        self.server = harness.HttpServer(self.workdir, self.root, port=0, faults=[
            "/builds/reset.exe:reset-after=5000",
            "/builds/gone.exe:status=500",
            "/builds/nolength.exe:no-length",
            "/builds/stall.exe:stall=2,stall-after=1000",
            "/builds/slow.exe:rate=100000",
            "/builds/chunked.exe:chunked",
            "/builds/once.exe:status=503,times=1",
        ])
        self.server.start()
        self.addCleanup(self.server.stop)
        with open(os.path.join(self.workdir, "server.ready")) as f:
            word, base = f.read().split()
        self.assertEqual(word, "ready")
        self.assertTrue(base.startswith("http://127.0.0.1:"), base)
        self.base = base
        self.port = int(base.rsplit(":", 1)[1])

    def get(self, path, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        self.addCleanup(connection.close)
        connection.request("GET", path, headers=headers or {})
        return connection.getresponse()

    def test_serves_files_and_fills_in_its_address(self):
        response = self.get("/builds/plain.exe")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Length"), str(self.SIZE))
        self.assertEqual(response.read(), self.data)
        response = self.get("/updates/c.xml")
        self.assertEqual(response.read().decode(), '<a Link="%s/builds/plain.exe"/>' % self.base)
        self.assertIn(("GET", "/builds/plain.exe", 200, self.SIZE, True), self.server.requests())

    def test_missing_files_and_paths_outside_the_root_are_not_found(self):
        for path in ("/builds/none.exe", "/../secret.txt", "/%2e%2e/secret.txt", "/builds"):
            with self.subTest(path=path):
                response = self.get(path)
                self.assertEqual(response.status, 404)
                self.assertNotIn(b"outside the root", response.read())

    def test_status_fault(self):
        response = self.get("/builds/gone.exe")
        self.assertEqual(response.status, 500)
        self.assertNotEqual(response.read(), self.data)

    def test_reset_fault_cuts_the_body_short(self):
        response = self.get("/builds/reset.exe")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Length"), str(self.SIZE))
        received = b""
        with self.assertRaises((http.client.IncompleteRead, ConnectionResetError)):
            while True:
                chunk = response.read1(65536) if hasattr(response, "read1") else response.read(65536)
                if not chunk:
                    raise http.client.IncompleteRead(received)
                received += chunk
        self.assertLessEqual(len(received), 5000)
        self.assertEqual(received, self.data[:len(received)])

    def test_no_length_fault_omits_the_size(self):
        response = self.get("/builds/nolength.exe")
        self.assertEqual(response.status, 200)
        self.assertIsNone(response.getheader("Content-Length"))
        self.assertIsNone(response.getheader("Transfer-Encoding"))
        self.assertEqual(response.read(), self.data)

    def test_chunked_fault_sends_chunks_without_a_size(self):
        response = self.get("/builds/chunked.exe")
        self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
        self.assertIsNone(response.getheader("Content-Length"))
        self.assertEqual(response.read(), self.data)  # http.client needs the final chunk to end the read

    def test_ranges_are_honoured_while_the_file_is_the_same(self):
        whole = self.get("/builds/plain.exe")
        etag, modified = whole.getheader("ETag"), whole.getheader("Last-Modified")
        whole.read()
        self.assertTrue(etag.startswith('"'), etag)
        cases = [
            ("no If-Range", {"Range": "bytes=1000-"}, 206),
            ("ETag", {"Range": "bytes=1000-", "If-Range": etag}, 206),
            ("Last-Modified", {"Range": "bytes=1000-", "If-Range": modified}, 206),
            ("file changed", {"Range": "bytes=1000-", "If-Range": '"another"'}, 200),
        ]
        for name, headers, status in cases:
            with self.subTest(case=name):
                response = self.get("/builds/plain.exe", headers)
                self.assertEqual(response.status, status)
                if status == 206:
                    self.assertEqual(response.getheader("Content-Range"), "bytes 1000-%d/%d" % (self.SIZE - 1, self.SIZE))
                    self.assertEqual(response.read(), self.data[1000:])
                else:
                    self.assertEqual(response.read(), self.data)

    def test_times_limits_a_fault_to_the_first_requests(self):
        self.assertEqual(self.get("/builds/once.exe").status, 503)
        response = self.get("/builds/once.exe")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.read(), self.data)

    def test_stall_fault_pauses_after_the_first_bytes(self):
        response = self.get("/builds/stall.exe")
        first = response.read(1000)
        paused_from = time.monotonic()
        rest = response.read()
        self.assertGreaterEqual(time.monotonic() - paused_from, 1.5)
        self.assertEqual(first + rest, self.data)

    def test_rate_limits_the_transfer(self):
        started = time.monotonic()
        self.assertEqual(self.get("/builds/slow.exe").read(), self.data)
        # 200000 bytes at 100000 bytes per second cannot arrive in much less than two seconds.
        self.assertGreaterEqual(time.monotonic() - started, 1.5)

    def test_terminates_cleanly_on_sigterm_even_mid_transfer(self):
        response = self.get("/builds/slow.exe")
        response.read(1000)
        self.server.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.server.process.wait(harness.END_TIMEOUT), 0)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()

    def test_listens_on_loopback_only(self):
        listening = []
        with open("/proc/net/tcp") as table:
            for line in table.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, port = local.split(":")
                if int(port, 16) == self.port and state == "0A":
                    listening.append(address)
        self.assertEqual(listening, ["0100007F"])  # 127.0.0.1, and nowhere else

    def test_rejects_bad_faults(self):
        for fault in ("builds/x.exe:status=500", "/x:status=99", "/x:colour=red"):
            with self.subTest(fault=fault):
                result = subprocess.run([sys.executable, "-B", harness.server_script(), "--port", "0", "--root",
                                         self.root, "--fault", fault], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, timeout=harness.END_TIMEOUT)
                self.assertEqual(result.returncode, 2)
                self.assertNotIn(b"ready", result.stdout)


class SampleInstaller(harness.E2ETestCase):
    """The stand-in installer that the program starts."""

    needs_program = False

    def run_sample(self, env, timeout=harness.END_TIMEOUT):
        full = dict(self.desktop.env)
        full.update({"PELIDROV_SAMPLE_LOG": self.sample_log})
        full.update(env)
        for key in [k for k, v in full.items() if v is None]:
            del full[key]
        return subprocess.Popen([harness.sample_path()], env=full, stdin=subprocess.DEVNULL)

    def test_shows_its_window_for_the_set_time_and_logs_the_run(self):
        process = self.run_sample({"PELIDROV_SAMPLE_SECONDS": "2"})
        self.addCleanup(harness.stop_process, process)
        window = self.desktop.wait_window(harness.SETUP_TITLE, alive=process)
        x, y, w, h = self.desktop.geometry(window)
        self.assertGreater(w, 100)
        self.assertGreater(h, 50)
        self.assertEqual(process.wait(harness.END_TIMEOUT), 0)
        runs = harness.read_sample_log(self.sample_log)
        self.assertEqual(len(runs), 1)
        start, end, argc = runs[0]
        self.assertEqual(argc, 0)
        self.assertGreaterEqual(end - start, 1900)

    def test_counts_its_arguments(self):
        full = dict(self.desktop.env, PELIDROV_SAMPLE_LOG=self.sample_log, PELIDROV_SAMPLE_SECONDS="0")
        subprocess.run([harness.sample_path(), "a", "b c"], env=full, timeout=harness.END_TIMEOUT, check=True)
        self.assertEqual([run[2] for run in harness.read_sample_log(self.sample_log)], [2])

    def test_writes_its_arguments_and_ends_with_the_code_it_is_told(self):
        words = os.path.join(self.workdir, "words")
        # (display, PELIDROV_SAMPLE_EXIT, arguments, exit code)
        cases = [
            (None, "7", ["/S", "two words"], 7),
            (self.desktop.display, "3", [], 3),
            (None, "255", ["x"], 255),
            (None, "256", [], 0),
            (None, "seven", [], 0),
            (None, None, ["--dir=a b"], 0),
        ]
        for display, code, args, expected in cases:
            with self.subTest(display=display, code=code):
                env = dict(self.desktop.env, PELIDROV_SAMPLE_LOG=self.sample_log, PELIDROV_SAMPLE_SECONDS="0",
                           PELIDROV_SAMPLE_ARGS=words)
                env.pop("PELIDROV_SAMPLE_EXIT", None)
                if code is not None:
                    env["PELIDROV_SAMPLE_EXIT"] = code
                if display is None:
                    env.pop("DISPLAY")
                process = subprocess.run([harness.sample_path()] + args, env=env, timeout=harness.END_TIMEOUT)
                self.assertEqual(process.returncode, expected)
                with open(words, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "".join(arg + "\n" for arg in args))

    def test_returns_at_once_without_a_display(self):
        for display in (None, ":987"):
            with self.subTest(display=display):
                before = len(harness.read_sample_log(self.sample_log))
                process = self.run_sample({"DISPLAY": display, "PELIDROV_SAMPLE_SECONDS": "60"})
                self.addCleanup(harness.stop_process, process)
                # It would show a window for a minute if it had one; it must end long before that.
                self.assertEqual(process.wait(30), 0)
                runs = harness.read_sample_log(self.sample_log)
                self.assertEqual(len(runs), before + 1)
                self.assertLess(runs[-1][1] - runs[-1][0], 30000)

    def test_window_manager_close_button_ends_it(self):
        process = self.run_sample({"PELIDROV_SAMPLE_SECONDS": "120"})
        self.addCleanup(harness.stop_process, process)
        window = self.desktop.wait_window(harness.SETUP_TITLE, alive=process)
        self.desktop.close_button(window)
        self.assertEqual(process.wait(harness.END_TIMEOUT), 0)
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1)

    def test_padded_copy_still_runs(self):
        path = os.path.join(self.workdir, "padded", "setup.exe")
        harness.make_setup_file(path, 3 * 1024 * 1024)
        self.assertEqual(os.path.getsize(path), 3 * 1024 * 1024)
        os.chmod(path, 0o755)
        full = dict(self.desktop.env, PELIDROV_SAMPLE_LOG=self.sample_log, PELIDROV_SAMPLE_SECONDS="0")
        subprocess.run([path], env=full, timeout=harness.END_TIMEOUT, check=True)
        self.assertEqual(len(harness.read_sample_log(self.sample_log)), 1)


class SquidProxy(unittest.TestCase):
    """The squid the proxy tests start: it asks for a login when it has users, checks the password, lets
    the request through to the server, and notes each request with its user in its access log."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="pelidrov-squid-check-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.workdir]))
        os.makedirs(os.path.join(self.workdir, "root", "builds"))
        with open(os.path.join(self.workdir, "root", "builds", "plain.exe"), "wb") as f:
            f.write(b"through the proxy")
        self.server = harness.HttpServer(self.workdir, os.path.join(self.workdir, "root"), port=0)
        self.server.start()
        self.addCleanup(self.server.stop)
        with open(os.path.join(self.workdir, "server.ready")) as f:
            self.url = f.read().split()[1] + "/builds/plain.exe"

    def get(self, squid, login=None):
        connection = http.client.HTTPConnection("127.0.0.1", squid.port, timeout=30)
        self.addCleanup(connection.close)
        headers = {"Proxy-Authorization": "Basic " + base64.b64encode(login.encode()).decode()} if login else {}
        connection.request("GET", self.url, headers=headers)
        response = connection.getresponse()
        return response.status, response.read()

    def test_logins_are_checked_and_noted_and_nothing_is_left(self):
        squid = harness.Squid({"someone": "pass word"})
        self.addCleanup(squid.stop)
        squid.start()
        cases = [(None, 407, "-"), ("someone:wrong", 407, "someone"), ("someone:pass word", 200, "someone")]
        for login, status, user in cases:
            with self.subTest(login=login):
                answer = self.get(squid, login)
                self.assertEqual(answer[0], status)
                if status == 200:
                    self.assertEqual(answer[1], b"through the proxy")
        harness.wait_until(lambda: len(squid.requests()) == len(cases), harness.EVENT_TIMEOUT, "squid's log")
        self.assertEqual([(r[1], r[2], r[3], r[4]) for r in squid.requests()],
                         [(status, "GET", self.url, user) for _, status, user in cases])
        with open(os.path.join(squid.folder, "passwd"), encoding="utf-8") as f:
            self.assertNotIn("pass word", f.read(), "squid's password file keeps a hash only")
        folder = squid.folder
        squid.stop()
        self.assertFalse(os.path.exists(folder))
        self.assertEqual([n for n in os.listdir("/dev/shm") if n.startswith(squid.service)], [])

    def test_without_users_every_request_passes(self):
        squid = harness.Squid()
        self.addCleanup(squid.stop)
        squid.start()
        self.assertEqual(self.get(squid), (200, b"through the proxy"))
        harness.wait_until(squid.requests, harness.EVENT_TIMEOUT, "squid's log")
        self.assertEqual([(r[1], r[4]) for r in squid.requests()], [(200, "-")])


if __name__ == "__main__":
    unittest.main()
